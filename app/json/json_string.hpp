#pragma once

// One JSON string, both ways: written into a document, and decoded from
// one; and how the JSON reader compares keys.

#include <string>
#include <string_view>

namespace vantori {

// Appends `text` as a JSON string: escaped so that the document is valid
// UTF-8 and safe to embed in HTML ('<', '>', '&', U+2028 and U+2029 as \u
// escapes; every byte that does not start valid UTF-8 as \ufffd).
void appendJsonString(std::string& out, std::string_view text);

// Appends the text of a well-formed string, given without its quotes, to
// `out`: escapes decoded, invalid UTF-8 bytes and unpaired surrogate
// escapes as U+FFFD.
void decodeJsonString(std::string_view raw, std::string& out);

// Whether two texts are equal when letter case is ignored as Unicode simple
// case folding does it for the letters that fold onto ASCII ones: A to Z,
// and the two non-ASCII letters that fold onto them, the Kelvin sign
// (U+212A, k) and the long s (U+017F, s). Every other byte compares as it
// is.
bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept;

}  // namespace vantori
