// Memory that is wiped as it is freed (see secret.hpp): the C++ allocation
// functions, replaced here for the whole program, and OpenSSL's.
#include "secret/secret.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/memory.hpp"

namespace vantori {

namespace {

void release(void* block) noexcept {
    if (block != nullptr) {
        OPENSSL_cleanse(block, allocatedSize(block));
        std::free(block);
    }
}

// What operator new must do when memory runs out: ask the new handler for
// room until there is none.
void* allocate(std::size_t size) {
    for (;;) {
        if (void* block = std::malloc(size == 0 ? 1 : size)) {
            return block;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

// An aligned block is a plain one with room to move its start up to the
// alignment; the word before the start holds the plain block. (The Windows
// C runtime that the tool uses cannot tell the size of its own aligned
// blocks.)
void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    if (size > SIZE_MAX - align - sizeof(void*)) {
        throw std::bad_alloc();
    }
    void* block = allocate(size + align + sizeof(void*));
    void* start = static_cast<void**>(block) + 1;
    std::size_t room = size + align;
    std::align(align, size, start, room);  // there is always room
    static_cast<void**>(start)[-1] = block;
    return start;
}

void releaseAligned(void* start) noexcept {
    if (start != nullptr) {
        release(static_cast<void**>(start)[-1]);
    }
}

void* allocateForOpenSsl(std::size_t size, const char* /*file*/, int /*line*/) {
    return std::malloc(size);
}

void releaseForOpenSsl(void* block, const char* /*file*/, int /*line*/) {
    release(block);
}

// realloc would release the old block unwiped when it moves it.
void* reallocateForOpenSsl(void* block, std::size_t size, const char* /*file*/, int /*line*/) {
    if (block == nullptr) {
        return std::malloc(size);
    }
    if (size == 0) {
        release(block);
        return nullptr;
    }
    void* grown = std::malloc(size);
    if (grown != nullptr) {
        std::memcpy(grown, block, std::min(size, allocatedSize(block)));
        release(block);
    }
    return grown;
}

}  // namespace

bool wipeOpenSslMemoryOnRelease() noexcept {
    return CRYPTO_set_mem_functions(allocateForOpenSsl, reallocateForOpenSsl, releaseForOpenSsl) ==
           1;
}

}  // namespace vantori

// The replaceable allocation functions of the C++ library, every form.

void* operator new(std::size_t size) {
    return vantori::allocate(size);
}
void* operator new[](std::size_t size) {
    return vantori::allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return vantori::allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return vantori::allocateAligned(size, alignment);
}

void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    try {
        return vantori::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t& /*tag*/) noexcept {
    try {
        return vantori::allocateAligned(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t& tag) noexcept {
    return operator new(size, alignment, tag);
}

void operator delete(void* block) noexcept {
    vantori::release(block);
}
void operator delete[](void* block) noexcept {
    vantori::release(block);
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
    vantori::release(block);
}
void operator delete[](void* block, std::size_t /*size*/) noexcept {
    vantori::release(block);
}
void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept {
    vantori::release(block);
}
void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept {
    vantori::release(block);
}

void operator delete(void* block, std::align_val_t /*alignment*/) noexcept {
    vantori::releaseAligned(block);
}
void operator delete[](void* block, std::align_val_t /*alignment*/) noexcept {
    vantori::releaseAligned(block);
}
void operator delete(void* block, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
    vantori::releaseAligned(block);
}
void operator delete[](void* block, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
    vantori::releaseAligned(block);
}
void operator delete(void* block, std::align_val_t /*alignment*/,
                     const std::nothrow_t& /*tag*/) noexcept {
    vantori::releaseAligned(block);
}
void operator delete[](void* block, std::align_val_t /*alignment*/,
                       const std::nothrow_t& /*tag*/) noexcept {
    vantori::releaseAligned(block);
}
