/*
 * Turns arbitrary bytes into one quoted, printable line. quoteText walks the text from the front:
 * ASCII is handled byte by byte, and anything from 0x80 up goes to decodeUtf8, whose return value
 * decides both how the piece is written and how far the walk advances. A length of 0 means the
 * lead byte has to be escaped on its own.
 */
#include "util/quote.hpp"

#include <fmt/format.h>

namespace vantori {

std::size_t decodeUtf8(std::string_view text, char32_t* codePoint) {
    if (text.empty()) {
        return 0;
    }
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // checks below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which fit in
    // one byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // The lead byte alone can't rule these out: E0 80 80 gives 0, below the minimum 0x800; ED A0
    // 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *codePoint = value;
    return length;
}

namespace {

// Characters that are valid but would be invisible or would reorder the
// surrounding text on a terminal: C1 controls, format and bidi controls,
// line and paragraph separators, the byte-order mark.
bool isHiddenCharacter(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB);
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
                        out += fmt::format("\\x{:02x}", c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            text.remove_prefix(1);
            continue;
        }
        char32_t codePoint = 0;
        const std::size_t length = decodeUtf8(text, &codePoint);
        if (length == 0) {
            out += fmt::format("\\x{:02x}", c);
            // Only one byte is dropped, so a valid character right after a broken sequence is
            // still recognised: E2 41 becomes \xe2 followed by A.
            text.remove_prefix(1);
        } else if (isHiddenCharacter(codePoint)) {
            // Four digits are enough, as the highest character counted as hidden is 0xFFFB.
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(codePoint));
            text.remove_prefix(length);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    out += '"';
    return out;
}

}  // namespace vantori
