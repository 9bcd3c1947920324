#pragma once

// Small text helpers that several modules share.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vantori {

constexpr bool isDecimalDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

constexpr bool isHexDigit(char c) noexcept {
    return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline constexpr char kHexDigits[] = "0123456789abcdef";

// `prefix`, then `value` in `digits` lower-case hexadecimal digits: "\x1b",
// "\u2028".
void appendHexEscape(std::string& out, std::string_view prefix, char32_t value, int digits);

// `text` with A to Z in lower case; every other byte as it is.
std::string lowerAscii(std::string_view text);

// Length of the valid UTF-8 sequence at the start of text, or 0 when the
// first byte does not start one (stray continuation byte, truncated or
// over-long sequence, encoded surrogate, beyond U+10FFFF). Writes the code
// point to *codePoint on success.
std::size_t decodeUtf8(std::string_view text, char32_t* codePoint);

// The Unicode White_Space characters in UTF-8.
extern const std::span<const std::string_view> kUnicodeWhiteSpace;

// `text` without the `spaces` at its start and its end.
std::string_view trimmed(std::string_view text,
                         std::span<const std::string_view> spaces = kUnicodeWhiteSpace) noexcept;

}  // namespace vantori
