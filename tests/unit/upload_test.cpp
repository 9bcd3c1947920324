#include "upload/upload.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "upload/wire.hpp"

namespace vantori {
namespace {

using namespace std::string_literals;

TEST(EncodeUploadRequest, MembersInOrderWithoutWhiteSpace) {
    const buildMetadata request{
        .CustomerID = 42,
        .ApplicationID = -7,
        .DeviceType = "sensor",
        .GitHash = "abc123",
        .Version = "1.2.3",
        .Branch = "main",
    };
    EXPECT_EQ(encodeUploadRequest(request),
              R"({"customer_id":42,"application_id":-7,"device_type":"sensor",)"
              R"("git_hash":"abc123","version_number":"1.2.3","branch":"main"})");

    buildMetadata noBranch = request;
    noBranch.Branch.clear();
    noBranch.CustomerID = std::numeric_limits<std::int64_t>::min();
    noBranch.ApplicationID = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(encodeUploadRequest(noBranch),
              R"({"customer_id":-9223372036854775808,"application_id":9223372036854775807,)"
              R"("device_type":"sensor","git_hash":"abc123","version_number":"1.2.3"})");
}

TEST(EncodeUploadRequest, EscapesTexts) {
    struct testCase {
        std::string text;
        std::string written;
    };
    const testCase cases[] = {
        {"plain / text", R"("plain / text")"},
        {"\"quoted\" \\ back", R"("\"quoted\" \\ back")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\x01\x1b\x1f"s + '\0', R"("\u0001\u001b\u001f\u0000")"},
        {"<a href=x&y>", R"("\u003ca href=x\u0026y\u003e")"},
        {"\x7f", "\"\x7f\""},
        {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
        // Each byte that starts no valid character, then the next afresh.
        {"a\x80z", R"("a\ufffdz")"},
        {"\xc3", R"("\ufffd")"},
        {"\xe2\x82z", R"("\ufffd\ufffdz")"},
        {"\xc0\xaf", R"("\ufffd\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"\xff\xc3\xa9", "\"\\ufffd\xc3\xa9\""},
    };
    for (const auto& c : cases) {
        buildMetadata request;
        request.DeviceType = c.text;
        const std::string document = encodeUploadRequest(request);
        const std::string prefix = R"({"customer_id":0,"application_id":0,"device_type":)";
        const std::string suffix = R"(,"git_hash":"","version_number":""})";
        EXPECT_EQ(document, prefix + c.written + suffix) << testing::PrintToString(c.text);
    }
}

TEST(DecodeUploadResponse, AcceptedAnswers) {
    struct testCase {
        std::string body;
        std::string url;
        std::string key;
    };
    const testCase cases[] = {
        {R"({"presigned_url":"https://s3/x?a=b","s3_key":"k"})", "https://s3/x?a=b", "k"},
        {" \t\r\n{\"presigned_url\":\"u\"}\n ", "u", ""},
        {R"({"PRESIGNED_URL":"u","S3_Key":"k"})", "u", "k"},
        {R"({"presigned_url":"first","presigned_url":"last"})", "last", ""},
        {R"({"presigned_url":"u","presigned_url":null})", "u", ""},
        {R"({"presigned_url":"a\u0026b\/c"})", "a&b/c", ""},
        {R"({"other":{"nested":[1,2,{"x":null}]},"presigned_url":"u"})", "u", ""},
        {"{\"presigned_url\":\"bad\xff\"}", "bad\xef\xbf\xbd", ""},
        {R"({"presigned_url":"\ud800x"})", "\xef\xbf\xbdx", ""},
        {"null", "", ""},
        {"{}", "", ""},
    };
    for (const auto& c : cases) {
        auto decoded = decodeUploadResponse(c.body);
        ASSERT_TRUE(decoded) << c.body << ": " << decoded.error().message();
        EXPECT_EQ(decoded->PresignedURL, c.url) << c.body;
        EXPECT_EQ(decoded->S3Key, c.key) << c.body;
    }
}

TEST(DecodeUploadResponse, RefusedAnswers) {
    const std::string cases[] = {
        "",
        "   ",
        "<html><body>Bad Gateway</body></html>",
        R"({"presigned_url":"u"} trailing)",
        R"({"presigned_url":"u"}{})",
        R"({"presigned_url":"u",})",
        R"({"s3_key":5,"presigned_url":"u"})",
        R"({"presigned_url":true})",
        R"({"Presigned_Url":["u"]})",
        R"("https://s3/x")",
        "[]",
        "42",
        "\xef\xbb\xbf{}",
        std::string(R"({"presigned_url":"u"})") + "\0x"s,
    };
    for (const auto& body : cases) {
        EXPECT_FALSE(decodeUploadResponse(body)) << body;
    }
}

TEST(WithoutTrailingSlashes, LeavesTheOrigin) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://upload.vantori.example", "https://upload.vantori.example"},
        {"https://upload.vantori.example/", "https://upload.vantori.example"},
        {"https://127.0.0.1:18443///", "https://127.0.0.1:18443"},
    };
    for (const auto& [base, trimmed] : cases) {
        EXPECT_EQ(std::string(withoutTrailingSlashes(base)) + "/upload", trimmed + "/upload");
    }
}

TEST(UploadTimeout, FiveTimesTheRequestTimeoutAtLeastFiveMinutes) {
    struct testCase {
        std::int64_t timeoutSeconds;
        std::int64_t limit;
    };
    const testCase cases[] = {
        {60, 300},
        {61, 305},
        {100, 500},
        {0, 300},
        {-5, 300},
        {std::numeric_limits<std::int64_t>::min(), 300},
        {std::numeric_limits<std::int64_t>::max(), 5 * 1'844'674'407LL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uploadTimeout(c.timeoutSeconds).count(), c.limit) << c.timeoutSeconds;
    }
}

// Time limits of any size: those too long to count count as none.
TEST(MakeClients, TakeAnyTimeLimit) {
    const std::int64_t limits[] = {INT64_MAX, INT64_MIN, 9'223'372'037, -1, 0};
    for (const std::int64_t limit : limits) {
        HttpClient api = makeApiClient(nullptr, limit);
        HttpClient upload = makeUploadClient(std::chrono::seconds(limit));
        for (HttpClient* client : {&api, &upload}) {
            const auto result = client->putBytes("file:///x", "");
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(),
                      "PUT \"file:///x\": unsupported protocol scheme \"file\"");
        }
    }
}

}  // namespace
}  // namespace vantori
