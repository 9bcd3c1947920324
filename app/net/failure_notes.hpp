#pragma once

// Causes and notes that an HTTPS client gives for a failed exchange, in the
// tool's own words: how the connection ended, and by which way the request
// went.

#include <string>
#include <string_view>

#include "util/platform.hpp"

namespace vantori {

// Where an exchange was when its connection ended.
enum class exchangeStage {
    TlsHandshake,    // connecting: TLS, or a proxy's tunnel, not ready yet
    AfterHandshake,  // ready, seen ending before the request went
    Request,         // while the request was sent
    Answer,          // the request sent, no answer yet
    AnswerHead,      // the answer's head had begun but not ended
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

// What to suspect when a connection ends, or its data arrives damaged, for
// no reason of the two ends.
inline constexpr std::string_view kPathAdvice =
    "something on the path may have altered or dropped the data, such as a proxy or a "
    "TLS-inspecting firewall";

// Where a proxy setting came from: the variable and the proxy, shown without
// user information.
struct proxySetting {
    std::string Variable;
    std::string Proxy;
};

// The proxy that a request with `scheme` (lower case) to `host` goes
// through, by the rules of proxyFor and noProxyHosts (an entry of NO_PROXY
// exempts that host and the names under it; "*" exempts all). Empty
// Variable for none.
proxySetting proxyInUse(std::string_view scheme, std::string_view host, const envLookup& env);

// "http://proxy:3128" of "http://user:secret@proxy:3128/", or of
// "user:secret@proxy:3128": no user information, path or query.
std::string describeProxy(std::string_view proxy);

// "; through the proxy http://proxy:3128 from HTTPS_PROXY", or empty.
std::string proxyNote(const proxySetting& proxy);

}  // namespace vantori
