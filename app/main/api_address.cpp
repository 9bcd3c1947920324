/*
 * Recognizes the placeholder base URL and, when its host cannot be resolved, replaces the
 * request's error text with build instructions.
 */
#include "main/api_address.hpp"

#include <fmt/format.h>

#include "main/build_config.hpp"
#include "net/http_rules.hpp"
#include "upload/upload.hpp"

namespace vantori {

bool isPlaceholderBaseURL(std::string_view baseURL) {
    return withoutTrailingSlashes(baseURL) == apiBaseURLPlaceholder;
}

std::string presignFailureText(const Error& error, std::string_view baseURL) {
    // Both conditions must hold: a real address that does not resolve, or another failure at the
    // placeholder, keeps its own message.
    if (error.kind() != httpErrorKind::HostNotResolved || !isPlaceholderBaseURL(baseURL)) {
        return error.message();
    }
    return fmt::format(
        "POST to upload API: this binary was built without its upload API address: its base URL "
        "is the placeholder {}, whose host does not resolve; build it with the address, as in "
        "cmake --preset release -DVANTORI_API_BASE_URL=https://<your upload API host>",
        withoutTrailingSlashes(baseURL));
}

}  // namespace vantori
