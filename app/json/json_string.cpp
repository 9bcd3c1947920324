/*
 * Writes text as a quoted JSON string, turns the raw inside of such a string back into UTF-8, and
 * compares keys by folded letters. Both conversions walk their input from the front and take whole
 * UTF-8 sequences through decodeUtf8, whose length of 0 marks a byte to replace on its own.
 * Decoding reports no errors: its escapes must be checked beforehand, as the JSON reader does when
 * it scans a string token.
 */
#include "json/json_string.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "util/text.hpp"

namespace vantori {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The value of the four hexadecimal digits of a \u escape.
char32_t hexValue(std::string_view four) {
    std::uint32_t value = 0;
    std::from_chars(four.data(), four.data() + four.size(), value, 16);
    return value;
}

// Expects a code point that is not a surrogate; decodeJsonString replaces those first. The lead
// byte holds the top bits and each later byte six more: U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";  // U+212A, folds onto k
constexpr std::string_view kLongS = "\xC5\xBF";           // U+017F, folds onto s

// The folded ASCII letter at the start of `text` and how many bytes it
// takes; the byte itself, lower-cased when it is an ASCII letter, otherwise.
char foldedAt(std::string_view text, std::size_t* length) noexcept {
    if (text.starts_with(kKelvinSign)) {
        *length = kKelvinSign.size();
        return 'k';
    }
    if (text.starts_with(kLongS)) {
        *length = kLongS.size();
        return 's';
    }
    *length = 1;
    // front() needs a non-empty text, which the loop in equalsIgnoringCase ensures.
    const char c = text.front();
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    const auto appendUnicodeEscape = [&](char32_t code) { appendHexEscape(out, "\\u", code, 4); };
    out += '"';
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.front());
        if (byte >= 0x80) {
            char32_t code = 0;
            const std::size_t length = decodeUtf8(text, &code);
            if (length == 0) {
                out += "\\ufffd";
                text.remove_prefix(1);
            } else {
                // Older JavaScript engines take these two as line ends inside a string literal,
                // though JSON allows them raw.
                if (code == 0x2028 || code == 0x2029) {
                    appendUnicodeEscape(code);
                } else {
                    out.append(text.data(), length);
                }
                text.remove_prefix(length);
            }
            continue;
        }
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '<':
            case '>':
            case '&':
                appendUnicodeEscape(byte);
                break;
            default:
                if (byte < 0x20) {
                    appendUnicodeEscape(byte);
                } else {
                    out += static_cast<char>(byte);
                }
        }
        text.remove_prefix(1);
    }
    out += '"';
}

void decodeJsonString(std::string_view raw, std::string& out) {
    // A first estimate, not a limit: escapes shrink, but an invalid byte grows from one byte to
    // three.
    out.reserve(out.size() + raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const char c = raw[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            char32_t code = 0;
            const std::size_t length = decodeUtf8(raw.substr(i), &code);
            out.append(length == 0 ? kReplacement : raw.substr(i, length));
            // Steps at least one byte, or an invalid byte would loop forever.
            i += std::max<std::size_t>(length, 1);
        } else if (c != '\\') {
            out += c;
            ++i;
        } else if (raw[i + 1] != 'u') {
            static constexpr std::string_view kEscapes = "\"\"\\\\//b\bf\fn\nr\rt\t";
            // The table holds pairs, the escape letter and then its result, so the first match is
            // the letter: 'n' is found at 10 and the line feed is at 11.
            out += kEscapes[kEscapes.find(raw[i + 1]) + 1];
            i += 2;
        } else {
            char32_t code = hexValue(raw.substr(i + 2, 4));
            i += 6;
            if (code >= 0xD800 && code <= 0xDBFF) {
                const char32_t low = raw.substr(i, 2) == "\\u" ? hexValue(raw.substr(i + 2, 4)) : 0;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                } else {
                    code = 0xFFFD;
                }
            } else if (code >= 0xDC00 && code <= 0xDFFF) {
                code = 0xFFFD;
            }
            appendUtf8(out, code);
        }
    }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    while (!a.empty() && !b.empty()) {
        std::size_t lengthA = 0;
        std::size_t lengthB = 0;
        // The two lengths can differ, as when a one-byte k meets the three-byte Kelvin sign, so
        // each side advances by its own.
        if (foldedAt(a, &lengthA) != foldedAt(b, &lengthB)) {
            return false;
        }
        a.remove_prefix(lengthA);
        b.remove_prefix(lengthB);
    }
    // One side left over means that it only began with the other.
    return a.empty() && b.empty();
}

}  // namespace vantori
