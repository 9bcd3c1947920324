include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ApiBaseUrl.cmake)
vantori_check_api_base_url("${URL}")
