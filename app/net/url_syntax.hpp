#pragma once

// Checks on request URLs that come from outside (the presigned URL).

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantori {

// The URL up to, not including, its query: what error texts may show of a
// URL whose query carries a signature.
std::string_view withoutQuery(std::string_view url);

// Success when `url` reads as an absolute URL of any scheme. The error
// never quotes the URL's query.
Result<void> checkURLSyntax(const std::string& url);

}  // namespace vantori
