# Hardening as Debian builds its packages, for the release builds (ELF only):
# position-independent executable, full RELRO with immediate binding, stack
# protector, fortified libc calls, stack clash protection and control-flow
# protection: IBT and shadow stack markings on x86-64, BTI and return address
# signing (PAC) on ARM64. The `hardening` test checks them on the built
# binary.
option(VANTORI_HARDEN "Build with Debian's hardening flags (release builds)" OFF)

if(VANTORI_HARDEN AND NOT WIN32)
  if(VANTORI_SANITIZE)
    message(FATAL_ERROR "VANTORI_HARDEN is for release builds, not with VANTORI_SANITIZE")
  endif()
  # _FORTIFY_SOURCE works only when the compiler optimises.
  if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    message(FATAL_ERROR "VANTORI_HARDEN needs an optimised build type, got '${CMAKE_BUILD_TYPE}'")
  endif()
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # Level 3 (g++ 12 and glibc 2.34 or later) also checks sizes known only at
  # run time. -U first: some toolchains predefine level 2.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(VANTORI_CONTROL_FLOW_PROTECTION -mbranch-protection=standard)
  else()
    set(VANTORI_CONTROL_FLOW_PROTECTION -fcf-protection)
  endif()
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -fstack-protector-strong
                      -fstack-clash-protection ${VANTORI_CONTROL_FLOW_PROTECTION})
  add_link_options(-Wl,-z,relro,-z,now)
  set(VANTORI_HARDENING_CHECK ${CMAKE_CURRENT_LIST_DIR}/check-hardening)
endif()
