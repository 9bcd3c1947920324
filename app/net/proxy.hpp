#pragma once

// Which proxy, if any, a request of the upload client goes through, by the
// environment's variables, and how a failure names it. The decision is made
// here alone: libcurl is handed its result and reads no variable itself.

#include <string>
#include <string_view>

#include "platform/environment.hpp"

namespace vantori {

// A proxy value and the variable it came from; both empty for none.
struct proxyChoice {
    std::string Variable;
    std::string Value;
};

// The proxy for a URL with `scheme` (lower case): HTTPS_PROXY or
// https_proxy for "https", HTTP_PROXY or http_proxy for "http", the upper
// case name first; an empty variable counts as unset.
proxyChoice chooseProxy(std::string_view scheme, const envLookup& env);

// The hosts that bypass the proxy: NO_PROXY, else no_proxy.
std::string noProxyHosts(const envLookup& env);

// The proxy that a request with `scheme` (lower case) to `host` (as libcurl
// reads a URL's host) at `port` goes through: chooseProxy's, unless
// noProxyHosts lists the host (see proxy.cpp for how an entry matches).
// Both empty for none.
proxyChoice proxyFor(std::string_view scheme, std::string_view host, unsigned port,
                     const envLookup& env);

// Whether the proxy value holds user information (a user name, and a
// password, for the proxy): anything before its last '@'.
bool givesCredentials(const proxyChoice& proxy);

// "; through the proxy http://proxy:3128 from HTTPS_PROXY", the proxy
// without user information, path or query; empty for none.
std::string proxyNote(const proxyChoice& proxy);

}  // namespace vantori
