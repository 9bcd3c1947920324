#pragma once

// A URL read by libcurl's URL API: the parts the HTTPS client needs, and how
// an error text shows the one URL it names.

#include <string>
#include <string_view>

#include "net/curl_options.hpp"
#include "util/result.hpp"

namespace vantori {

// A URL parsed by libcurl's URL API, with its scheme in lower case.
struct parsedURL {
    CurlUrlPtr Handle;
    std::string Scheme;
};

// `url` parsed exactly as given: never decoded, re-encoded or normalised
// beyond what libcurl does to every URL. Any scheme is accepted; none is
// an error.
Result<parsedURL> parseURL(const std::string& url);

// The scheme of a parsed URL in lower case; empty when it has none.
std::string schemeOf(CURLU* url);

// The URL's host, as libcurl reads it (an IPv6 address in brackets); empty
// when there is none.
std::string hostOf(const parsedURL& url);

// The URL's port, its scheme's default when it names none; 0 when unknown.
unsigned portOf(const parsedURL& url);

// "scheme://host[:port]/path" of a URL: no user information, query or
// fragment; the path as written, none when the URL has none. Text that
// libcurl does not read as a URL is shown as shownText() shows outside text
// (without a scheme, first without what precedes its last '@' before the
// first '/'), cut at its first '?' or '#'.
std::string describeURL(std::string_view url);

}  // namespace vantori
