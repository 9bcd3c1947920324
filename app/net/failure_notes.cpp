#include "net/failure_notes.hpp"

#include <algorithm>

#include "net/http_rules.hpp"
#include "util/text.hpp"

namespace vantori {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return out;
}

bool exempted(std::string_view host, std::string_view noProxy) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string name = lower(host);
    while (!noProxy.empty()) {
        const auto comma = noProxy.find(',');
        std::string entry = lower(trimmed(noProxy.substr(0, comma), kLineWhiteSpace));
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

}  // namespace

std::string describeConnectionEnd(std::string_view peer, exchangeStage stage, connectionEnd end,
                                  std::string_view systemText) {
    std::string when;
    switch (stage) {
        case exchangeStage::TlsHandshake:
            when = "during the TLS handshake";
            break;
        case exchangeStage::AfterHandshake:
            when = "right after the TLS handshake";
            break;
        case exchangeStage::Request:
            when = "while the request was sent";
            break;
        case exchangeStage::Answer:
            when = end == connectionEnd::Closed ? "without answering"
                                                : "before the " + std::string(peer) + " answered";
            break;
        case exchangeStage::AnswerHead:
            when = "before the answer's head was complete";
            break;
    }
    std::string text;
    if (end == connectionEnd::Closed) {
        // Through a proxy, the connection being set up may be the proxy's.
        text = stage == exchangeStage::TlsHandshake
                   ? "the connection was closed " + when
                   : "the " + std::string(peer) + " closed the connection " + when;
    } else {
        text = std::string(end == connectionEnd::Reset ? "the connection was reset "
                                                       : "the connection failed ") +
               when + " (" + std::string(systemText) + ")";
    }
    if (stage == exchangeStage::TlsHandshake) {
        text += "; ";
        text += kPathAdvice;
    }
    return text;
}

proxySetting proxyInUse(std::string_view scheme, std::string_view host, const envLookup& env) {
    const proxyChoice proxy = chooseProxy(scheme, env);
    if (proxy.Value.empty() || exempted(host, noProxyHosts(env))) {
        return {};
    }
    return {proxy.Variable, describeProxy(proxy.Value)};
}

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

std::string proxyNote(const proxySetting& proxy) {
    if (proxy.Variable.empty()) {
        return {};
    }
    return "; through the proxy " + proxy.Proxy + " from " + proxy.Variable;
}

}  // namespace vantori
