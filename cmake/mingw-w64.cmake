# Cross-compiles for Windows x86-64 with Debian's mingw-w64. The -posix
# compilers are required: the -win32 variant of GCC 12 lacks std::thread,
# std::mutex and std::future.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VANTORI_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VANTORI_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTORI_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTORI_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${VANTORI_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VANTORI_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the mingw sysroot and from the prefix the
# dependencies were built into (VANTORI_WIN_PREFIX), never from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VANTORI_MINGW_TRIPLET})
if(DEFINED ENV{VANTORI_WIN_PREFIX})
  list(PREPEND CMAKE_FIND_ROOT_PATH $ENV{VANTORI_WIN_PREFIX})
endif()
if(VANTORI_WIN_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VANTORI_WIN_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static archives only: the zlib folder also holds libz.dll.a, which the
# linker would otherwise prefer.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Tests run under wine; Debian's wine64 package keeps it out of PATH.
find_program(VANTORI_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VANTORI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTORI_WINE})
endif()
