#pragma once

// Open files on the system's own calls, and whole files read on top of them
// (files.cpp).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/memory.hpp"
#include "util/result.hpp"

namespace vantori {

// A file descriptor on POSIX systems, a HANDLE on Windows; -1 for none.
using nativeFile = std::intptr_t;

// An open file, closed when its owner goes; close failures are ignored.
class fileHandle {
  public:
    fileHandle() = default;
    explicit fileHandle(nativeFile fd) noexcept : fd_(fd) {}
    ~fileHandle() { close(); }
    fileHandle(fileHandle&& other) noexcept : fd_(other.release()) {}
    fileHandle& operator=(fileHandle&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = other.release();
        }
        return *this;
    }
    fileHandle(const fileHandle&) = delete;
    fileHandle& operator=(const fileHandle&) = delete;

    bool isOpen() const noexcept { return fd_ >= 0; }
    nativeFile get() const noexcept { return fd_; }
    nativeFile release() noexcept { return std::exchange(fd_, -1); }
    void close() noexcept;

  private:
    nativeFile fd_ = -1;
};

// Opens an existing file for reading; on failure the handle is closed and
// *error holds the system's error code.
fileHandle openForReading(const std::string& path, int* error);

// The size of a regular file; none for pipes, devices and other files whose
// size is not known before they are read.
std::optional<std::size_t> regularFileSize(const fileHandle& file);

// Reads at most `size` bytes into `buffer`: how many arrived, 0 at the end
// of the file. The error is the system's text.
Result<std::size_t> readSome(const fileHandle& file, char* buffer, std::size_t size);

// Creates `path` as a new file, open for reading and writing, that only its
// owner may read and write (mode 0600; on Windows a protected access list
// that grants the current user alone). Never opens an existing file and
// never follows a symbolic link. On failure the handle is closed and *error
// holds the error code: kErrorNameTaken when the name is taken.
fileHandle createPrivateFile(const std::string& path, int* error);

// Writes all of `data`; 0, or the error code of the write that failed.
int writeAll(const fileHandle& file, std::string_view data);

// Removes a file; 0, or the error code (isNotFoundError when it is gone
// already). Async-signal-safe; on Windows it allocates nothing.
int removeFile(const char* path) noexcept;

// The files that the run reads into a string: the configuration file, the
// certificate and key files and the trusted roots' bundle. The bytes go
// straight from the system into the string, never through a second buffer.
//
// The first `limit` bytes of an open file, or all of it when it is shorter;
// the caller tells a longer file by asking for one byte more than it
// accepts. For a caller that names the file in its own words: the error is
// the system's text alone, or "out of memory".
Result<std::string> readUpTo(const fileHandle& file, std::size_t limit);

// The whole content of the file at `path`, when it holds at most `maxBytes`
// bytes. The error names the step and the path: "open certs/a.pem: No such
// file or directory", "read certs/a.pem: file is larger than 10 bytes".
Result<std::string> readWholeFile(const std::string& path,
                                  std::size_t maxBytes = static_cast<std::size_t>(-1));

// A large file's whole content in memory of its own (reserveMemory),
// released when its owner goes.
class fileContent {
  public:
    std::string_view bytes() const noexcept { return {memory_.get(), size_}; }

  private:
    friend Result<fileContent> readFileContent(const std::string& path);
    std::unique_ptr<char, systemMemoryRelease> memory_;
    std::size_t size_ = 0;
};

// The whole content of a file of any size; errors as for readWholeFile.
Result<fileContent> readFileContent(const std::string& path);

}  // namespace vantori
