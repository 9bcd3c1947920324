#pragma once

// What certificate or key input without any PEM block probably is: the
// usual ways a PEM file gets mangled on its way into a CI secret.

#include <string>
#include <string_view>

namespace vantori {

enum class pemRole { Certificate, Key };

// A sentence saying what `text` looks like and what to do, for input in
// which no PEM block was found; empty when it looks like none of these:
// - PEM text whose line breaks are the two characters \n (or \r\n);
// - a PEM file encoded in base64;
// - the base64 content of a PEM block without its BEGIN and END lines;
// - DER, the binary form (cut short too: an environment variable ends at
//   the first NUL byte).
// It never quotes the input.
std::string mangledPemHint(std::string_view text, pemRole input);

}  // namespace vantori
