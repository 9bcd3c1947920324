# cmake -P: the configure-time check of VANTORI_API_BASE_URL, accepted and refused values.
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
