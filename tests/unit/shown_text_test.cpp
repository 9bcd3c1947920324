#include "util/shown_text.hpp"

#include <gtest/gtest.h>

namespace vantori {
namespace {

TEST(QuoteText, Escapes) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain 60", R"("plain 60")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir", R"("C:\\dir")"},
        {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
        {"\a\b\f\v", R"("\a\b\f\v")"},
        {std::string("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
        {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // valid UTF-8 stays
        {"\xff\xfe", R"("\xff\xfe")"},                                 // invalid bytes
        {"\xc3", R"("\xc3")"},                                         // truncated sequence
        {"\xc0\xaf", R"("\xc0\xaf")"},                                 // over-long
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                         // encoded surrogate
        {"\xc2\x85", R"("\u0085")"},                                   // C1 control
        {"\xe2\x80\xae", R"("\u202e")"},                               // bidi override
        {"\xc2\x9b", R"("\u009b")"},                                   // C1 CSI
        {"\x9b[2J", R"("\x9b[2J")"},                                   // raw C1 CSI byte
        {"\xe2\x80\xaa", R"("\u202a")"},                               // bidi embedding
        {"\xe2\x81\xa6x\xe2\x81\xa9", R"("\u2066x\u2069")"},           // bidi isolate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoteText(c.text), c.quoted) << c.text;
    }
}

}  // namespace
TEST(ShownText, LeavesOutQueriesAndUserInformationOfTheNetworkLibrarysURLs) {
    struct Case {
        std::string text;
        std::string stripped;
    };
    const Case cases[] = {
        {"Could not resolve host: bucket.example", "Could not resolve host: bucket.example"},
        {"Unsupported proxy 'http://p/x?token=1', try again",
         "Unsupported proxy 'http://p/x', try again"},
        {"URL \"https://h/a?b=1&c=2\" and https://g/?x", "URL \"https://h/a\" and https://g/"},
        // Not URLs: unchanged, as in a server's answer.
        {"ends with a query /p?x=1", "ends with a query /p?x=1"},
        {"a question? no", "a question? no"},
        {"? leading and spaced ? marks", "? leading and spaced ? marks"},
        {"Unsupported proxy scheme for 'ftp://user:pw@127.0.0.1:1/'",
         "Unsupported proxy scheme for 'ftp://127.0.0.1:1/'"},
        {"Unsupported proxy syntax in 'http://u:p@w@[zz:1'",
         "Unsupported proxy syntax in 'http://[zz:1'"},
        {"https://h/a@b and http://u@h?x=@", "https://h/a@b and http://h"},
        // User information with '?' or '#' in it: up to the last '@' before
        // the path.
        {"see https://user:pa?ss@host/p?q", "see https://host/p"},
        {"'http://ci-bot:Pa55#word@proxy.corp:3128'", "'http://proxy.corp:3128'"},
        {"http://u:a?b#c@d@h:1?e@f", "http://h:1"},
        // ... or '/': a port that is no number shows it.
        {"see https://user:pa/s?s@host/p?q and more", "see https://host/p and more"},
        {"https://h:8443/a@b https://[::1]/c@d https://u:p@h:1/e@f",
         "https://h:8443/a@b https://[::1]/c@d https://h:1/e@f"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shownText(c.text), c.stripped) << c.text;
    }
}

TEST(ShownText, KeepsSchemeHostAndPathOfEveryURL) {
    struct Case {
        std::string text;
        std::string reduced;
    };
    const Case cases[] = {
        {R"({"presigned_url":"https://s3.example/b/k.axf?X-Amz-Signature=abc&X-Amz-Credential=x",)"
         R"("s3_key":"k"})",
         R"({"presigned_url":"https://s3.example/b/k.axf","s3_key":"k"})"},
        // JSON's escaped slashes and \u escapes inside the URL.
        {R"({"u":"https:\/\/h\/b\/k?X-Amz-Algorithm=A\u0026X-Amz-Signature=s"})",
         R"({"u":"https:\/\/h\/b\/k"})"},
        {R"(see \"https://h/p?s=1\" there)", R"(see \"https://h/p\" there)"},
        {"<Location>https://h/b/k?a=1&amp;b=2</Location>", "<Location>https://h/b/k</Location>"},
        {"go to http://user:pw@h:8080/x?y for details", "go to http://h:8080/x for details"},
        {"ftp://u@h/p", "ftp://h/p"},
        {"HTTPS://H/P?Q", "HTTPS://H/P"},
        {"https://h?x=1", "https://h"},
        {"https://h/p#frag and more", "https://h/p and more"},
        {"http://[::1]:80/p?q\nnext line", "http://[::1]:80/p\nnext line"},
        {"https://h/a@b?c@d", "https://h/a@b"},
        {"two: a://x/1?s b://y/2?t", "two: a://x/1 b://y/2"},
        {"ends in a query https://h/p?", "ends in a query https://h/p"},
        {"\x1b[31mhttps://h/p?s\x1b[0m", "\x1b[31mhttps://h/p\x1b[0m"},
        // No URL: unchanged, questions and ampersands included.
        {"What? Really? a=b&c /rel?q=1 mailto:x@y?s=1 x:/y?z",
         "What? Really? a=b&c /rel?q=1 "
         "mailto:x@y?s=1 x:/y?z"},
        {"x3://h/p?q", "x3://h/p"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shownText(c.text), c.reduced) << c.text;
    }
}

TEST(EscapeControls, ControlCharactersBecomeVisible) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"\x1b[2J\x1b[31mred\x1b[0m", "\\x1b[2J\\x1b[31mred\\x1b[0m"},
        {"line\r\nnext\tcolumn", "line\\x0d\nnext\tcolumn"},
        {"\0\x01\x07\x08\x1f\x7f"s, "\\x00\\x01\\x07\\x08\\x1f\\x7f"},
        {"caf\xc3\xa9 \\x1b \xff", "caf\xc3\xa9 \\x1b \xff"},
        // C1 controls, as characters and as bytes outside valid UTF-8.
        {"\xc2\x9b"
         "2J\xc2\x85\xc2\x80",
         "\\u009b2J\\u0085\\u0080"},
        {"\x9b"
         "31m \x80\x9f",
         "\\x9b31m \\x80\\x9f"},
        {"\xc3\x9b \xc2\xa0", "\xc3\x9b \xc2\xa0"},  // U+00DB, U+00A0: not controls
        // Bidirectional embeddings, overrides and isolates.
        {"a\xe2\x80\xae"
         "b\xe2\x80\xac",
         "a\\u202eb\\u202c"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xad", "\\u202a\\u202b\\u202d"},
        {"\xe2\x81\xa6x\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066x\\u2067\\u2068\\u2069"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeControls(c.text), c.shown) << c.text;
    }
    EXPECT_EQ(quotableBody("<a href=\"https://u:p@h/p?sig=1\">\x1b]0;title\x07</a>\n"),
              "<a href=\"https://h/p\">\\x1b]0;title\\x07</a>\n");
}

TEST(ShownText, HidesSigningParametersWhereverTheyAppear) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        // A query without a URL, as a canonical request or a log quotes it.
        {"X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIA%2F20261216%2Fus-east-1%2Fs3"
         "&X-Amz-Date=20261216T101500Z&X-Amz-Expires=900&X-Amz-SignedHeaders=host"
         "&X-Amz-Signature=5ec7e75ec7e7",
         "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=(hidden)"
         "&X-Amz-Date=20261216T101500Z&X-Amz-Expires=900&X-Amz-SignedHeaders=host"
         "&X-Amz-Signature=(hidden)"},
        // XML escapes the ampersands; header lines use a colon.
        {"<CanonicalRequest>PUT\n/b/k\nX-Amz-Credential=k%2Fs&amp;X-Amz-Security-Token=t0k"
         "&amp;x-amz-signature=abc\nhost:h\nx-amz-security-token:FQoG+/t0k=\n</CanonicalRequest>",
         "<CanonicalRequest>PUT\n/b/k\nX-Amz-Credential=(hidden)&amp;X-Amz-Security-Token=(hidden)"
         "&amp;x-amz-signature=(hidden)\nhost:h\nx-amz-security-token:(hidden)\n"
         "</CanonicalRequest>"},
        {R"({"X-Amz-Signature=s1g", 'x-amz-credential=c' X-AMZ-SIGNATURE=S})",
         R"x({"X-Amz-Signature=(hidden)", 'x-amz-credential=(hidden)' X-AMZ-SIGNATURE=(hidden)})x"},
        // Nothing to hide.
        {"X-Amz-Signature= X-Amz-Date=20261216T101500Z X-Amz-SignatureVersion=4",
         "X-Amz-Signature= X-Amz-Date=20261216T101500Z X-Amz-SignatureVersion=4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shownText(c.text), c.shown) << c.text;
    }
}

TEST(ShownText, HidesProxyUserInformationWholeOrCutShort) {
    struct Case {
        std::string text;
        std::string proxy;
        std::string shown;
    };
    const Case cases[] = {
        {"Unsupported proxy syntax in 'alice:s3cret@[::1'", "alice:s3cret@[::1",
         "Unsupported proxy syntax in '[::1'"},
        {"Unsupported proxy syntax in 'http://a:b@c@[::1'", "http://a:b@c@[::1",
         "Unsupported proxy syntax in 'http://[::1'"},
        {"bad ' alice:s3cret@h ' twice ' alice:s3cret@h '", " alice:s3cret@h ",
         "bad 'h ' twice 'h '"},
        // Cut short by the library's message size: in the user information,
        // then in the host.
        {"Unsupported proxy syntax in 'http://alice:s3c", "http://alice:s3cret@[::1",
         "Unsupported proxy syntax in 'http://"},
        {"Unsupported proxy syntax in 'alice:s3cret@[::", "alice:s3cret@[::1",
         "Unsupported proxy syntax in '[::"},
        // Nothing to hide.
        {"Could not resolve proxy: h", "alice:s3cret@h", "Could not resolve proxy: h"},
        {"Unsupported proxy syntax in '[::1'", "[::1", "Unsupported proxy syntax in '[::1'"},
        {"Unsupported proxy syntax in '@h'", "@h", "Unsupported proxy syntax in '@h'"},
        {"Could not resolve proxy: h", "", "Could not resolve proxy: h"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shownText(c.text, c.proxy), c.shown) << c.text;
    }
}

}  // namespace vantori
