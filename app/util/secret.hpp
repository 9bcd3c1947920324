#pragma once

// Text that may hold a private key: its bytes are overwritten before the
// memory goes back, so that no copy outlives its use.

#include <openssl/crypto.h>

#include <cstddef>
#include <memory>
#include <string>

namespace vantori {

// An allocator whose memory is wiped (OPENSSL_cleanse) when it is released,
// so that a container's old buffers do not keep its bytes when it grows.
template <typename T>
struct wipingAllocator {
    using value_type = T;

    wipingAllocator() noexcept = default;
    template <typename U>
    wipingAllocator(const wipingAllocator<U>& /*other*/) noexcept {}

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* memory, std::size_t count) noexcept {
        OPENSSL_cleanse(memory, count * sizeof(T));
        std::allocator<T>().deallocate(memory, count);
    }

    template <typename U>
    bool operator==(const wipingAllocator<U>& /*other*/) const noexcept {
        return true;
    }
};

// A string whose every buffer is wiped when released.
using wipedString = std::basic_string<char, std::char_traits<char>, wipingAllocator<char>>;

// Overwrites the whole of the text's buffer, beyond its size too (a text
// that shrank keeps old bytes there), then empties it.
void wipe(std::string& text) noexcept;

// From now on every block that OpenSSL releases is wiped first: it parses
// the private key, and some of its buffers on the way (the base64
// decoder's, for one) go back unwiped. Must come before OpenSSL's first
// allocation; false when it came too late.
bool wipeOpenSslMemoryOnRelease() noexcept;

}  // namespace vantori
