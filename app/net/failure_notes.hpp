#pragma once

// Notes that an HTTPS client adds to the cause of a failed exchange, so that
// it says by which way the request went.

#include <string>
#include <string_view>

#include "util/platform.hpp"

namespace vantori {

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
