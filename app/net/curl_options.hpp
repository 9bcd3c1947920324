#pragma once

// libcurl's handles, owned, and its options set one after the other.

#include <curl/curl.h>

#include "util/owned.hpp"

namespace vantori {

using CurlEasyPtr = owned<CURL, curl_easy_cleanup>;
using CurlSlistPtr = owned<curl_slist, curl_slist_free_all>;
using CurlUrlPtr = owned<CURLU, curl_url_cleanup>;
using CurlStringPtr = owned<char, curl_free>;

// Sets options one after the other and keeps the first failure.
class optionSetter {
  public:
    explicit optionSetter(CURL* handle) : handle_(handle) {}

    template <typename T>
    void operator()(CURLoption option, T value) {
        if (code_ == CURLE_OK) {
            code_ = curl_easy_setopt(handle_, option, value);
        }
    }

    CURLcode code() const { return code_; }

  private:
    CURL* handle_;
    CURLcode code_ = CURLE_OK;
};

}  // namespace vantori
