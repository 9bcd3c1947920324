#pragma once

// A small HTTPS client on libcurl for the tool's two exchanges, a POST of a
// JSON document and a PUT of bytes. One client serves one exchange at a
// time; it follows redirects itself and never reads or writes local files.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/tls_identity.hpp"

namespace vantori {

// Told, many times a second while a body is sent, how many bytes of it went
// out so far and its size (a repeated request starts again from 0). It
// must be quick and must not throw.
using progressHook = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// Limits longer than this count as none: beyond it a count of nanoseconds
// no longer fits a signed 64-bit integer, and no exchange lasts that long.
inline constexpr std::int64_t kLongestLimitSeconds = 9'223'372'036;

// The most of an answer's body that an exchange keeps, counted after gzip
// inflation; it stops reading there, as after a failure while reading. An
// upload API's answer is a few KiB, a storage's error document not much
// more.
inline constexpr std::size_t kAnswerBodyLimit = std::size_t{1} << 20;

struct httpResponse {
    long Status = 0;
    std::string Body;
    // Bytes of the request's body that had gone out on the connection when
    // the answer's status line arrived, in the last request of a redirect
    // chain: less than the body's size for an answer given early.
    std::uint64_t SentBeforeAnswer = 0;
    // The last request of the chain as error texts name it:
    // PUT "https://host/path".
    std::string Request;
};

enum class proxyMode {
    None,             // always connect straight to the URL's host
    FromEnvironment,  // HTTPS_PROXY / HTTP_PROXY / NO_PROXY, upper case first
};

struct httpClientConfig {
    proxyMode Proxy = proxyMode::None;
    // ALPN "h2" then "http/1.1"; otherwise HTTP/1.1 only and no ALPN.
    bool OfferHttp2 = false;
    // 301, 302 and 303 answers are followed with a GET; otherwise they are
    // the final answer (a PUT turned into a GET would send nothing).
    bool FollowWithGet = true;
    // The whole exchange, redirects and the answer's body included; 0 is none.
    std::chrono::milliseconds TimeLimit{0};
    // Connecting and the TLS handshake, each within TimeLimit; 0 is none.
    std::chrono::milliseconds ConnectLimit{0};
    std::chrono::milliseconds HandshakeLimit{0};
    // Presented when the server asks for a client certificate. Borrowed: it
    // must outlive the client.
    const tlsIdentity* Identity = nullptr;
    // Names the server in error causes: "the upload API's certificate...".
    std::string PeerName = "server";
    // Added to the cause when TimeLimit ends the exchange.
    std::string TimeLimitAdvice;
};

class HttpClient {
  public:
    explicit HttpClient(httpClientConfig config);
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The two exchanges: a JSON document POSTed, bytes PUT, each with its
    // redirects followed. The body is borrowed until the call returns, and
    // sent again, whole, when a 307 or 308 answer repeats the request. The
    // URL is used exactly as given: never decoded, re-encoded or
    // normalised. The result is the final answer; an error only when no
    // final answer arrived (no connection, TLS, time limit, redirect limit,
    // a URL that is not http or https). Error texts name the request
    // without the URL's query.
    Result<httpResponse> postJson(const std::string& url, std::string_view document);
    Result<httpResponse> putBytes(const std::string& url, std::string_view bytes,
                                  const progressHook& progress = nullptr);

  private:
    struct state;
    std::unique_ptr<state> state_;
};

// Whether `url` parses as a URL; an exchange tests the same first, and then that
// its scheme is http or https. The error names the URL without its query.
Result<void> checkURL(const std::string& url);

}  // namespace vantori
