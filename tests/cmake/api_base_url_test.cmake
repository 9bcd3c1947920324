# cmake -P: the configure-time check of VANTORI_API_BASE_URL, accepted and refused
# values, and the warning for an optimised build with the placeholder.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ApiBaseUrl.cmake)

set(accepted
  "https://upload.vantori.example"
  "https://upload.vantori.example///"
  "https://127.0.0.1:18443"
  "https://localhost:8443/"
  "https://[::1]:8443")
set(refused
  "http://upload.vantori.example"
  "https://upload.vantori.example/v1"
  "https://upload.vantori.example?x=1"
  "https://user@upload.vantori.example"
  "https://upload.vantori.example:443"
  "https://localhost:0"
  "https://localhost:65536"
  "https://-bad.example"
  "https://"
  "")

foreach(url IN LISTS accepted refused)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DURL=${url} -P ${CMAKE_CURRENT_LIST_DIR}/api_base_url_check.cmake
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(url IN_LIST accepted AND NOT status EQUAL 0)
    message(FATAL_ERROR "refused a valid base URL: '${url}'")
  elseif(url IN_LIST refused AND status EQUAL 0)
    message(FATAL_ERROR "accepted an invalid base URL: '${url}'")
  endif()
endforeach()

# URL|build type|whether a warning is expected
set(warnings
  "https://upload.vantori.example|Release|yes"
  "https://upload.vantori.example//|MinSizeRel|yes"
  "https://upload.vantori.example|Debug|no"
  "https://upload.vantori.example||no"
  "https://upload.example.com|Release|no"
  "https://127.0.0.1:18443|Release|no")
foreach(case IN LISTS warnings)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 url)
  list(GET fields 1 build_type)
  list(GET fields 2 expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DURL=${url} -DBUILD_TYPE=${build_type}
            -P ${CMAKE_CURRENT_LIST_DIR}/api_base_url_warning_check.cmake
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  set(warned no)
  if(output MATCHES "CMake Warning"
     AND output MATCHES "-DVANTORI_API_BASE_URL=https://<your upload API host>")
    set(warned yes)
  endif()
  if(NOT status EQUAL 0 OR NOT warned STREQUAL expected)
    message(FATAL_ERROR "warning for '${url}' (${build_type}): expected ${expected}, got: ${output}")
  endif()
endforeach()
