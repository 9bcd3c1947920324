#include "secret/secret.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace vantori {
namespace {

bool isAligned(const void* block, std::size_t alignment) {
    return reinterpret_cast<std::uintptr_t>(block) % alignment == 0;
}

// The allocation functions are replaced (secret.cpp): every form must still
// give memory that can be written whole, aligned as asked.
TEST(AllocationFunctions, EveryFormGivesAlignedMemory) {
    for (const std::size_t size : {0, 1, 24, 100000}) {
        SCOPED_TRACE(size);
        void* plain = operator new(size);
        std::memset(plain, 'k', size);
        operator delete(plain);
        char* array = new (std::nothrow) char[size];
        ASSERT_NE(array, nullptr);
        std::memset(array, 'k', size);
        delete[] array;
        for (const std::size_t alignment : {1, 8, 32, 4096}) {
            const auto align = std::align_val_t(alignment);
            void* aligned = operator new[](size, align);
            EXPECT_TRUE(isAligned(aligned, alignment)) << alignment;
            std::memset(aligned, 'k', size);
            operator delete[](aligned, align);
            aligned = operator new(size, align, std::nothrow);
            EXPECT_TRUE(isAligned(aligned, alignment)) << alignment;
            std::memset(aligned, 'k', size);
            operator delete(aligned, align);
        }
    }
    struct alignas(64) cacheLine {
        char Bytes[64];
    };
    const std::vector<cacheLine> lines(3);
    EXPECT_TRUE(isAligned(lines.data(), 64));
}

// Under a sanitizer this also shows that the tests link the replacement:
// the sanitizer's own operator new would end the process instead.
TEST(AllocationFunctions, AnImpossibleAlignedSizeIsRefused) {
    volatile std::size_t size = SIZE_MAX - 16;  // hides the size from the compiler's checks
    EXPECT_THROW((void)operator new(size, std::align_val_t(64)), std::bad_alloc);
    EXPECT_EQ(operator new[](size, std::align_val_t(64), std::nothrow), nullptr);
}

}  // namespace
}  // namespace vantori
