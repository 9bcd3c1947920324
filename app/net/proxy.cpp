#include "net/proxy.hpp"

#include <openssl/x509v3.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "net/http_rules.hpp"
#include "util/owned.hpp"
#include "util/text.hpp"

namespace vantori {

namespace {

// NO_PROXY is read as curl documents it, and users expect of it: a list of
// entries separated by commas, blanks around each ignored, letter case too.
// - "*" alone lists every host.
// - A name lists that host and the names under it: "example.com" lists
//   "s3.example.com"; a leading dot changes nothing (".example.com" lists
//   "example.com" too), and a trailing dot is ignored. A name never lists an
//   IP address: nothing is resolved.
// - An IP address, IPv6 with or without brackets, lists that address; with
//   "/bits" (CIDR: "127.0.0.0/8", "::1/128") every address whose first bits
//   are the same. An address lists only a host written as an address of the
//   same family.
// - Any of these but "*" followed by ":port" lists the host at that port
//   alone ("localhost:8443", "[::1]:8443"); an IPv6 address takes a port
//   only in brackets.
// An entry that is none of these lists nothing.

using ipAddressPtr = owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;

// The bytes of an IP address written as text, 4 or 16; empty for anything
// else. OpenSSL reads the address; it is given only the characters of one,
// since it ignores what follows four dotted numbers.
std::string addressBytes(std::string_view text) {
    const bool v4 = std::count(text.begin(), text.end(), '.') == 3 &&
                    text.find_first_not_of("0123456789.") == std::string_view::npos;
    const bool v6 = text.find(':') != std::string_view::npos &&
                    text.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
    if (!v4 && !v6) {
        return {};
    }
    const ipAddressPtr address(a2i_IPADDRESS(std::string(text).c_str()));
    if (!address) {
        return {};
    }
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(address.get())),
            static_cast<std::size_t>(ASN1_STRING_length(address.get()))};
}

// Whether two addresses of one family have the same first `bits` bits.
bool samePrefix(const std::string& a, const std::string& b, unsigned bits) {
    const std::size_t whole = bits / 8;
    if (a.compare(0, whole, b, 0, whole) != 0) {
        return false;
    }
    if (bits % 8 == 0) {
        return true;
    }
    const auto mask = static_cast<unsigned char>(0xFF << (8 - bits % 8));
    return (static_cast<unsigned char>(a[whole]) & mask) ==
           (static_cast<unsigned char>(b[whole]) & mask);
}

bool readNumber(std::string_view text, unsigned& number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

// A host as NO_PROXY compares it: lower case, without the brackets of an
// IPv6 address, leading dots or a trailing dot.
std::string comparable(std::string_view host) {
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    while (host.starts_with('.')) {
        host.remove_prefix(1);
    }
    if (host.ends_with('.')) {
        host.remove_suffix(1);
    }
    return lowerAscii(host);
}

// The host to compare that a URL names: its text and, for an IP address,
// its bytes.
struct comparedHost {
    std::string Name;
    std::string Address;
    unsigned Port = 0;
};

// Whether the NO_PROXY entry `entry` (trimmed, not "*") lists `host`.
bool lists(std::string_view entry, const comparedHost& host) {
    std::string_view name = entry;
    std::optional<std::string_view> port;
    if (entry.starts_with('[')) {
        const auto close = entry.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        name = entry.substr(1, close - 1);
        if (const std::string_view rest = entry.substr(close + 1); !rest.empty()) {
            if (!rest.starts_with(':')) {
                return false;
            }
            port = rest.substr(1);
        }
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
        const auto colon = entry.find(':');
        name = entry.substr(0, colon);
        port = entry.substr(colon + 1);
    }
    unsigned number = 0;
    if (port && (!readNumber(*port, number) || number != host.Port)) {
        return false;
    }

    const auto slash = name.find('/');
    const std::string listed = comparable(name.substr(0, slash));
    const std::string address = addressBytes(listed);
    if (address.empty()) {
        return slash == std::string_view::npos && host.Address.empty() && !listed.empty() &&
               (host.Name == listed || host.Name.ends_with("." + listed));
    }
    unsigned bits = static_cast<unsigned>(address.size()) * 8;
    if (slash != std::string_view::npos &&
        (!readNumber(name.substr(slash + 1), bits) || bits > address.size() * 8)) {
        return false;
    }
    return host.Address.size() == address.size() && samePrefix(host.Address, address, bits);
}

// Whether the NO_PROXY list `noProxy` lists `host` at `port`.
bool bypassesProxy(std::string_view host, unsigned port, std::string_view noProxy) {
    comparedHost compared{comparable(host), {}, port};
    compared.Address = addressBytes(compared.Name);
    while (!noProxy.empty()) {
        const auto comma = noProxy.find(',');
        const std::string_view entry = trimmed(noProxy.substr(0, comma), kLineWhiteSpace);
        noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
        if (entry == "*" || (!entry.empty() && lists(entry, compared))) {
            return true;
        }
    }
    return false;
}

// A proxy value split at its user information: "http://", "user:secret"
// and "proxy:3128/" of "http://user:secret@proxy:3128/". The user
// information is all before the value's last '@', whatever it holds ('#',
// '/', '?' and '@' included), as shownText hides it; none without an '@'.
struct proxyParts {
    std::string_view Scheme;
    std::string_view UserInformation;
    std::string_view Rest;
};

proxyParts splitProxy(std::string_view proxy) {
    proxyParts parts{{}, {}, proxy};
    if (const auto separator = proxy.find("://"); separator != std::string_view::npos) {
        parts.Scheme = proxy.substr(0, separator + 3);
        parts.Rest = proxy.substr(separator + 3);
    }
    if (const auto at = parts.Rest.rfind('@'); at != std::string_view::npos) {
        parts.UserInformation = parts.Rest.substr(0, at);
        parts.Rest = parts.Rest.substr(at + 1);
    }
    return parts;
}

// "http://proxy:3128" of "http://user:secret@proxy:3128/", or of
// "user:secret@proxy:3128": no user information, path or query.
std::string describeProxy(std::string_view proxy) {
    const proxyParts parts = splitProxy(proxy);
    return std::string(parts.Scheme) +
           std::string(parts.Rest.substr(0, parts.Rest.find_first_of("/?#")));
}

}  // namespace

bool givesCredentials(const proxyChoice& proxy) {
    return !splitProxy(proxy.Value).UserInformation.empty();
}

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

std::string noProxyHosts(const envLookup& env) {
    std::string hosts = env("NO_PROXY").value_or("");
    return hosts.empty() ? env("no_proxy").value_or("") : hosts;
}

proxyChoice proxyFor(std::string_view scheme, std::string_view host, unsigned port,
                     const envLookup& env) {
    proxyChoice proxy = chooseProxy(scheme, env);
    if (proxy.Value.empty() || bypassesProxy(host, port, noProxyHosts(env))) {
        return {};
    }
    return proxy;
}

std::string proxyNote(const proxyChoice& proxy) {
    if (proxy.Variable.empty()) {
        return {};
    }
    return "; through the proxy " + describeProxy(proxy.Value) + " from " + proxy.Variable;
}

}  // namespace vantori
