// The entry point of the fully static, position-independent Linux binary.
//
// Such a binary relocates itself before main: it adds its load address to
// every pointer in its initialised data, most of them in OpenSSL's tables,
// so that each of those hundred-odd pages takes a copy-on-write fault of
// its own. One madvise(MADV_POPULATE_WRITE) over the writable segment makes
// the same private copies in a single system call, without a trap per page;
// on a virtual machine, where a trap is dear, that saved almost a
// millisecond of the 3.7 that `vantori-upload -h` took
// (bench/startup_bench.py). Kernels before 5.14
// refuse the advice with EINVAL, and the pages then fault in one by one as
// they would have anyway.
//
// This code runs before the C library has set anything up: there is no
// thread pointer yet (so no stack protector), and nothing has been
// relocated (so only PC-relative addresses). It reads the program headers
// through the linker's __ehdr_start and makes the system call itself, then
// hands over to the C library's _start with the registers the kernel set.
#include <elf.h>
#include <link.h>

#include <cstdint>

extern "C" {
extern const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));
__attribute__((visibility("hidden"), used, no_stack_protector)) void
vantoriPrefaultWritableData() noexcept;
}

void vantoriPrefaultWritableData() noexcept {
    constexpr std::uintptr_t pageMask = 4096 - 1;
    constexpr long madviseCall = 28;          // SYS_madvise on x86-64
    constexpr long populateWriteAdvice = 23;  // MADV_POPULATE_WRITE
    const ElfW(Ehdr)& header = __ehdr_start;
    const auto headerAddress = reinterpret_cast<std::uintptr_t>(&header);
    const auto* segments = reinterpret_cast<const ElfW(Phdr)*>(headerAddress + header.e_phoff);
    // The load bias: where the segment that holds the ELF header was put, less
    // the address it was linked at (0 for a position-independent executable).
    std::uintptr_t bias = headerAddress;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        if (segments[i].p_type == PT_LOAD && segments[i].p_offset == 0) {
            bias = headerAddress - segments[i].p_vaddr;
            break;
        }
    }
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        const ElfW(Phdr)& segment = segments[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) == 0 || segment.p_filesz == 0) {
            continue;
        }
        const std::uintptr_t begin = (bias + segment.p_vaddr) & ~pageMask;
        const std::uintptr_t end =
            (bias + segment.p_vaddr + segment.p_filesz + pageMask) & ~pageMask;
        long status = madviseCall;
        asm volatile("syscall"
                     : "+a"(status)
                     : "D"(begin), "S"(end - begin), "d"(populateWriteAdvice)
                     : "rcx", "r11", "memory");
        // The status does not matter: without the advice the pages fault in
        // one by one.
        static_cast<void>(status);
    }
}

// The kernel starts the process here with the stack 16-byte aligned, as a
// call needs, and %rdx (the exit function for the C library) to pass on.
asm(R"(
  .text
  .globl vantori_start
  .hidden vantori_start
  .type vantori_start, @function
vantori_start:
  endbr64
  mov %rdx, %rbx
  call vantoriPrefaultWritableData
  mov %rbx, %rdx
  jmp _start
  .size vantori_start, .-vantori_start
)");
