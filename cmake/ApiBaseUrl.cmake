# The base URL a build gets when none is given: a reserved name that never
# resolves, so that a binary built without its address cannot reach anyone.
set(VANTORI_API_BASE_URL_PLACEHOLDER "https://upload.vantori.example")

# The upload API's base URL is fixed at build time. Accept only an https
# origin: a host name, an IPv4 address or a bracketed IPv6 address, a port
# only for a loopback host (local test stacks), then optional trailing "/".
function(vantori_check_api_base_url url)
  set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
  set(host "(${label}(\\.${label})*|\\[[0-9A-Fa-f:.]+\\])")
  if(NOT url MATCHES "^https://${host}(:[0-9]+)?/*$")
    message(FATAL_ERROR
      "VANTORI_API_BASE_URL must be https:// followed by a host name and "
      "nothing else (no path, query or user info), got: '${url}'")
  endif()
  string(REGEX REPLACE "/+$" "" origin "${url}")
  if(origin MATCHES ":([0-9]+)$")
    set(port "${CMAKE_MATCH_1}")
    string(REGEX REPLACE ":[0-9]+$" "" hostpart "${origin}")
    if(NOT hostpart MATCHES "^https://(localhost|127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\])$")
      message(FATAL_ERROR
        "VANTORI_API_BASE_URL may name a port only for a loopback host "
        "(localhost, 127.x.x.x, [::1]); got: '${url}'")
    endif()
    if(port LESS 1 OR port GREATER 65535)
      message(FATAL_ERROR "VANTORI_API_BASE_URL has a port outside 1..65535: '${url}'")
    endif()
  endif()
endfunction()

# An optimised build is one that may be shipped: warn when it would carry the
# placeholder instead of the upload API's address.
function(vantori_warn_placeholder_api_base_url url build_type)
  string(REGEX REPLACE "/+$" "" origin "${url}")
  if(origin STREQUAL VANTORI_API_BASE_URL_PLACEHOLDER
     AND build_type MATCHES "^(Release|MinSizeRel)$")
    message(WARNING
      "VANTORI_API_BASE_URL is the placeholder ${VANTORI_API_BASE_URL_PLACEHOLDER}, "
      "which never resolves: this ${build_type} build cannot reach any upload API. "
      "Configure it with -DVANTORI_API_BASE_URL=https://<your upload API host>.")
  endif()
endfunction()
