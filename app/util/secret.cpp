#include "util/secret.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "util/platform.hpp"

namespace vantori {

void wipe(std::string& text) noexcept {
    // Bytes between the size and the capacity are not the string's to
    // touch; growing it to its capacity never moves the buffer.
    text.resize(text.capacity());
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

namespace {

void* allocate(std::size_t size, const char* /*file*/, int /*line*/) {
    return std::malloc(size);
}

void release(void* block, const char* /*file*/, int /*line*/) {
    if (block != nullptr) {
        OPENSSL_cleanse(block, allocatedSize(block));
        std::free(block);
    }
}

// realloc would release the old block unwiped when it moves it.
void* reallocate(void* block, std::size_t size, const char* file, int line) {
    if (block == nullptr) {
        return allocate(size, file, line);
    }
    if (size == 0) {
        release(block, file, line);
        return nullptr;
    }
    void* grown = std::malloc(size);
    if (grown != nullptr) {
        std::memcpy(grown, block, std::min(size, allocatedSize(block)));
        release(block, file, line);
    }
    return grown;
}

}  // namespace

bool wipeOpenSslMemoryOnRelease() noexcept {
    return CRYPTO_set_mem_functions(allocate, reallocate, release) == 1;
}

}  // namespace vantori
