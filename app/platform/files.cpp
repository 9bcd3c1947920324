#include "platform/files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/memory.hpp"
#include "platform/system_error.hpp"

namespace vantori {

namespace {

// Memory that a file is read into: a string for small files, memory of its
// own for large ones.
class stringBuffer {
  public:
    char* data() noexcept { return text_.data(); }
    std::size_t capacity() const noexcept { return text_.size(); }
    bool grow(std::size_t capacity, std::size_t /*used*/) {
        text_.resize(capacity);
        return true;
    }
    std::string take(std::size_t used) {
        text_.resize(used);
        return std::move(text_);
    }

  private:
    std::string text_;
};

class systemBuffer {
  public:
    char* data() noexcept { return memory_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool grow(std::size_t capacity, std::size_t used) {
        char* memory = reserveMemory(capacity);
        if (memory == nullptr) {
            return false;
        }
        if (used > 0) {
            std::memcpy(memory, memory_, used);
        }
        discard();
        memory_ = memory;
        capacity_ = capacity;
        return true;
    }
    ~systemBuffer() { discard(); }
    // The memory, now owned by the caller.
    char* take() noexcept { return std::exchange(memory_, nullptr); }

  private:
    void discard() noexcept {
        if (memory_ != nullptr) {
            releaseMemory(memory_, capacity_);
        }
    }
    char* memory_ = nullptr;
    std::size_t capacity_ = 0;
};

// Reads the file, at most `limit` bytes of it, into `buffer`; gives the
// number of bytes read. The bytes go straight from the system into the
// buffer, never through a second one. One byte more than a regular file's
// size is asked for, so that its end is seen at once. The error is the
// system's text, or "out of memory".
template <typename Buffer>
Result<std::size_t> readInto(const fileHandle& file, std::size_t limit, Buffer& buffer) {
    std::size_t wanted = 65536;
    if (const auto size = regularFileSize(file); size && *size > 0 && *size < SIZE_MAX) {
        wanted = *size + 1;
    }
    std::size_t used = 0;
    while (used < limit) {
        if (used == buffer.capacity()) {
            const std::size_t grown =
                std::min(std::max(wanted, used > SIZE_MAX / 2 ? SIZE_MAX : used * 2), limit);
            if (!buffer.grow(grown, used)) {
                return Error("out of memory");
            }
        }
        auto got = readSome(file, buffer.data() + used, buffer.capacity() - used);
        if (!got) {
            return got.error();
        }
        if (*got == 0) {
            break;
        }
        used += *got;
    }
    return used;
}

// The file opened for reading; the error names the step and the path.
Result<fileHandle> openFile(const std::string& path) {
    int error = 0;
    fileHandle file = openForReading(path, &error);
    if (!file.isOpen()) {
        return Error(fmt::format("open {}: {}", path, systemErrorText(error)));
    }
    return file;
}

}  // namespace

Result<std::string> readUpTo(const fileHandle& file, std::size_t limit) {
    stringBuffer buffer;
    auto used = readInto(file, limit, buffer);
    if (!used) {
        return used.error();
    }
    return buffer.take(*used);
}

Result<std::string> readWholeFile(const std::string& path, std::size_t maxBytes) {
    auto file = openFile(path);
    if (!file) {
        return file.error();
    }
    // One byte more than accepted tells a file that is too large.
    auto text = readUpTo(*file, maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1);
    if (!text) {
        return text.error().wrap("read " + path);
    }
    if (text->size() > maxBytes) {
        return Error(fmt::format("read {}: file is larger than {} bytes", path, maxBytes));
    }
    return text;
}

Result<fileContent> readFileContent(const std::string& path) {
    auto file = openFile(path);
    if (!file) {
        return file.error();
    }
    systemBuffer buffer;
    auto used = readInto(*file, SIZE_MAX, buffer);
    if (!used) {
        return used.error().wrap("read " + path);
    }
    fileContent content;
    const std::size_t reserved = buffer.capacity();
    content.memory_ =
        std::unique_ptr<char, systemMemoryRelease>(buffer.take(), systemMemoryRelease{reserved});
    content.size_ = *used;
    return content;
}

}  // namespace vantori
