#pragma once

// Small text helpers that several modules share.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantori {

constexpr bool isDecimalDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Whether two texts are equal when letter case is ignored as Unicode simple
// case folding does it for the letters that fold onto ASCII ones: A to Z,
// and the two non-ASCII letters that fold onto them, the Kelvin sign
// (U+212A, k) and the long s (U+017F, s). Every other byte compares as it
// is.
bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept;

// The Unicode White_Space characters in UTF-8.
extern const std::span<const std::string_view> kUnicodeWhiteSpace;
// Space, tab, carriage return and line feed: the white space around an HTTP
// header's value and at the end of a line.
extern const std::span<const std::string_view> kLineWhiteSpace;

// `text` without the `spaces` at its start and its end.
std::string_view trimmed(std::string_view text,
                         std::span<const std::string_view> spaces = kUnicodeWhiteSpace) noexcept;

// `first` unless it is empty, else `second`: the precedence of settings,
// where an empty value counts as not given.
inline const std::string& firstNonEmpty(const std::string& first,
                                        const std::string& second) noexcept {
    return first.empty() ? second : first;
}

// Base64 text, white space skipped, decoded until at least `limit` bytes
// are out (two more at most), an "=" or the end of the text; nothing when
// it holds any other character.
std::optional<std::string> decodeBase64(std::string_view text, std::size_t limit = SIZE_MAX);

}  // namespace vantori
