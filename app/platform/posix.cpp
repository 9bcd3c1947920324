/*
 * Carries out the console, environment, clock, error, path, file and memory helpers directly on
 * POSIX calls. Where a failure is reported, errno is read right after the call that failed and
 * handed on as a return value or through *error; systemErrorText puts such a code into words. Open
 * files travel as fileHandle, whose close gives the descriptor back once. Reads and writes start
 * again when a signal interrupts them, and the write loops go on after a partial write until no
 * bytes are left.
 */
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/system_error.hpp"
#include "util/owned.hpp"

namespace vantori {

namespace {

// A write may take fewer bytes than offered, so the view shrinks by what was taken. An error other
// than EINTR drops the rest, since the function has no way to report it.
void writeToDescriptor(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void writeToStderr(std::string_view bytes) noexcept {
    writeToDescriptor(STDERR_FILENO, bytes);
}

void writeToStdout(std::string_view bytes) noexcept {
    writeToDescriptor(STDOUT_FILENO, bytes);
}

bool stderrIsTerminal() noexcept {
    return ::isatty(STDERR_FILENO) == 1;
}

std::optional<std::size_t> stderrTerminalWidth() noexcept {
    winsize size{};
    // A terminal that does not know its size reports 0 columns, which counts as no width.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return size.ws_col;
}

std::optional<std::string> getEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

void eraseEnv(const char* name) noexcept {
    const std::size_t length = std::strlen(name);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        // The '=' check keeps longer names apart: "TOKEN" matches "TOKEN=abc" but not
        // "TOKENS=abc", where an 'S' stands at that index. The loop does not stop at a match, so
        // duplicate entries are wiped too.
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
            char* value = *entry + length + 1;
            // The wipe has to come before unsetenv, which takes the entry out of the list without
            // clearing its bytes. OPENSSL_cleanse is a write that the optimizer does not drop.
            OPENSSL_cleanse(value, std::strlen(value));
        }
    }
    ::unsetenv(name);
}

std::tm localTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

std::string systemErrorText(int errnum) {
    return std::system_category().message(errnum);
}

const int kErrorNameTaken = EEXIST;

bool isNotFoundError(int errnum) noexcept {
    return errnum == ENOENT;
}

pathPresence lookUpPath(const std::string& path) {
    std::error_code error;
    // Links are followed, so a link whose target is gone counts as Missing. Other failures, such
    // as a directory that may not be searched, give Unknown.
    const auto status = std::filesystem::status(path, error);
    if (!error) {
        return pathPresence::Present;
    }
    return status.type() == std::filesystem::file_type::not_found ? pathPresence::Missing
                                                                  : pathPresence::Unknown;
}

bool isConnectionReset(int errnum) noexcept {
    return errnum == ECONNRESET || errnum == ECONNABORTED;
}

int directoryError(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return errno;
    }
    if (!S_ISDIR(info.st_mode)) {
        return ENOTDIR;
    }
    // On a directory X_OK is the right to search it, that is, to reach the files inside.
    return ::access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

bool directoryHolds(const std::string& path,
                    const std::function<bool(std::string_view name)>& matches) {
    const owned<DIR, ::closedir> dir(::opendir(path.c_str()));
    if (!dir) {
        return false;
    }
    // The names "." and ".." reach the callback as well. Each view is valid only during its call,
    // because the next readdir may reuse the entry.
    while (const dirent* entry = ::readdir(dir.get())) {
        if (matches(entry->d_name)) {
            return true;
        }
    }
    return false;
}

fileHandle openForReading(const std::string& path, int* error) {
    fileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.isOpen()) {
        *error = errno;
    }
    return file;
}

std::optional<std::size_t> regularFileSize(const fileHandle& file) {
    struct stat info {};
    if (::fstat(static_cast<int>(file.get()), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(info.st_size);
}

Result<std::size_t> readSome(const fileHandle& file, char* buffer, std::size_t size) {
    // A count below `size` is no sign of the end; only 0 is.
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(file.get()), buffer, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return Error(systemErrorText(errno));
        }
    }
}

std::size_t allocatedSize(void* block) noexcept {
    return ::malloc_usable_size(block);
}

char* reserveMemory(std::size_t size) noexcept {
    void* memory =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return nullptr;
    }
    (void)::madvise(memory, size, MADV_HUGEPAGE);
    return static_cast<char*>(memory);
}

void releaseMemory(char* memory, std::size_t size) noexcept {
    ::munmap(memory, size);
}

std::string tempDirectory() {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

void fileHandle::close() noexcept {
    if (fd_ >= 0) {
        // The descriptor is gone whatever close says, EINTR included.
        ::close(static_cast<int>(fd_));
        // With -1 in place a second close, or the destructor after an explicit close, does
        // nothing.
        fd_ = -1;
    }
}

// O_EXCL together with O_CREAT makes a taken name fail with EEXIST, even when it is a dangling
// link. Unlike openForReading, this sets *error to 0 on success.
fileHandle createPrivateFile(const std::string& path, int* error) {
    // The mode is set at creation: the file is never readable by others, not
    // even for a moment.
    fileHandle file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           S_IRUSR | S_IWUSR));
    *error = file.isOpen() ? 0 : errno;
    return file;
}

int writeAll(const fileHandle& file, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(static_cast<int>(file.get()), data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

int removeFile(const char* path) noexcept {
    // For a symbolic link this removes the link and leaves its target.
    return ::unlink(path) == 0 ? 0 : errno;
}

}  // namespace vantori
