# The libraries of the portable Linux build: static archives from the prefix
# that scripts/build-linux-deps fills (VANTORI_STATIC_PREFIX), linked with
# glibc and the C++ runtime into one static position-independent executable
# that needs nothing from the machine it runs on. Host names are resolved by
# c-ares (glibc's resolver cannot be linked statically); fmt is used as a
# header-only library.

if(NOT VANTORI_HARDEN)
  message(FATAL_ERROR "VANTORI_STATIC_PREFIX is for hardened release builds (VANTORI_HARDEN)")
endif()

foreach(library ssl crypto curl nghttp2 cares z)
  string(TOUPPER ${library} upper)
  find_library(VANTORI_STATIC_${upper} NAMES lib${library}.a
               PATHS ${VANTORI_STATIC_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
endforeach()
set(VANTORI_STATIC_INCLUDE_DIR ${VANTORI_STATIC_PREFIX}/include)
if(NOT EXISTS ${VANTORI_STATIC_INCLUDE_DIR}/curl/curl.h)
  message(FATAL_ERROR "no curl/curl.h in ${VANTORI_STATIC_INCLUDE_DIR}: run scripts/build-linux-deps")
endif()
find_package(Threads REQUIRED)
find_path(VANTORI_FMT_INCLUDE_DIR NAMES fmt/format.h REQUIRED)

add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION "${VANTORI_STATIC_CRYPTO}"
  INTERFACE_INCLUDE_DIRECTORIES "${VANTORI_STATIC_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES Threads::Threads)
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION "${VANTORI_STATIC_SSL}"
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

# autotools installs no CMake package for curl: spell out what it needs.
add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${VANTORI_STATIC_CURL}"
  INTERFACE_INCLUDE_DIRECTORIES "${VANTORI_STATIC_INCLUDE_DIR}"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES
    "${VANTORI_STATIC_NGHTTP2};${VANTORI_STATIC_CARES};OpenSSL::SSL;${VANTORI_STATIC_Z}")

add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${VANTORI_FMT_INCLUDE_DIR}"
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

# glibc, libstdc++ and libgcc go in too; the executable stays
# position-independent: -static-pie takes the place of the -pie that
# POSITION_INDEPENDENT_CODE links with (both together would link
# dynamically).
set(CMAKE_CXX_LINK_OPTIONS_PIE -fPIE -static-pie)
# The binary relocates itself at start: packed relative relocations make the
# table it reads 7 KB instead of 570 KB. (A static binary carries its own
# relocation code, so this asks nothing of the system's glibc.)
add_link_options(-Wl,-z,pack-relative-relocs)
