#include "util/shown_text.hpp"

#include <algorithm>
#include <cstring>

#include "util/text.hpp"

namespace vantori {

namespace {

// Characters that are valid but would be invisible or would reorder the
// surrounding text on a terminal: C1 controls, format and bidi controls,
// line and paragraph separators, the byte-order mark.
bool isHiddenCharacter(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB);
}

// Appends to `out` the character or byte, not ASCII, that `text` starts
// with, as it is shown, and returns how many bytes it took: a hidden
// character as \uXXXX; a byte that starts no valid UTF-8 as \xNN when
// `everyInvalidByte`, or when it is 0x80 to 0x9F, which a terminal may read
// on its own as a C1 control (0x9B: CSI); anything else as it is.
std::size_t appendNonAscii(std::string& out, std::string_view text, bool everyInvalidByte) {
    const auto c = static_cast<unsigned char>(text.front());
    char32_t codePoint = 0;
    const std::size_t length = decodeUtf8(text, &codePoint);
    if (length == 0) {
        if (everyInvalidByte || c <= 0x9f) {
            appendHexEscape(out, "\\x", c, 2);
        } else {
            out += static_cast<char>(c);
        }
        return 1;
    }
    if (isHiddenCharacter(codePoint)) {
        appendHexEscape(out, "\\u", codePoint, 4);
    } else {
        out.append(text.substr(0, length));
    }
    return length;
}

}  // namespace

std::string quoteText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\a':
                    out += "\\a";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\v':
                    out += "\\v";
                    break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        appendHexEscape(out, "\\x", c, 2);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            text.remove_prefix(1);
            continue;
        }
        text.remove_prefix(appendNonAscii(out, text, true));
    }
    out += '"';
    return out;
}

std::string escapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        if (c < 0x80) {
            if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
                appendHexEscape(out, "\\x", c, 2);
            } else {
                out += static_cast<char>(c);
            }
            text.remove_prefix(1);
            continue;
        }
        text.remove_prefix(appendNonAscii(out, text, false));
    }
    return out;
}

namespace {

bool isSchemeChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           isDecimalDigit(static_cast<char>(c)) || c == '+' || c == '-' || c == '.';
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
                        text.begin() + static_cast<std::ptrdiff_t>(at + 6), isHexDigit)) {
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
    return std::strchr("\"'<>^`{|}", c) == nullptr ? 1 : 0;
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

// Whether an authority without user information is a host and at most a
// port number: "h", "h:8443", "[::1]:80", "[::1]", but not "user:pa".
bool endsInPort(std::string_view authority) {
    const auto colon = authority.rfind(':');
    return colon == std::string_view::npos || authority.ends_with(']') ||
           authority.find_first_not_of("0123456789", colon + 1) == std::string_view::npos;
}

// Where the host and port that start at `at` end.
std::size_t authorityEnd(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const std::size_t unit = urlUnit(text, at);
        if (unit == 0 || unit == 2 || std::strchr("/?#", text[at]) != nullptr) {
            break;
        }
        at += unit;
    }
    return at;
}

// `text` with every absolute URL in it reduced to its scheme, host and path.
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
        // A '?' or '#' after an '@' starts the query or the fragment; one
        // before any '@' does too, unless an '@' follows before the path: it
        // is then part of a password written in clear ("user:pa?ss@host").
        std::size_t end = start;
        std::size_t host = start;
        std::size_t firstMark = std::string_view::npos;
        while (end < text.size()) {
            const std::size_t unit = urlUnit(text, end);
            if (unit == 0 || unit == 2 || text[end] == '/') {
                break;
            }
            if (text[end] == '?' || text[end] == '#') {
                if (host != start) {
                    break;
                }
                firstMark = std::min(firstMark, end);
            } else if (text[end] == '@') {
                host = end + 1;
            }
            end += unit;
        }
        if (host == start && firstMark != std::string_view::npos) {
            end = firstMark;
        }
        if (host == start && !endsInPort(text.substr(start, end - start))) {
            // "user:pa" of "user:pa/ss@host": a password in clear cut at a
            // '/'. The host follows the URL's last '@'.
            std::size_t lastAt = std::string_view::npos;
            for (std::size_t at = end; at < text.size();) {
                const std::size_t unit = urlUnit(text, at);
                if (unit == 0) {
                    break;
                }
                lastAt = text[at] == '@' ? at : lastAt;
                at += unit;
            }
            if (lastAt != std::string_view::npos) {
                host = lastAt + 1;
                end = authorityEnd(text, host);
            }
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

// `text` where it quotes the proxy value `proxy` with the value's user
// information left out.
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

// The parameters of an object store's presigned URL that let whoever holds
// them send the signed request again, or sign others.
constexpr std::string_view kSigningParameters[] = {"x-amz-signature", "x-amz-credential",
                                                   "x-amz-security-token"};

// Where the value of a parameter at `at` ends: at what separates
// parameters, header values or quoted texts.
std::size_t valueEnd(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c <= 0x20 || c == 0x7f || std::strchr("&;,\"'<>\\`{|}", c) != nullptr) {
            break;
        }
        ++at;
    }
    return at;
}

// `text` with the value of every signing parameter, as a query ("name=")
// or a header line ("name:") writes it, in any letter case, hidden.
std::string hideSigningParameters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t next = text.find_first_of("xX", i);
        if (next == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, next - i));
        i = next;
        const auto named =
            std::find_if(std::begin(kSigningParameters), std::end(kSigningParameters),
                         [&](std::string_view name) {
                             return text.size() - i > name.size() &&
                                    lowerAscii(text.substr(i, name.size())) == name &&
                                    (text[i + name.size()] == '=' || text[i + name.size()] == ':');
                         });
        if (named == std::end(kSigningParameters)) {
            out += text[i++];
            continue;
        }
        const std::size_t value = i + named->size() + 1;
        out.append(text.substr(i, value - i));
        i = valueEnd(text, value);
        if (i > value) {
            out += "(hidden)";
        }
    }
    return out;
}

}  // namespace

std::string shownText(std::string_view text, std::string_view proxy) {
    return hideSigningParameters(reduceURLs(hideProxyUserInformation(text, proxy)));
}

std::string quotableBody(std::string_view body) {
    return escapeControls(shownText(body));
}

}  // namespace vantori
