#pragma once

// Text from outside the tool (a server's answer, a Location, the network
// library's words, a proxy setting, a file's contents) made safe to show in
// the log: no query or user information of a URL, no proxy password,
// nothing that steers the terminal that shows it.

#include <string>
#include <string_view>

namespace vantori {

// The text in double quotes, with a backslash before '"' and '\', control
// characters as escapes (\n, \t, \x01, \u0085) and every byte that does not
// start valid UTF-8 as \xNN. The result is always valid UTF-8 on one line.
std::string quoteText(std::string_view text);

// `text` with each C0 control character other than line feed and tab, and
// DEL, written as a visible escape ("\x1b"), so that text from a server or
// the network library cannot steer the terminal that shows it.
std::string escapeControls(std::string_view text);

// A server's answer body as error texts quote it: reduceURLs, then
// escapeControls.
std::string quotableBody(std::string_view body);

// "scheme://host[:port]/path" of a URL: no user information, query or
// fragment. Text that is not a URL is cut at its first '?' or '#'.
std::string describeURL(std::string_view url);

// `text` with the queries and user information of the URLs in it removed:
// from each '?' that follows a non-blank character up to the next blank,
// quote or end, and "user:password@" after each "://". Makes a library's
// message safe to show when it may quote a URL or a proxy.
std::string scrubURLs(std::string_view text);

// `text` with every absolute URL in it reduced to its scheme, host and path,
// as describeURL() shows one: no user information, query or fragment. A URL
// is found by its "://" (or ":\/\/", as JSON may escape it) after a scheme and
// ends at the first character that no URL holds (white space, a control
// character, '"', '<', '>', '\\', '^', '`', '{', '|', '}'); the JSON escapes
// "\/" and "\uXXXX" count as part of it. The rest of `text` is unchanged.
std::string reduceURLs(std::string_view text);

// `text` where it quotes the proxy value `proxy`, whole or cut short at the
// end of `text`, with the value's user information left out: all of it
// before its last '@', after any "scheme://". Makes a library's message
// safe to show however malformed the value is.
std::string hideProxyUserInformation(std::string_view text, std::string_view proxy);

// "http://proxy:3128" of "http://user:secret@proxy:3128/", or of
// "user:secret@proxy:3128": no user information, path or query.
std::string describeProxy(std::string_view proxy);

}  // namespace vantori
