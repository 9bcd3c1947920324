# The Debian package, made by CPack (`cpack -G DEB` in a build directory):
# vantori-upload_<version>_<architecture>.deb with the files that packaging/
# installs under /usr, its library dependencies found by dpkg-shlibdeps, the
# binary stripped. scripts/package builds it from a clean tree: for amd64
# linked with Debian's libraries, for arm64 the fully static binary of a
# cross build (VANTORI_STATIC_PREFIX), which depends on no package.
set(VANTORI_PACKAGE_MAINTAINER "Vantori <firmware-tools@vantori.example>"
    CACHE STRING "Maintainer of the Debian package: name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantori-upload)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Vantori)
set(CPACK_PACKAGE_CONTACT "${VANTORI_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upload firmware builds to the Vantori cloud")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME vantori-upload)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VANTORI_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(VANTORI_STATIC_PREFIX)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# CPack asks dpkg for the architecture, which is this machine's.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The synopsis comes from the summary above; this is the extended text.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "vantori-upload sends one firmware build (an AXF file) and its metadata to
the Vantori cloud: it asks the upload API for an upload URL over mutual TLS,
with the client certificate and key of the build machine, then sends the
file to that URL in one HTTPS PUT. Run it once per build, by hand or from CI.")

include(CPack)
