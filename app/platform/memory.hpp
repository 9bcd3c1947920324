#pragma once

// Memory: the size of what malloc gave, and memory taken straight from the
// system.

#include <cstddef>

namespace vantori {

// How many bytes the block that malloc gave holds (at least what was asked).
std::size_t allocatedSize(void* block) noexcept;

// Memory taken straight from the system, in huge pages where it offers
// them, and not cleared: filling fresh memory is dominated by the first
// touch of each page. Null when there is none.
char* reserveMemory(std::size_t size) noexcept;
void releaseMemory(char* memory, std::size_t size) noexcept;

struct systemMemoryRelease {
    std::size_t Reserved = 0;
    void operator()(char* memory) const noexcept { releaseMemory(memory, Reserved); }
};

}  // namespace vantori
