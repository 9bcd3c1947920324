/*
 * Checks the form of a URL with libcurl's parser, without connecting anywhere, and keeps the query
 * out of the error text.
 */
#include "net/url_syntax.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

namespace vantori {

namespace {

struct urlHandleDeleter {
    void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};

}  // namespace

std::string_view withoutQuery(std::string_view url) {
    // Without a '?', find gives npos and substr returns the whole URL.
    return url.substr(0, url.find('?'));
}

Result<void> checkURLSyntax(const std::string& url) {
    std::unique_ptr<CURLU, urlHandleDeleter> handle(curl_url());
    if (!handle) {
        return Error("out of memory");
    }
    // CURLU_NON_SUPPORT_SCHEME accepts schemes that libcurl cannot transfer.
    const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(),
                                        CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
    if (code != CURLUE_OK) {
        return Error(fmt::format("parse \"{}\": {}", withoutQuery(url), curl_url_strerror(code)));
    }
    return {};
}

}  // namespace vantori
