#include "net/http_rules.hpp"

#include <algorithm>
#include <cstring>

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
            return redirectStep{"GET", false};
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

namespace {

bool isSchemeChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           isDecimalDigit(static_cast<char>(c)) || c == '+' || c == '-' || c == '.';
}

bool isHexDigit(unsigned char c) {
    return isDecimalDigit(static_cast<char>(c)) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length of the URL character or JSON escape at `at`; 0 where the URL
// ends. Bytes of non-ASCII characters count as the URL's own.
std::size_t urlUnit(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '\\') {
        if (text.substr(at, 2) == "\\/") {
            return 2;
        }
        if (text.size() - at >= 6 && text[at + 1] == 'u' &&
            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at + 2),
                        text.begin() + static_cast<std::ptrdiff_t>(at + 6),
                        [](char h) { return isHexDigit(static_cast<unsigned char>(h)); })) {
            return 6;
        }
        return 0;
    }
    if (c <= 0x20 || c == 0x7f) {
        return 0;
    }
    if (c >= 0x80) {
        return 1;
    }
    return std::strchr("\"<>^`{|}", c) == nullptr ? 1 : 0;
}

// Where "//" or "\/\/" at `at` ends, or npos.
std::size_t afterSlashes(std::string_view text, std::size_t at) {
    if (text.substr(at, 2) == "//") {
        return at + 2;
    }
    if (text.substr(at, 4) == "\\/\\/") {
        return at + 4;
    }
    return std::string_view::npos;
}

}  // namespace

std::string reduceURLs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // A URL: "://" or ":\/\/" after a scheme's last character.
        const std::size_t colon = text.find(':', i);
        if (colon == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, colon - i));
        i = colon;
        std::size_t start = std::string_view::npos;
        if (i > 0 && isSchemeChar(static_cast<unsigned char>(text[i - 1]))) {
            start = afterSlashes(text, i + 1);
        }
        if (start == std::string_view::npos) {
            out += text[i++];
            continue;
        }
        out.append(text.substr(i, start - i));

        // The authority, without the user information: up to its last '@'.
        std::size_t end = start;
        std::size_t host = start;
        while (end < text.size()) {
            const std::size_t unit = urlUnit(text, end);
            if (unit == 0 || unit == 2 || text[end] == '/' || text[end] == '?' ||
                text[end] == '#') {
                break;
            }
            if (text[end] == '@') {
                host = end + 1;
            }
            end += unit;
        }
        out.append(text.substr(host, end - host));

        // The path; the query and the fragment are left out.
        std::size_t pathEnd = end;
        while (pathEnd < text.size() && text[pathEnd] != '?' && text[pathEnd] != '#') {
            const std::size_t unit = urlUnit(text, pathEnd);
            if (unit == 0) {
                break;
            }
            pathEnd += unit;
        }
        out.append(text.substr(end, pathEnd - end));
        i = pathEnd;
        if (i < text.size() && (text[i] == '?' || text[i] == '#')) {
            ++i;
            while (i < text.size()) {
                const std::size_t unit = urlUnit(text, i);
                if (unit == 0) {
                    break;
                }
                i += unit;
            }
        }
    }
    return out;
}

std::string escapeControls(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto isControl = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\n' && u != '\t') || u == 0x7f;
    };
    std::string out;
    out.reserve(text.size());
    auto from = text.begin();
    for (auto at = std::find_if(from, text.end(), isControl); at != text.end();
         at = std::find_if(from, text.end(), isControl)) {
        const auto u = static_cast<unsigned char>(*at);
        out.append(from, at);
        out += "\\x";
        out += kHex[u >> 4];
        out += kHex[u & 0xf];
        from = at + 1;
    }
    out.append(from, text.end());
    return out;
}

std::string quotableBody(std::string_view body) {
    return escapeControls(reduceURLs(body));
}

std::string hideProxyUserInformation(std::string_view text, std::string_view proxy) {
    const auto schemeEnd = proxy.find("://");
    const std::size_t from = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const auto at = proxy.rfind('@');
    if (at == std::string_view::npos || at <= from) {
        return std::string(text);
    }
    const std::string_view scheme = proxy.substr(0, from);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with(proxy)) {
            out += scheme;
            out += proxy.substr(at + 1);
            i += proxy.size();
        } else if (rest.size() > from && proxy.starts_with(rest)) {
            // The quote was cut short inside the value.
            out += scheme;
            if (rest.size() > at + 1) {
                out += rest.substr(at + 1);
            }
            break;
        } else {
            out += text[i++];
        }
    }
    return out;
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

std::string proxyFor(std::string_view scheme, const envLookup& env) {
    return chooseProxy(scheme, env).Value;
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
