#pragma once

// The versions of the libraries that carry the HTTPS exchanges, as the
// libraries loaded at run time report them.

#include <string>

namespace vantori {

struct libraryVersions {
    std::string Curl;     // "7.88.1"
    std::string Tls;      // "OpenSSL/3.0.15"
    std::string Nghttp2;  // "1.52.0"; empty when libcurl was built without it
};

libraryVersions httpLibraryVersions();

}  // namespace vantori
