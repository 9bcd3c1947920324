include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ApiBaseUrl.cmake)
vantori_warn_placeholder_api_base_url("${URL}" "${BUILD_TYPE}")
