#include "net/http_rules.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace vantori {

std::optional<redirectStep> redirectAfter(long status, std::string_view method,
                                          bool followWithGet) {
    switch (status) {
        case 301:
        case 302:
        case 303:
            if (!followWithGet) {
                return std::nullopt;
            }
            return redirectStep{method == "HEAD" ? "HEAD" : "GET", false};
        case 307:
        case 308:
            return redirectStep{std::string(method), true};
        default:
            return std::nullopt;
    }
}

std::string describeURL(std::string_view url) {
    const auto schemeEnd = url.find("://");
    const auto cut = url.find_first_of("?#");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0 || schemeEnd > cut ||
        url.substr(0, schemeEnd).find_first_of("/@") != std::string_view::npos) {
        return std::string(url.substr(0, cut));
    }
    const std::string_view rest = url.substr(schemeEnd + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    std::string_view host = authority;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        host = authority.substr(at + 1);
    }
    std::string_view path = rest.substr(authority.size());
    path = path.substr(0, path.find_first_of("?#"));

    std::string text(url.substr(0, schemeEnd + 3));
    text += host;
    text += path;
    return text;
}

std::string scrubURLs(std::string_view text) {
    auto endsToken = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'';
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '?' && i > 0 && !endsToken(text[i - 1])) {
            while (i < text.size() && !endsToken(text[i])) {
                ++i;
            }
            if (i == text.size()) {
                break;
            }
        }
        out += text[i];
        if (out.ends_with("://")) {
            std::size_t end = i + 1;
            while (end < text.size() && !endsToken(text[end]) && text[end] != '/' &&
                   text[end] != '?') {
                ++end;
            }
            const std::string_view authority = text.substr(i + 1, end - i - 1);
            if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
                i += at + 1;
            }
        }
    }
    return out;
}

std::string proxyFor(std::string_view scheme, const envLookup& env) {
    if (scheme == "https") {
        return firstNonEmpty(env("HTTPS_PROXY").value_or(""), env("https_proxy").value_or(""));
    }
    if (scheme == "http") {
        return firstNonEmpty(env("HTTP_PROXY").value_or(""), env("http_proxy").value_or(""));
    }
    return {};
}

std::string noProxyHosts(const envLookup& env) {
    return firstNonEmpty(env("NO_PROXY").value_or(""), env("no_proxy").value_or(""));
}

std::optional<std::chrono::milliseconds> timeLeft(std::chrono::milliseconds limit,
                                                  std::chrono::milliseconds elapsed) {
    if (limit <= std::chrono::milliseconds::zero()) {
        return std::nullopt;
    }
    return std::max(limit - elapsed, std::chrono::milliseconds::zero());
}

std::string formatLimit(std::chrono::milliseconds limit) {
    std::string text = std::to_string(limit.count() / 1000);
    if (const auto rest = limit.count() % 1000; rest != 0) {
        std::string fraction = std::to_string(1000 + rest).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += '.';
        text += fraction;
    }
    text += 's';
    return text;
}

}  // namespace vantori
