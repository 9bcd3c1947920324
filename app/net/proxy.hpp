#pragma once

// Which proxy, if any, a request of the upload client goes through, by the
// environment's variables, and how a failure names it.

#include <string>
#include <string_view>

#include "util/platform.hpp"

namespace vantori {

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

// "; through the proxy http://proxy:3128 from HTTPS_PROXY", or empty.
std::string proxyNote(const proxySetting& proxy);

}  // namespace vantori
