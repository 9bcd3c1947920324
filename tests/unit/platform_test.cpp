/*
 * Runs the platform layer against the real operating system: reading whole files with and without
 * a size limit, process settings, and erasing environment variables. Tests that write files do so
 * in a scratchDir of their own. The failure tests are split by platform because the error texts
 * differ, and the tests with pipes, /proc and process limits exist outside Windows alone. Settings
 * that would change the whole process are tried in a child through EXPECT_EXIT.
 */
#include <gtest/gtest.h>

#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "scratch_dir.hpp"

namespace vantori {
namespace {

TEST(ReadWholeFile, SizesAroundTheLimit) {
    const scratchDir scratch;
    const std::string& dir = scratch.path();
    struct testCase {
        std::size_t size;
        std::size_t maxBytes;
        bool fits;
    };
    // The limit is inclusive: 200'000 bytes pass a limit of 200'000 and one byte more fails. An
    // empty file passes even a limit of 0, and SIZE_MAX acts as no limit.
    const testCase cases[] = {
        {0, 0, true},
        {1, 0, false},
        {10, 10, true},
        {11, 10, false},
        {65536, SIZE_MAX, true},
        {200'000, SIZE_MAX, true},
        {200'000, 200'000, true},
        {200'001, 200'000, false},
    };
    for (const auto& c : cases) {
        std::string bytes(c.size, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Runs through all 256 byte values. The second byte is already 1 * 7 + 3 = 10, a line
            // feed, so a file opened in text mode on Windows would change the content.
            bytes[i] = static_cast<char>(i * 7 + 3);
        }
        const std::string path = dir + kPathSeparator + "file";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the file is read. Truncating matters because all cases reuse the same path.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        auto content = readWholeFile(path, c.maxBytes);
        ASSERT_EQ(content.has_value(), c.fits) << c.size << " / " << c.maxBytes;
        if (c.fits) {
            // Compared as a boolean so that a failure does not print up to 200'000 binary bytes.
            EXPECT_TRUE(*content == bytes) << c.size;
            auto whole = readFileContent(path);
            ASSERT_TRUE(whole) << whole.error().message();
            EXPECT_TRUE(whole->bytes() == bytes) << c.size;
        } else {
            // The message gives the limit, not the size of the file.
            EXPECT_EQ(content.error().message(), "read " + path + ": file is larger than " +
                                                     std::to_string(c.maxBytes) + " bytes");
        }
    }
}

#ifdef _WIN32
TEST(ReadWholeFile, Failures) {
    const scratchDir scratch;
    const std::string& dir = scratch.path();
    // The directory is missing too, for which Windows reports a different code than for a missing
    // file in an existing directory.
    const std::string missing = dir + "\\missing\\vantori";
    auto content = readWholeFile(missing);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().message(),
              "open " + missing + ": " + systemErrorText(ERROR_PATH_NOT_FOUND));

    // Windows refuses to open a directory as a file.
    content = readWholeFile(dir);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().message(),
              "open " + dir + ": " + systemErrorText(ERROR_ACCESS_DENIED));
}

TEST(ReadFileContent, WholeFileAndFailures) {
    const scratchDir scratch;
    const std::string& dir = scratch.path();
    const std::string path = dir + "\\file";
    std::string bytes(300'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // 251 is a prime, so the pattern does not line up with buffers sized in powers of two; a
        // lost or repeated block shows up as a difference.
        bytes[i] = static_cast<char>(i % 251);
    }
    std::ofstream(path, std::ios::binary) << bytes;
    auto content = readFileContent(path);
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_TRUE(content->bytes() == bytes);

    auto missing = readFileContent(dir + "\\none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "open " + dir + "\\none: " + systemErrorText(ERROR_FILE_NOT_FOUND));
}
#else
// A FIFO has no size to ask for in advance, so the reader has to enlarge its buffer until the
// stream ends.
TEST(ReadFileContent, GrowsForAStreamOfUnknownSize) {
    const scratchDir scratch;
    const std::string& dir = scratch.path();
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string bytes(300'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i % 251);
    }
    // Opening a FIFO blocks until the other end is opened as well, so writer and reader need
    // separate threads.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << bytes; });
    auto content = readFileContent(fifo);
    // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the program.
    writer.join();
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_TRUE(content->bytes() == bytes);

    auto missing = readFileContent(dir + "/none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "open " + dir + "/none: No such file or directory");
    auto directory = readFileContent(dir);
    ASSERT_FALSE(directory);
    // The prefix is "read" and not "open", because POSIX lets a directory be opened for reading
    // and fails at the first read.
    EXPECT_EQ(directory.error().message(), "read " + dir + ": Is a directory");
}

TEST(ReadWholeFile, FilesWithoutAKnownSizeAndFailures) {
    // /proc files report size 0 and still have content.
    auto status = readWholeFile("/proc/self/status");
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_NE(status->find("Name:"), std::string::npos);

    auto missing = readWholeFile("/nonexistent/vantori");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "open /nonexistent/vantori: No such file or directory");

    auto directory = readWholeFile("/");
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().message(), "read /: Is a directory");
}

// The hard limit has to be 0 as well as the soft one, since a process may raise its soft limit up
// to the hard one. The child exits with 0 when both limits are 0 and the kernel reports the
// process as not dumpable.
TEST(DisableCoreDumps, NoCoreFileAndNotDumpable) {
    // In a child of its own: the test process keeps its settings.
    EXPECT_EXIT(
        {
            disableCoreDumps();
            struct rlimit core {};
            const bool noCore =
                ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
            std::_Exit(noCore && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// With the default handling, SIGPIPE would kill the child during the write, and ending by a signal
// does not count as an exit with code 0. The read end is closed first so that the pipe has no
// reader.
TEST(IgnoreBrokenPipes, WriteToAPipeWithoutReaderFails) {
    EXPECT_EXIT(
        {
            ignoreBrokenPipes();
            int ends[2];
            if (::pipe(ends) != 0) {
                // Status 2 keeps a failed setup apart from 1, which means that the write did not
                // fail with EPIPE.
                std::_Exit(2);
            }
            ::close(ends[0]);
            const bool failed = ::write(ends[1], "x", 1) == -1 && errno == EPIPE;
            std::_Exit(failed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

TEST(EraseEnv, ValueOverwrittenInPlaceAndVariableGone) {
    const char* name = "VANTORI_TEST_ERASE";
#ifdef _WIN32
    ASSERT_EQ(::_putenv_s(name, "secret value"), 0);
#else
    ASSERT_EQ(::setenv(name, "secret value", 1), 0);
#endif
    // Fetched before erasing: this pointer leads to the stored value itself, which is how the test
    // can see the bytes overwritten after the name is gone.
    const char* bytes = std::getenv(name);
    ASSERT_NE(bytes, nullptr);
    eraseEnv(name);
    // Twelve is the length of "secret value", so the complete value must have become NUL bytes.
    EXPECT_EQ(std::string(bytes, 12), std::string(12, '\0'));
    EXPECT_EQ(std::getenv(name), nullptr);
    EXPECT_EQ(getEnv(name), std::nullopt);
    eraseEnv(name);  // gone already: nothing happens
    EXPECT_EQ(getEnv(name), std::nullopt);
}

}  // namespace
}  // namespace vantori
