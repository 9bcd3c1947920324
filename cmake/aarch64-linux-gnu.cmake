# Cross-compiles for Linux on ARM64 with Debian's cross toolchain
# (crossbuild-essential-arm64, libc6-dev-arm64-cross). scripts/build-linux-deps
# builds the static libraries with it too. Tests run under qemu-user
# (Debian's qemu-user-static), which runs ARM64 programs on this machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VANTORI_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VANTORI_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VANTORI_CROSS_TRIPLET}-g++)
set(CMAKE_AR ${VANTORI_CROSS_TRIPLET}-gcc-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VANTORI_CROSS_TRIPLET}-gcc-ranlib CACHE FILEPATH "")

# Libraries and headers come from the cross C library and from the prefix of
# static libraries (VANTORI_STATIC_PREFIX), never from the host. fmt is
# header-only: its headers are the host's (the search for them reroots into
# a view of /usr, below).
set(CMAKE_FIND_ROOT_PATH /usr/${VANTORI_CROSS_TRIPLET})
if(VANTORI_STATIC_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VANTORI_STATIC_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under qemu-user; -L finds the cross C library for
# any that is linked dynamically.
find_program(VANTORI_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64
             NO_CMAKE_FIND_ROOT_PATH)
if(VANTORI_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTORI_QEMU_AARCH64} -L /usr/${VANTORI_CROSS_TRIPLET})
endif()
