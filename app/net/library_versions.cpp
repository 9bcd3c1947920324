#include "net/library_versions.hpp"

#include <curl/curl.h>

namespace vantori {

libraryVersions httpLibraryVersions() {
    const auto text = [](const char* value) { return value != nullptr ? value : ""; };
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr) {
        return {};
    }
    libraryVersions versions{text(info->version), text(info->ssl_version), {}};
    if (info->age >= CURLVERSION_SIXTH) {
        versions.Nghttp2 = text(info->nghttp2_version);
    }
    return versions;
}

}  // namespace vantori
