/*
 * Byte-level text helpers that work without a locale: trimming by a list of byte sequences, strict
 * UTF-8 decoding, fixed-width hex escapes and ASCII lowercasing. They keep no state between calls.
 */
#include "util/text.hpp"

#include <algorithm>

namespace vantori {

namespace {

// White space as UTF-8 byte sequences, so that trimming can compare bytes without decoding.
constexpr std::string_view kUnicodeWhiteSpaceList[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

}  // namespace

const std::span<const std::string_view> kUnicodeWhiteSpace = kUnicodeWhiteSpaceList;

// The result is a view into the caller's text, which must outlive it. No entry of spaces may be
// empty: it would match on every pass and the loop would never end.
std::string_view trimmed(std::string_view text, std::span<const std::string_view> spaces) noexcept {
    // Passes repeat until one removes nothing, since removing one entry can expose another already
    // tried: with tab listed before space, space-tab-x loses the space first and the tab in the
    // next pass.
    for (bool trimming = true; trimming;) {
        trimming = false;
        for (const std::string_view space : spaces) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                trimming = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                trimming = true;
            }
        }
    }
    return text;
}

std::size_t decodeUtf8(std::string_view text, char32_t* codePoint) {
    if (text.empty()) {
        return 0;
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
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
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Rejects what well-formed bytes can still encode: over-long forms (F0 80 80 80 gives 0, below
    // 0x10000), values past the Unicode range, and surrogates.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *codePoint = value;
    return length;
}

void appendHexEscape(std::string& out, std::string_view prefix, char32_t value, int digits) {
    out += prefix;
    // Takes four bits at a time, highest first: 0x9B with two digits uses shifts 4 and 0, giving 9
    // then B. Zeros pad small values; bits above the requested digits are dropped.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out += kHexDigits[(value >> shift) & 0xF];
    }
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        // Bytes outside A to Z stay as they are, so UTF-8 sequences survive and the length doesn't
        // change.
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

}  // namespace vantori
