#pragma once

// What a failed presigned-URL request says when the binary was built
// without the upload API's address.

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantori {

// Whether `baseURL` is the placeholder that a build gets when it is given
// no address (trailing "/" aside).
bool isPlaceholderBaseURL(std::string_view baseURL);

// The message of `error`, returned by the presigned-URL request to
// `baseURL`; when that is the placeholder and its host did not resolve, the
// cause after "POST to upload API: " says that the binary was built without
// its upload API address and how to build it with one.
std::string presignFailureText(const Error& error, std::string_view baseURL);

}  // namespace vantori
