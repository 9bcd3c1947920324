#pragma once

// The rules of the HTTPS client that need no network: how a redirect changes
// the request, how a URL is named in error texts, which proxy a URL takes.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "util/platform.hpp"

namespace vantori {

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

// "scheme://host[:port]/path" of a URL: no user information, query or
// fragment. Text that is not a URL is cut at its first '?' or '#'.
std::string describeURL(std::string_view url);

// `text` with the queries and user information of the URLs in it removed:
// from each '?' that follows a non-blank character up to the next blank,
// quote or end, and "user:password@" after each "://". Makes a library's
// message safe to show when it may quote a URL or a proxy.
std::string scrubURLs(std::string_view text);

// `text` with every absolute URL in it reduced to its scheme, host and path,
// as describeURL() shows one: no user information, query or fragment. A URL
// is found by its "://" (or ":\/\/", as JSON may escape it) after a scheme and
// ends at the first character that no URL holds (white space, a control
// character, '"', '<', '>', '\\', '^', '`', '{', '|', '}'); the JSON escapes
// "\/" and "\uXXXX" count as part of it. The rest of `text` is unchanged.
std::string reduceURLs(std::string_view text);

// `text` with each C0 control character other than line feed and tab, and
// DEL, written as a visible escape ("\x1b"), so that text from a server or
// the network library cannot steer the terminal that shows it.
std::string escapeControls(std::string_view text);

// A server's answer body as error texts quote it: reduceURLs, then
// escapeControls.
std::string quotableBody(std::string_view body);

// `text` where it quotes the proxy value `proxy`, whole or cut short at the
// end of `text`, with the value's user information left out: all of it
// before its last '@', after any "scheme://". Makes a library's message
// safe to show however malformed the value is.
std::string hideProxyUserInformation(std::string_view text, std::string_view proxy);

// The proxy for a URL with `scheme` (lower case) and the variable it came
// from: HTTPS_PROXY or https_proxy for "https", HTTP_PROXY or http_proxy
// for "http", the upper case name first; an empty variable counts as
// unset. Both empty for none.
struct proxyChoice {
    std::string Variable;
    std::string Value;
};
proxyChoice chooseProxy(std::string_view scheme, const envLookup& env);

// The value of chooseProxy.
std::string proxyFor(std::string_view scheme, const envLookup& env);

// The hosts that bypass the proxy: NO_PROXY, else no_proxy.
std::string noProxyHosts(const envLookup& env);

// Time left of `limit` after `elapsed`; a zero `limit` has no end and gives
// nothing. A limit that has run out gives zero.
std::optional<std::chrono::milliseconds> timeLeft(std::chrono::milliseconds limit,
                                                  std::chrono::milliseconds elapsed);

// "5s", "1.5s": a limit as error texts show it.
std::string formatLimit(std::chrono::milliseconds limit);

}  // namespace vantori
