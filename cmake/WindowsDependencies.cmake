# The libraries of the Windows build: static archives from the prefix that
# scripts/build-windows-deps fills (VANTORI_WIN_PREFIX), found through the
# toolchain's root path. Only Windows system DLLs remain as imports.

find_package(OpenSSL 3.0 REQUIRED)
# "libz.dll.a" ends in ".a" too: name the static archive itself.
find_library(ZLIB_LIBRARY NAMES libz.a REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
find_library(VANTORI_NGHTTP2_LIBRARY NAMES nghttp2 REQUIRED)
find_library(VANTORI_CURL_LIBRARY NAMES curl REQUIRED)
find_path(VANTORI_CURL_INCLUDE_DIR NAMES curl/curl.h REQUIRED)
find_path(VANTORI_HEADER_ONLY_INCLUDE_DIR NAMES fmt/format.h REQUIRED)

set(VANTORI_WINDOWS_SYSTEM_LIBRARIES ws2_32 crypt32 bcrypt advapi32 gdi32 user32)

# autotools installs no CMake package for curl: spell out what it needs.
add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${VANTORI_CURL_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${VANTORI_CURL_INCLUDE_DIR}"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES
    "${VANTORI_NGHTTP2_LIBRARY};OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;${VANTORI_WINDOWS_SYSTEM_LIBRARIES}")
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY
             INTERFACE_LINK_LIBRARIES ${VANTORI_WINDOWS_SYSTEM_LIBRARIES})

add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${VANTORI_HEADER_ONLY_INCLUDE_DIR}"
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

# One self-contained executable: libgcc, libstdc++ and winpthread go in too.
add_link_options(-static $<$<CONFIG:Release>:-s>)
# No link time in the PE header: the same sources link to the same bytes.
add_link_options(-Wl,--no-insert-timestamp)
# Windows 10 and later; gives the declarations the platform code uses.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
