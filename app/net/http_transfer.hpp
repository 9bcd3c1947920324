#pragma once

// One request of an HTTPS client's exchange on libcurl, no redirect
// followed: the transfer's options, libcurl's callbacks, and what they saw.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "net/proxy.hpp"
#include "net/tls_setup.hpp"
#include "util/result.hpp"

namespace vantori {

using Clock = std::chrono::steady_clock;

// Milliseconds since `start`.
inline std::chrono::milliseconds sinceStart(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// What one request of an exchange sends; a redirect leads to another.
struct hopRequest {
    std::string Method;  // "POST", "PUT", or "GET" after a redirect
    std::string URL;
    std::string_view Body;  // borrowed; none for a GET
};

enum class stopReason { None, TimeLimit, ConnectLimit, HandshakeLimit };

// One request of an exchange, and what libcurl's callbacks saw of it.
struct hopState {
    hopRequest Request;
    std::string_view ContentType;
    // The caller's progress hook, when it has one.
    const progressHook* Progress = nullptr;
    // When the exchange began: its time limit counts from there.
    Clock::time_point ChainStart;
    // The proxy that the request goes through, as decided for its URL; none
    // when empty. libcurl's messages may quote its value.
    proxyChoice Proxy;

    // Set by transfer(): the handle, the client's limits, when the transfer
    // began.
    CURL* Handle = nullptr;
    std::chrono::milliseconds TimeLimit{0};
    std::chrono::milliseconds ConnectLimit{0};
    std::chrono::milliseconds HandshakeLimit{0};
    Clock::time_point Start;

    // What the callbacks saw: how much of the body went out; the final
    // answer's status, how much of the body had gone out when its status
    // line arrived, its Location and its body.
    std::size_t Sent = 0;
    long Status = 0;
    std::uint64_t SentAtAnswer = 0;
    std::optional<std::string> Location;
    std::string Received;
    // The header block of an answer that is not informational has ended:
    // from here on the answer stands, whatever happens to its body.
    bool HeadersDone = false;
    bool OutOfMemory = false;
    // When the TCP connection stood, and whether the connection was ready
    // for the request (TLS and any proxy tunnel done).
    std::optional<Clock::time_point> TcpConnected;
    bool Connected = false;
    // Why the progress callback stopped the transfer.
    stopReason Stopped = stopReason::None;
};

// Sets `handle` up for `hop`'s request, through its proxy, as `config`
// says, with the TLS of `tls`, and performs it: libcurl's result, or why
// the request could not be set up. libcurl's words for a failure go to
// `errorText` (CURL_ERROR_SIZE bytes).
Result<CURLcode> transfer(CURL* handle, char* errorText, tlsSetup& tls,
                          const httpClientConfig& config, hopState& hop);

}  // namespace vantori
