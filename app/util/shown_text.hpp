#pragma once

// Text from outside the tool (a server's answer, the network library's
// words, a file's contents) made safe to show in the log: no query or user
// information of a URL, no proxy password, nothing that steers the terminal
// that shows it.

#include <string>
#include <string_view>

namespace vantori {

// The text in double quotes, with a backslash before '"' and '\', control
// characters as escapes (\n, \t, \x01, \u0085) and every byte that does not
// start valid UTF-8 as \xNN. The result is always valid UTF-8 on one line.
std::string quoteText(std::string_view text);

// `text` with each C0 control character other than line feed and tab, DEL,
// and each byte of 0x80 to 0x9F outside valid UTF-8 written as a visible
// escape ("\x1b", "\x9b"), and each character that quoteText escapes as
// \uXXXX (C1 controls, bidirectional embeddings, overrides and isolates,
// invisible format characters) so too ("\u202e"): text from a server or the
// network library can neither steer the terminal that shows it nor reorder
// what it shows.
std::string escapeControls(std::string_view text);

// Outside text (a server's answer, the network library's words) with its
// secrets left out: every absolute URL in it reduced to its scheme, host and
// path (no user information, query or fragment; the user information ends
// at the last '@' before the path, even after a '?' or '#' that no '@'
// precedes, or at the URL's last '@' when what precedes the path is no host
// and port, as "user:pa" of "user:pa/ss@host"); the value of every
// X-Amz-Signature, X-Amz-Credential and X-Amz-Security-Token parameter
// wherever it stands ("name=value" or "name:value", any letter case)
// replaced by "(hidden)"; and, where it quotes the proxy value `proxy`,
// whole or cut short at the end of the text, that value's user information
// left out (all of it before its last '@', after any "scheme://"), however
// malformed the value is. A URL is found by its "://" (or ":\/\/", as JSON
// may escape it) after a scheme and ends at the first character that no URL
// in a text holds (white space, a control character, a quote mark, '<',
// '>', '\\', '^', '`', '{', '|', '}'); the JSON escapes "\/" and "\uXXXX"
// count as part of it. The rest of the text is unchanged: control
// characters are escaped with the message that shows it (escapeControls).
std::string shownText(std::string_view text, std::string_view proxy = {});

// A server's answer body as error texts quote it: shownText, then
// escapeControls.
std::string quotableBody(std::string_view body);

}  // namespace vantori
