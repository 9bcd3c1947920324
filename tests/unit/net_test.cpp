#include <gtest/gtest.h>

#include <map>

#include "net/http_client.hpp"
#include "net/http_rules.hpp"

namespace vantori {
namespace {

using std::chrono::milliseconds;

TEST(RedirectAfter, MethodAndBody) {
    struct Case {
        long status;
        std::string method;
        std::optional<std::string> next;  // nothing: not followed
        bool keepBody;
    };
    const Case cases[] = {
        {301, "POST", "GET", false}, {302, "PUT", "GET", false},   {303, "POST", "GET", false},
        {303, "GET", "GET", false},  {302, "HEAD", "HEAD", false}, {301, "DELETE", "GET", false},
        {307, "PUT", "PUT", true},   {308, "POST", "POST", true},  {307, "HEAD", "HEAD", true},
        {200, "POST", {}, false},    {300, "GET", {}, false},      {304, "GET", {}, false},
        {305, "GET", {}, false},     {306, "GET", {}, false},      {309, "PUT", {}, false},
        {404, "GET", {}, false},
    };
    for (const auto& c : cases) {
        const auto step = redirectAfter(c.status, c.method, true);
        ASSERT_EQ(step.has_value(), c.next.has_value()) << c.status << " " << c.method;
        if (step) {
            EXPECT_EQ(step->Method, *c.next) << c.status << " " << c.method;
            EXPECT_EQ(step->KeepBody, c.keepBody) << c.status << " " << c.method;
        }
        // Without following with a GET, only the redirects that keep the
        // method and body are followed.
        const auto kept = redirectAfter(c.status, c.method, false);
        EXPECT_EQ(kept.has_value(), c.keepBody) << c.status << " " << c.method;
        if (kept) {
            EXPECT_EQ(kept->Method, c.method);
        }
    }
}

TEST(DescribeURL, LeavesOutQueryFragmentAndUserInformation) {
    struct Case {
        std::string url;
        std::string shown;
    };
    const Case cases[] = {
        {"https://bucket.s3.example/key.axf?X-Amz-Signature=abc&X-Amz-Credential=k",
         "https://bucket.s3.example/key.axf"},
        {"https://127.0.0.1:18443/upload", "https://127.0.0.1:18443/upload"},
        {"https://h/p#frag?x", "https://h/p"},
        {"https://user:secret@h:8443/a/b?q", "https://h:8443/a/b"},
        {"https://h?q=1", "https://h"},
        {"https://h#f", "https://h"},
        {"http://[::1]:8080/x?y", "http://[::1]:8080/x"},
        {"https://h/a@b/c?d@e", "https://h/a@b/c"},
        {"file:///etc/passwd?x", "file:///etc/passwd"},
        {"/relative/path?sig=1", "/relative/path"},
        {"not a url?secret", "not a url"},
        {"no query", "no query"},
        {"?only", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeURL(c.url), c.shown) << c.url;
    }
}

TEST(ScrubURLs, RemovesQueriesAndUserInformation) {
    struct Case {
        std::string text;
        std::string stripped;
    };
    const Case cases[] = {
        {"Could not resolve host: bucket.example", "Could not resolve host: bucket.example"},
        {"Unsupported proxy 'http://p/x?token=1', try again",
         "Unsupported proxy 'http://p/x', try again"},
        {"URL \"https://h/a?b=1&c=2\" and https://g/?x", "URL \"https://h/a\" and https://g/"},
        {"ends with a query /p?x=1", "ends with a query /p"},
        {"a question? no", "a question no"},
        {"? leading and spaced ? marks", "? leading and spaced ? marks"},
        {"Unsupported proxy scheme for 'ftp://user:pw@127.0.0.1:1/'",
         "Unsupported proxy scheme for 'ftp://127.0.0.1:1/'"},
        {"Unsupported proxy syntax in 'http://u:p@w@[zz:1'",
         "Unsupported proxy syntax in 'http://[zz:1'"},
        {"https://h/a@b and http://u@h?x=@", "https://h/a@b and http://h"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scrubURLs(c.text), c.stripped) << c.text;
    }
}

TEST(ReduceURLs, KeepsSchemeHostAndPathOfEveryURL) {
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
        EXPECT_EQ(reduceURLs(c.text), c.reduced) << c.text;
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
        {"caf\xc3\xa9 \\x1b \x80\x9b", "caf\xc3\xa9 \\x1b \x80\x9b"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeControls(c.text), c.shown) << c.text;
    }
    EXPECT_EQ(quotableBody("<a href=\"https://u:p@h/p?sig=1\">\x1b]0;title\x07</a>\n"),
              "<a href=\"https://h/p\">\\x1b]0;title\\x07</a>\n");
}

TEST(HideProxyUserInformation, WholeOrCutShort) {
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
        EXPECT_EQ(hideProxyUserInformation(c.text, c.proxy), c.shown) << c.text;
    }
}

TEST(ProxyFor, UpperCaseFirstAndPerScheme) {
    using vars = std::map<std::string, std::string>;
    struct Case {
        vars env;
        std::string scheme;
        std::string proxy;
    };
    const Case cases[] = {
        {{{"HTTPS_PROXY", "up:1"}, {"https_proxy", "low:1"}}, "https", "up:1"},
        {{{"https_proxy", "low:1"}}, "https", "low:1"},
        {{{"HTTPS_PROXY", ""}, {"https_proxy", "low:1"}}, "https", "low:1"},
        {{{"HTTP_PROXY", "plain:1"}}, "https", ""},
        {{{"HTTPS_PROXY", "tls:1"}}, "http", ""},
        {{{"HTTP_PROXY", "up:2"}, {"http_proxy", "low:2"}}, "http", "up:2"},
        {{{"http_proxy", "low:2"}}, "http", "low:2"},
        {{{"ALL_PROXY", "all:3"}, {"all_proxy", "all:3"}}, "https", ""},
        {{}, "https", ""},
    };
    for (const auto& c : cases) {
        const envLookup env = [&](const char* name) {
            const auto it = c.env.find(name);
            return it == c.env.end() ? std::string() : it->second;
        };
        EXPECT_EQ(proxyFor(c.scheme, env), c.proxy) << c.scheme;
    }

    const envLookup both = [](const char* name) {
        return std::string(name) == "NO_PROXY" ? "upper.example" : "lower.example";
    };
    const envLookup lowerOnly = [](const char* name) {
        return std::string(name) == "no_proxy" ? "lower.example" : "";
    };
    EXPECT_EQ(noProxyHosts(both), "upper.example");
    EXPECT_EQ(noProxyHosts(lowerOnly), "lower.example");
}

TEST(TimeLeft, OfTheWholeChain) {
    struct Case {
        milliseconds limit;
        milliseconds elapsed;
        std::optional<milliseconds> left;
    };
    const Case cases[] = {
        {milliseconds(0), milliseconds(5000), std::nullopt},
        {milliseconds(-1000), milliseconds(0), std::nullopt},
        {milliseconds(5000), milliseconds(0), milliseconds(5000)},
        {milliseconds(5000), milliseconds(4999), milliseconds(1)},
        {milliseconds(5000), milliseconds(5000), milliseconds(0)},
        {milliseconds(5000), milliseconds(9000), milliseconds(0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(timeLeft(c.limit, c.elapsed), c.left)
            << c.limit.count() << " " << c.elapsed.count();
    }
}

TEST(FormatLimit, SecondsWithFraction) {
    EXPECT_EQ(formatLimit(milliseconds(60000)), "60s");
    EXPECT_EQ(formatLimit(milliseconds(1500)), "1.5s");
    EXPECT_EQ(formatLimit(milliseconds(250)), "0.25s");
    EXPECT_EQ(formatLimit(milliseconds(10001)), "10.001s");
}

// Requests refused before anything is sent; no network is needed.
TEST(HttpClientSend, RefusesWithoutNetwork) {
    struct Case {
        std::string method;
        std::string url;
        std::string error;
    };
    const Case cases[] = {
        {"PUT", "file:///etc/passwd?sig=secret",
         "PUT \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
        {"GET", "ftp://127.0.0.1/x?sig=secret",
         "GET \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
        {"POST", "https://exa mple.invalid/x?sig=secret",
         "POST \"https://exa mple.invalid/x\": invalid URL: Bad hostname"},
        {"BAD METHOD", "https://127.0.0.1/x?sig=secret", "invalid method \"BAD METHOD\""},
    };
    HttpClient client = makeUploadClient(std::chrono::seconds(5));
    for (const auto& c : cases) {
        const auto result = client.send(httpRequest{c.method, c.url, {}, "body"});
        ASSERT_FALSE(result) << c.url;
        EXPECT_EQ(result.error().message(), c.error);
    }

    const auto injected = client.send(
        httpRequest{"PUT", "https://127.0.0.1/x?sig=secret", {{"X-A", "1\r\nX-B: 2"}}, ""});
    ASSERT_FALSE(injected);
    EXPECT_EQ(injected.error().message(),
              "PUT \"https://127.0.0.1/x\": invalid header field \"X-A\"");
}

// Time limits of any size: those too long to count count as none.
TEST(HttpClientSend, TakesAnyTimeLimit) {
    const std::int64_t limits[] = {INT64_MAX, INT64_MIN, 9'223'372'037, -1, 0};
    for (const std::int64_t limit : limits) {
        HttpClient api = makeApiClient(nullptr, limit);
        HttpClient upload = makeUploadClient(std::chrono::seconds(limit));
        for (HttpClient* client : {&api, &upload}) {
            const auto result = client->send(httpRequest{"PUT", "file:///x", {}, ""});
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(),
                      "PUT \"file:///x\": unsupported protocol scheme \"file\"");
        }
    }
}

TEST(CheckURL, ParsesWithoutShowingTheQuery) {
    EXPECT_TRUE(checkURL("https://bucket.s3.example/key?X-Amz-Signature=abc"));
    const auto bad = checkURL("https://exa mple/key?X-Amz-Signature=abc");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "invalid URL \"https://exa mple/key\": Bad hostname");
}

}  // namespace
}  // namespace vantori
