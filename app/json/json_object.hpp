#pragma once

// Decoding one JSON document whose top level is an object into a fixed set
// of fields: the rules shared by the configuration file and the upload
// API's answer.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "util/result.hpp"

namespace vantori {

struct jsonField {
    // The key as written in lower case ASCII, e.g. "customer_id".
    std::string_view Key;
    // Where the value goes: a JSON string into a std::string, a whole number
    // within the signed 64-bit range into a std::int64_t.
    std::variant<std::string*, std::int64_t*> Target;
};

// The whole document's syntax is checked (strict JSON: no byte-order mark,
// comments, trailing commas or trailing data; a raw NUL byte is an invalid
// character wherever it stands; arrays and objects nested at most 10000
// deep, the top level being the first), and a syntax error anywhere is
// reported before any type mismatch. The members of the top-level object
// are taken in document order:
// - a key matches a field exactly, otherwise without regard to letter case;
//   keys that match no field are skipped whatever their value;
// - when a field is set more than once the last value wins; null leaves it;
// - strings decode their escapes; invalid UTF-8 bytes and unpaired
//   surrogate escapes become U+FFFD. Only the keys of the top-level object
//   and the strings that fields take are decoded, straight into the key or
//   the field: no other copy of the text is made;
// - a value of the wrong kind is an error, the first one in document order.
// A top-level null fills nothing; any other non-object top level is an
// error. The error describes the problem and where it is (line and column,
// or the key and the expected kind). Fields may be partly filled on error.
Result<void> decodeJsonObject(std::string_view text, std::span<const jsonField> fields);

}  // namespace vantori
