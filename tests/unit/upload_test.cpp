#include "upload/upload.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "upload/storage_error.hpp"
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

// S3's answer to a presigned PUT whose signature does not match: an
// <Error> element with Code, Message, RequestId and HostId, and the details
// that S3 adds for SignatureDoesNotMatch, as the Amazon S3 API Reference
// ("Error responses") describes the document. The values are made up.
constexpr std::string_view kSignatureDoesNotMatch =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Error><Code>SignatureDoesNotMatch</Code><Message>The request signature we calculated does "
    "not match the signature you provided. Check your key and signing method.</Message>"
    "<AWSAccessKeyId>AKIAVANTORI</AWSAccessKeyId><StringToSign>AWS4-HMAC-SHA256\n"
    "20261216T101500Z\n20261216/us-east-1/s3/aws4_request\n9e1d</StringToSign>"
    "<SignatureProvided>5ec7e75ec7e7</SignatureProvided><StringToSignBytes>41 57 53"
    "</StringToSignBytes><CanonicalRequest>PUT\n/vantori-firmware/k.axf\n"
    "X-Amz-Algorithm=AWS4-HMAC-SHA256&amp;X-Amz-Credential=AKIAVANTORI%2F20261216&amp;"
    "X-Amz-Signature=5ec7e75ec7e7\nhost:s3.example\n\nhost\nUNSIGNED-PAYLOAD"
    "</CanonicalRequest><CanonicalRequestBytes>50 55 54</CanonicalRequestBytes>"
    "<RequestId>4442587FB7D0A2F9</RequestId><HostId>eW91IGZvdW5kIGl0</HostId></Error>";

TEST(StorageErrorText, QuotesAnErrorDocumentByItsCodeMessageAndIDs) {
    struct Case {
        std::string body;
        std::string shown;
    };
    const std::string leftOut =
        "(an XML error document that is not a flat list of elements, "
        "left out: it can repeat the signed request)";
    const Case cases[] = {
        {std::string(kSignatureDoesNotMatch),
         "<Error><Code>SignatureDoesNotMatch</Code><Message>The request signature we calculated "
         "does not match the signature you provided. Check your key and signing method."
         "</Message><RequestId>4442587FB7D0A2F9</RequestId><HostId>eW91IGZvdW5kIGl0</HostId>"
         "</Error> (left out: AWSAccessKeyId, StringToSign, SignatureProvided, "
         "StringToSignBytes, CanonicalRequest, CanonicalRequestBytes, which can repeat the "
         "signed request)"},
        // Nothing to leave out: the document as any answer, made safe to
        // show.
        {"<?xml version=\"1.0\"?>\n<Error>\n  <Code>NoSuchBucket</Code>\n  <Message>a &amp; "
         "b\x1b[2J https://h/p?X-Amz-Signature=s</Message>\n</Error>\n",
         "<?xml version=\"1.0\"?>\n<Error>\n  <Code>NoSuchBucket</Code>\n  <Message>a &amp; "
         "b\\x1b[2J https://h/p</Message>\n</Error>\n"},
        // White space between elements, as the reference lays it out; the
        // quoted texts as written, made safe to show.
        {"\n<Error>\n  <Code>AccessDenied</Code>\n  <Message>a &amp; b\xe2\x80\xae"
         "</Message>\n  <Resource>/b/k</Resource>\n</Error>\r\n",
         "<Error><Code>AccessDenied</Code><Message>a &amp; b\\u202e</Message></Error> (left "
         "out: Resource, which can repeat the signed request)"},
        {"<Error><Code>AccessDenied</Code><Resource>/b/k?X-Amz-Signature=s</Resource></Error>",
         "<Error><Code>AccessDenied</Code></Error> (left out: Resource, which can repeat the "
         "signed request)"},
        // Not of the simple form: left out whole.
        {"<Error><Code>X</Code><Details><SignatureProvided>s</SignatureProvided></Details>"
         "</Error>",
         leftOut},
        {"<Error><Code>X</Code><!-- s --></Error>", leftOut},
        {"<Error><Code><![CDATA[s]]></Code></Error>", leftOut},
        {"<Error><Code a=\"1\">X</Code></Error>", leftOut},
        {"<Error><Code>X</Code></Error><SignatureProvided>s</SignatureProvided>", leftOut},
        {"<Error><Code>X</Code>", leftOut},
        {"<?xml version=\"1.0\"?><ErrorResponse><Error><Code>X</Code></Error></ErrorResponse>",
         leftOut},
        {"<Error xmlns=\"x\"><Code>X</Code></Error>", leftOut},
        // Anything else: as any server's answer is quoted.
        {"<html><body>Forbidden https://h/p?X-Amz-Signature=s</body></html>",
         "<html><body>Forbidden https://h/p</body></html>"},
        {"<?xml version=\"1.0\"?><Other>X-Amz-Signature=s</Other>",
         "<?xml version=\"1.0\"?><Other>X-Amz-Signature=(hidden)</Other>"},
        {"denied", "denied"},
        {"<Error>denied https://h/p?X-Amz-Signature=s</Error>",
         "<Error>denied https://h/p</Error>"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storageErrorText(c.body), c.shown) << c.body;
    }
}

}  // namespace
}  // namespace vantori
