/*
 * Reads URLs through libcurl's URL API and turns them into text that an error may show. parseURL
 * makes the handle that hostOf and portOf query later, and describeURL rebuilds a URL from chosen
 * parts, so that user information and query are left out.
 */
#include "net/url.hpp"

#include <charconv>
#include <optional>

#include "util/shown_text.hpp"
#include "util/text.hpp"

namespace vantori {

namespace {

// A part of a parsed URL; nothing when it has none.
std::optional<std::string> partOf(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK) {
        return std::nullopt;
    }
    const CurlStringPtr owner(text);
    return std::string(text);
}

}  // namespace

std::string schemeOf(CURLU* url) {
    return lowerAscii(partOf(url, CURLUPART_SCHEME).value_or(""));
}

Result<parsedURL> parseURL(const std::string& url) {
    // c_str() ends at the first NUL for libcurl, which would then check only the beginning of the
    // string.
    if (url.find('\0') != std::string::npos) {
        return Error("it holds a NUL byte");
    }
    parsedURL parsed{CurlUrlPtr(curl_url()), {}};
    if (!parsed.Handle) {
        return Error("out of memory");
    }
    // CURLU_PATH_AS_IS keeps dot segments, so "/a/../b" is not shortened to "/b".
    const CURLUcode code = curl_url_set(parsed.Handle.get(), CURLUPART_URL, url.c_str(),
                                        CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
    if (code != CURLUE_OK) {
        return Error(curl_url_strerror(code));
    }
    parsed.Scheme = schemeOf(parsed.Handle.get());
    if (parsed.Scheme.empty()) {
        return Error("no scheme");
    }
    return parsed;
}

std::string hostOf(const parsedURL& url) {
    return partOf(url.Handle.get(), CURLUPART_HOST).value_or("");
}

unsigned portOf(const parsedURL& url) {
    const std::string text =
        partOf(url.Handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
    unsigned port = 0;
    std::from_chars(text.data(), text.data() + text.size(), port);
    return port;
}

std::string describeURL(std::string_view url) {
    const std::string_view beforeQuery = url.substr(0, url.find_first_of("?#"));
    auto parsed = parseURL(std::string(url));
    if (!parsed) {
        // Without a scheme, what precedes the last '@' before the first '/'
        // may be user information; with one, shownText finds it.
        std::string_view rest = url;
        // For "user:pw@host/x" the search covers "user:pw@host" and rest becomes "host/x"; an '@'
        // after the first '/' belongs to the path and is kept.
        if (url.find("://") == std::string_view::npos) {
            if (const auto at = url.substr(0, url.find('/')).rfind('@');
                at != std::string_view::npos) {
                rest = url.substr(at + 1);
            }
        }
        const std::string shown = shownText(rest);
        return shown.substr(0, shown.find_first_of("?#"));
    }
    CURLU* handle = parsed->Handle.get();
    std::string shown = parsed->Scheme + "://" + partOf(handle, CURLUPART_HOST).value_or("");
    // Asked for without CURLU_DEFAULT_PORT, so a port appears only when the URL names one.
    if (const auto port = partOf(handle, CURLUPART_PORT)) {
        shown += ":" + *port;
    }
    // libcurl gives "/" for a URL without a path.
    const std::string path = partOf(handle, CURLUPART_PATH).value_or("");
    if (path != "/" || beforeQuery.ends_with('/')) {
        shown += path;
    }
    return shown;
}

}  // namespace vantori
