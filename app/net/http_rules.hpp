#pragma once

// The rules of the HTTPS client's exchange that need no network: how a
// redirect changes the request, the time limits, and the causes of a
// connection that ended under an exchange.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantori {

// The kinds of error (Error::kind) that an exchange gives and its callers
// test.
struct httpErrorKind {
    // A URL's host name has no address.
    static constexpr errorKind HostNotResolved{1};
    // The server answered, and the error is about its answer.
    static constexpr errorKind Answered{2};
};

// Space, tab, carriage return and line feed: the white space around an HTTP
// header's value and at the end of a line.
extern const std::span<const std::string_view> kLineWhiteSpace;

// How the request after a redirect answer looks.
struct redirectStep {
    std::string Method;
    bool KeepBody = false;
};

// The request that follows a redirect answer with `status` to a request
// with `method`, or nothing when `status` is no redirect that is followed.
// 301, 302 and 303 become a GET without a body when
// `followWithGet`, and are not followed otherwise; 307 and 308 repeat the
// method and the whole body.
std::optional<redirectStep> redirectAfter(long status, std::string_view method, bool followWithGet);

// The most redirect answers in one exchange: the last of them is an error.
inline constexpr int kRedirectAnswerLimit = 10;

// Time left of `limit` after `elapsed`; a zero `limit` has no end and gives
// nothing. A limit that has run out gives zero.
std::optional<std::chrono::milliseconds> timeLeft(std::chrono::milliseconds limit,
                                                  std::chrono::milliseconds elapsed);

// "5s", "1.5s": a limit as error texts show it.
std::string formatLimit(std::chrono::milliseconds limit);

// Where an exchange was when its connection ended.
enum class exchangeStage {
    TlsHandshake,  // connecting: TLS, or a proxy's tunnel, not ready yet
    Request,       // while the request was sent
    Answer,        // the request sent, no answer yet
    AnswerHead,    // the answer's head had begun but not ended
};

// How the connection ended.
enum class connectionEnd {
    Closed,  // the peer closed it: the data simply ended
    Reset,   // reset or aborted (isConnectionReset)
    Failed,  // another error of the system's
};

// "the connection was reset during the TLS handshake (Connection reset by
// peer); ..." for a connection to `peer` ("upload API", "storage") that
// ended at `stage`; `systemText` is the system's words for the error, shown
// for Reset and Failed. Ends in a TLS handshake suggest something on the
// path, and say so.
std::string describeConnectionEnd(std::string_view peer, exchangeStage stage, connectionEnd end,
                                  std::string_view systemText);

// "the proxy answered the request for a tunnel to the storage with 407
// Proxy Authentication Required: check the user name and password in
// HTTPS_PROXY": a proxy's answer other than 2xx to the CONNECT request for
// a tunnel to `peer`, by its status and the reason that HTTP gives it (the
// proxy's own words are not shown), with advice for 407 and 403.
// `variable` names the proxy's variable, `credentials` whether its value
// holds a user name and password.
std::string describeProxyRefusal(std::string_view peer, long status, std::string_view variable,
                                 bool credentials);

// What to suspect when a connection ends, or its data arrives damaged, for
// no reason of the two ends.
inline constexpr std::string_view kPathAdvice =
    "something on the path may have altered or dropped the data, such as a proxy or a "
    "TLS-inspecting firewall";

}  // namespace vantori
