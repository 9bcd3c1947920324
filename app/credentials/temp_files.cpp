/*
 * Writes credential text to new files with random names and removes them by two routes.
 * removeTempFiles walks the caller's tempFileList, while the interrupt handler walks
 * gInterruptPaths, a fixed global table that needs no heap. addTempFile feeds both while
 * interruptions are held back. removeTempFilesOnInterrupt empties the table before it installs the
 * handler, so it has to be called before the first addTempFile.
 */
#include "credentials/temp_files.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstring>

#include "log/log.hpp"
#include "platform/file_system.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"

namespace vantori {

namespace {

constexpr int kMaxAttempts = 10000;

// Copies of the paths that addTempFile put on a list, where an interrupt
// handler can read them without allocating or locking. A slot is filled
// before Count takes it in, while interruptions are held back.
struct interruptPaths {
    static constexpr int kSlots = 4;
    // Enough for any path that the system accepts (PATH_MAX with its NUL).
    static constexpr std::size_t kPathBytes = 4096;

    char Paths[kSlots][kPathBytes];
    std::atomic<int> Count;
};
interruptPaths gInterruptPaths{};

void rememberForInterrupt(const std::string& path) noexcept {
    const int count = gInterruptPaths.Count.load();
    // A path of exactly kPathBytes is refused too, because the copy below includes the NUL: 4095
    // characters is the longest that fits.
    if (count >= interruptPaths::kSlots || path.size() >= interruptPaths::kPathBytes) {
        return;  // Not reached: a run creates two files of system-sized paths.
    }
    std::memcpy(gInterruptPaths.Paths[count], path.c_str(), path.size() + 1);
    gInterruptPaths.Count.store(count + 1);
}

void removeOnInterrupt(int signal) {
    const int count = gInterruptPaths.Count.load();
    for (int i = 0; i < count; ++i) {
        removeFile(gInterruptPaths.Paths[i]);
    }
    // Comes after the removals because the default action of these signals ends the process.
    raiseWithDefaultAction(signal);
}

Result<std::uint32_t> secureRandomNumber() {
    unsigned char bytes[4];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        const unsigned long code = ERR_get_error();
        ERR_clear_error();
        return Error(fmt::format("random number: {}",
                                 code != 0 ? ERR_reason_error_string(code) : "no random source"));
    }
    std::uint32_t number = 0;
    // The bytes are copied in the machine's own order, which does not matter for a random value.
    std::memcpy(&number, bytes, sizeof number);
    return number;
}

}  // namespace

Result<std::string> writeTempFileIn(const std::string& directory, std::string_view data,
                                    std::string_view suffix, const randomNumberSource& random) {
    // With '/' as separator, "/tmp" and "/tmp/" both give "/tmp/vantori-". An empty directory gets
    // no separator, which would otherwise turn a relative name into one at the root.
    const bool separated = directory.empty() || isPathSeparator(directory.back());
    const std::string prefix =
        directory + (separated ? std::string() : std::string(1, kPathSeparator)) + "vantori-";
    fileHandle file;
    std::string path;
    for (int attempt = 0;; ++attempt) {
        // Tested before drawing, so exactly kMaxAttempts names are tried, numbered 0 to 9999.
        if (attempt == kMaxAttempts) {
            return Error(fmt::format("create temp file: open {}*{}: {}", prefix, suffix,
                                     systemErrorText(kErrorNameTaken)));
        }
        auto number = random();
        if (!number) {
            return number.error().wrap("create temp file");
        }
        path = fmt::format("{}{}{}", prefix, *number, suffix);
        int error = 0;
        file = createPrivateFile(path, &error);
        if (file.isOpen()) {
            break;
        }
        // Only a taken name is worth another draw; an error such as a missing directory would come
        // back with every name.
        if (error != kErrorNameTaken) {
            return Error(
                fmt::format("create temp file: open {}: {}", path, systemErrorText(error)));
        }
    }
    if (const int error = writeAll(file, data); error != 0) {
        // Closed before the removal, since some systems refuse to delete an open file.
        file.close();
        removeFile(path.c_str());
        return Error(fmt::format("write temp file: write {}: {}", path, systemErrorText(error)));
    }
    return path;
}

Result<std::string> writeTempFile(std::string_view data, std::string_view suffix) {
    return writeTempFileIn(tempDirectory(), data, suffix, secureRandomNumber);
}

Result<std::string> addTempFile(tempFileList& files, std::string_view data,
                                std::string_view suffix) {
    // Must come before the file is created: an interruption between creation and listing would
    // leave the file behind.
    const interruptsHeld held;
    auto path = writeTempFile(data, suffix);
    if (path) {
        // Goes first because push_back can throw when memory runs out; the handler then still
        // knows the file.
        rememberForInterrupt(*path);
        files.Paths.push_back(*path);
    }
    return path;
}

void removeTempFiles(const tempFileList& files) {
    for (const auto& path : files.Paths) {
        if (const int error = removeFile(path.c_str()); error != 0 && !isNotFoundError(error)) {
            logLine("WARNING: failed to remove temp file {}: remove {}: {}", path, path,
                    systemErrorText(error));
        }
    }
}

void removeTempFilesOnInterrupt() {
    {
        const interruptsHeld held;
        // Paths remembered earlier are forgotten, so the handler covers only files added from here
        // on.
        gInterruptPaths.Count.store(0);
    }
    setInterruptHandler(removeOnInterrupt);
}

}  // namespace vantori
