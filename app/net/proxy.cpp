#include "net/proxy.hpp"

#include "util/text.hpp"

namespace vantori {

namespace {

bool exempted(std::string_view host, std::string_view noProxy) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string name = lowerAscii(host);
    while (!noProxy.empty()) {
        const auto comma = noProxy.find(',');
        std::string entry = lowerAscii(trimmed(noProxy.substr(0, comma), kLineWhiteSpace));
        noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
        if (entry == "*") {
            return true;
        }
        if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') {
            entry = entry.substr(1, entry.size() - 2);
        }
        while (entry.starts_with('.')) {
            entry.erase(0, 1);
        }
        if (!entry.empty() &&
            (name == entry || (name.size() > entry.size() && name.ends_with(entry) &&
                               name[name.size() - entry.size() - 1] == '.'))) {
            return true;
        }
    }
    return false;
}

// "http://proxy:3128" of "http://user:secret@proxy:3128/", or of
// "user:secret@proxy:3128": no user information, path or query.
std::string describeProxy(std::string_view proxy) {
    std::string_view scheme;
    std::string_view rest = proxy;
    if (const auto separator = proxy.find("://"); separator != std::string_view::npos) {
        scheme = proxy.substr(0, separator + 3);
        rest = proxy.substr(separator + 3);
    }
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority = authority.substr(at + 1);
    }
    return std::string(scheme) + std::string(authority);
}

}  // namespace

proxyChoice chooseProxy(std::string_view scheme, const envLookup& env) {
    const char* names[2] = {};
    if (scheme == "https") {
        names[0] = "HTTPS_PROXY";
        names[1] = "https_proxy";
    } else if (scheme == "http") {
        names[0] = "HTTP_PROXY";
        names[1] = "http_proxy";
    } else {
        return {};
    }
    for (const char* name : names) {
        if (auto value = env(name); value && !value->empty()) {
            return {name, std::move(*value)};
        }
    }
    return {};
}

std::string proxyFor(std::string_view scheme, const envLookup& env) {
    return chooseProxy(scheme, env).Value;
}

std::string noProxyHosts(const envLookup& env) {
    return firstNonEmpty(env("NO_PROXY").value_or(""), env("no_proxy").value_or(""));
}

proxySetting proxyInUse(std::string_view scheme, std::string_view host, const envLookup& env) {
    const proxyChoice proxy = chooseProxy(scheme, env);
    if (proxy.Value.empty() || exempted(host, noProxyHosts(env))) {
        return {};
    }
    return {proxy.Variable, describeProxy(proxy.Value)};
}

std::string proxyNote(const proxySetting& proxy) {
    if (proxy.Variable.empty()) {
        return {};
    }
    return "; through the proxy " + proxy.Proxy + " from " + proxy.Variable;
}

}  // namespace vantori
