#pragma once

#include <string>
#include <string_view>

namespace vantori {

// The text in double quotes, with a backslash before '"' and '\', control
// characters as escapes (\n, \t, \x01, \u0085) and every byte that does not
// start valid UTF-8 as \xNN. The result is always valid UTF-8 on one line.
std::string quoteText(std::string_view text);

// Length of the valid UTF-8 sequence at the start of text, or 0 when the
// first byte does not start one (stray continuation byte, truncated or
// over-long sequence, encoded surrogate, beyond U+10FFFF). Writes the code
// point to *codePoint on success.
std::size_t decodeUtf8(std::string_view text, char32_t* codePoint);

}  // namespace vantori
