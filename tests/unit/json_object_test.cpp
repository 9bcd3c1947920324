#include "json/json_object.hpp"

#include <gtest/gtest.h>

namespace vantori {
namespace {

using namespace std::string_literals;

struct record {
    std::int64_t CustomerID = 0;
    std::int64_t ApplicationID = 0;
    std::string Version;
    std::string File;

    bool operator==(const record&) const = default;
};

Result<void> decodeInto(std::string_view text, record& out) {
    const jsonField fields[] = {
        {"customer_id", &out.CustomerID},
        {"application_id", &out.ApplicationID},
        {"version", &out.Version},
        {"file", &out.File},
    };
    return decodeJsonObject(text, fields);
}

std::string nested(std::size_t arrays) {
    return R"({"x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

TEST(DecodeJsonObject, Accepted) {
    struct Case {
        std::string text;
        record expected;
    };
    const Case cases[] = {
        {"{}", {}},
        {"null", {}},
        {" \t\r\n{\"version\" : \"1.0\"} \n", {0, 0, "1.0", ""}},
        {R"({"customer_id":-5,"application_id":7,"version":"v","file":"a.axf"})",
         {-5, 7, "v", "a.axf"}},
        {R"({"customer_id":9223372036854775807,"application_id":-9223372036854775808})",
         {INT64_MAX, INT64_MIN, "", ""}},
        // Exact match first, then without regard to letter case.
        {R"({"Customer_ID":5,"VERSION":"a","File":"f"})", {5, 0, "a", "f"}},
        {"{\"ver\xC5\xBFion\":\"long s\"}", {0, 0, "long s", ""}},
        // The last occurrence wins, whatever its spelling; null leaves the field.
        {R"({"version":"a","Version":"b"})", {0, 0, "b", ""}},
        {R"({"version":"a","version":null,"customer_id":3,"customer_id":null})", {3, 0, "a", ""}},
        // Unknown keys are skipped whatever their value.
        {R"({"timeout":5.5,"x":[1,{"version":2}],"y":{"z":null},"b":true,"n":1e400,"version":"v"})",
         {0, 0, "v", ""}},
        {R"({"big":123456789012345678901234567890,"neg":-0.0})", {}},
        // Escapes are decoded.
        {R"({"version":"q\"b\\s\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00"})",
         {0, 0, "q\"b\\s/\b\f\n\r\tA\xC3\xA9\xF0\x9F\x98\x80", ""}},
        {R"({"version":"nul\u0000"})", {0, 0, std::string("nul\0", 4), ""}},
        // Invalid UTF-8 and unpaired surrogates become U+FFFD.
        {"{\"version\":\"a\xFF"
         "b\xC3\"}",
         {0, 0,
          "a\xEF\xBF\xBD"
          "b\xEF\xBF\xBD",
          ""}},
        {R"({"version":"\ud800x\udc00"})", {0, 0, "\xEF\xBF\xBDx\xEF\xBF\xBD", ""}},
        {R"({"version":"\ud800\ud800\udc00"})", {0, 0, "\xEF\xBF\xBD\xF0\x90\x80\x80", ""}},
        {"{\"version\":\"\xED\xA0\x80\"}", {0, 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""}},
        // The top-level object is level 1: 9999 arrays inside it make 10000.
        {nested(9999), {}},
    };
    for (const auto& c : cases) {
        record got;
        const auto result = decodeInto(c.text, got);
        ASSERT_TRUE(result) << c.text.substr(0, 80) << ": " << result.error().message();
        EXPECT_EQ(got, c.expected) << c.text.substr(0, 80);
    }
}

TEST(DecodeJsonObject, SyntaxErrors) {
    struct Case {
        std::string text;
        std::string where;  // "line L, column C"
    };
    const Case cases[] = {
        {"", "line 1, column 1"},
        {"  \n ", "line 2, column 2"},
        {"\xEF\xBB\xBF{}", "line 1, column 1"},
        {std::string("\xFF\xFE{\0}\0", 6), "line 1, column 1"},
        {R"({"version":"a",})", "line 1, column 16"},
        {"{\"version\":\"a\",\n}", "line 2, column 1"},
        {R"({/*c*/})", "line 1, column 2"},
        {"{} // c", "line 1, column 4"},
        {R"({"a":1} x)", "line 1, column 9"},
        {R"({"a":1}{})", "line 1, column 8"},
        {R"({'a':1})", "line 1, column 2"},
        {"{\"version\":\"a\nb\"}", "line 1, column 14"},
        {R"({"a":01})", "line 1, column 7"},
        {R"({"a":+1})", "line 1, column 6"},
        {R"({"a":NaN})", "line 1, column 6"},
        {R"({"a":"\x"})", "line 1, column 8"},
        {R"({"a" 1})", "line 1, column 6"},
        {R"({"a":1)", "line 1, column 7"},
        {"{\"a\":\"\xFF\xFF\xFF\", x}", "line 1, column 13"},
        {"{\"x\":1.5, \"y\":123456789012345678901234567890, z}", "line 1, column 47"},
        // An unexpected token is placed at its last byte, a string's too.
        {R"({"a" "abcdefgh"})", "line 1, column 15"},
        {R"({"a" 1.5e10})", "line 1, column 11"},
        // Two numbers in a row, and a number followed by a letter.
        {R"({"a":1-0.5})", "line 1, column 10"},
        {R"({"a":12e5e})", "line 1, column 10"},
        // A syntax error anywhere wins over an earlier type mismatch.
        {R"({"customer_id":"x","version":1,})", "line 1, column 32"},
        {R"([1,2)", "line 1, column 5"},
        {nested(10000), "line 1, column 10005"},
        // A raw NUL byte is an invalid character like any other, wherever it is.
        {"{\"a\":1}\0"s, "line 1, column 8"},
        {"{\"a\":1}\0{\"b\":"s, "line 1, column 8"},
        {"{\"a\":1} \n\0"s, "line 2, column 1"},
        {"null\0"s, "line 1, column 5"},
        {"[1]\0"s, "line 1, column 4"},
        {"\0{}"s, "line 1, column 1"},
        {"{\0}"s, "line 1, column 2"},
        {"{\"a\"\0:1}"s, "line 1, column 5"},
        {"{\"a\":1\0}"s, "line 1, column 7"},
        {"{\"a\":-\0}"s, "line 1, column 7"},
        {"{\"a\":1.5\0}"s, "line 1, column 9"},
        {"{\"a\":[1,\0]}"s, "line 1, column 9"},
        {"{\"a\":tr\0ue}"s, "line 1, column 8"},
        {"{\"a\":\"x\0\"}"s, "line 1, column 8"},
        {"{\"a\":\"\\\0\"}"s, "line 1, column 8"},
    };
    for (const auto& c : cases) {
        record got;
        const auto result = decodeInto(c.text, got);
        ASSERT_FALSE(result) << c.text.substr(0, 80);
        EXPECT_TRUE(result.error().message().starts_with("syntax error at " + c.where + ": "))
            << c.text.substr(0, 80) << " -> " << result.error().message();
    }
}

// The reader's words for each kind of syntax error.
TEST(DecodeJsonObject, SyntaxErrorTexts) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"",
         "line 1, column 1: unexpected end of input; expected '[', '{', or a literal "
         "(while parsing value)"},
        {R"([1,])",
         "line 1, column 4: unexpected ']'; expected '[', '{', or a literal "
         "(while parsing value)"},
        {R"({"a":1,})",
         "line 1, column 8: unexpected '}'; expected string literal "
         "(while parsing object key)"},
        {R"({x})",
         "line 1, column 2: invalid literal; expected string literal "
         "(while parsing object key)"},
        {R"({"a" 1})",
         "line 1, column 6: unexpected number literal; expected ':' "
         "(while parsing object separator)"},
        {R"({"a":1 "b":2})",
         "line 1, column 10: unexpected string literal; expected '}' "
         "(while parsing object)"},
        {R"([1 true])",
         "line 1, column 7: unexpected true literal; expected ']' "
         "(while parsing array)"},
        {R"({"a":1}{})",
         "line 1, column 8: unexpected '{'; expected end of input "
         "(while parsing value)"},
        {R"({"a":1} x)",
         "line 1, column 9: invalid literal; expected end of input "
         "(while parsing value)"},
        {"{\"a\":1}\0"s,
         "line 1, column 8: unexpected NUL byte; expected end of input "
         "(while parsing value)"},
        {R"({"a":tru})", "line 1, column 9: invalid literal (while parsing value)"},
        {"\xEF\xBB{}",
         "line 1, column 3: invalid BOM; must be 0xEF 0xBB 0xBF if given "
         "(while parsing value)"},
        {"{\"a\":\"x\ny\"}",
         "line 1, column 8: invalid string: control character U+000A (LF) "
         "must be escaped to \\u000A or \\n (while parsing value)"},
        {"{\"a\":\"\x01\"}",
         "line 1, column 7: invalid string: control character U+0001 "
         "(SOH) must be escaped to \\u0001 (while parsing value)"},
        {R"({"a":"\x"})",
         "line 1, column 8: invalid string: forbidden character after "
         "backslash (while parsing value)"},
        {R"({"a":"\u12"})",
         "line 1, column 11: invalid string: '\\u' must be followed by 4 "
         "hex digits (while parsing value)"},
        {R"({"a":"abc)",
         "line 1, column 10: invalid string: missing closing quote "
         "(while parsing value)"},
        {R"({"a":-x})",
         "line 1, column 7: invalid number; expected digit after '-' "
         "(while parsing value)"},
        {R"({"a":1.})",
         "line 1, column 8: invalid number; expected digit after '.' "
         "(while parsing value)"},
        {R"({"a":1e})",
         "line 1, column 8: invalid number; expected '+', '-', or digit after "
         "exponent (while parsing value)"},
        {R"({"a":1e+})",
         "line 1, column 9: invalid number; expected digit after exponent "
         "sign (while parsing value)"},
    };
    for (const auto& c : cases) {
        record got;
        const auto result = decodeInto(c.text, got);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().message(), "syntax error at " + c.error) << c.text;
    }
}

TEST(DecodeJsonObject, TypeMismatches) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string integer = "expected a whole number within the signed 64-bit range";
    const Case cases[] = {
        {"[]", "the top level must be an object, not an array"},
        {R"([{"version":"a"}])", "the top level must be an object, not an array"},
        {R"("text")", "the top level must be an object, not a string"},
        {"5", "the top level must be an object, not a number"},
        {"true", "the top level must be an object, not a boolean"},
        {R"({"customer_id":"5"})", "key \"customer_id\": " + integer + ", got a string"},
        {R"({"customer_id":5.0})", "key \"customer_id\": " + integer + ", got a number"},
        {R"({"Customer_ID":5e0})", "key \"Customer_ID\": " + integer + ", got a number"},
        {R"({"customer_id":9223372036854775808})",
         "key \"customer_id\": " + integer + ", got a number"},
        {R"({"customer_id":-9223372036854775809})",
         "key \"customer_id\": " + integer + ", got a number"},
        {R"({"application_id":true})", "key \"application_id\": " + integer + ", got a boolean"},
        {R"({"application_id":[1]})", "key \"application_id\": " + integer + ", got an array"},
        {R"({"version":5})", "key \"version\": expected a string, got a number"},
        {R"({"version":false})", "key \"version\": expected a string, got a boolean"},
        {R"({"file":{"a":"b"}})", "key \"file\": expected a string, got an object"},
        // The first mismatch in document order is the one reported.
        {R"({"version":1,"customer_id":"x"})", "key \"version\": expected a string, got a number"},
    };
    for (const auto& c : cases) {
        record got;
        const auto result = decodeInto(c.text, got);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().message(), c.error) << c.text;
    }
}

TEST(DecodeJsonObject, ErrorsNeverQuoteTheContent) {
    const std::string secret = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC";
    const std::string texts[] = {
        "{\"version\":\"-----BEGIN PRIVATE KEY-----\n" + secret + "\"}",
        "{\"version\":\"" + secret + "\\q\"}",
        "{\"version\":\"" + secret + "\"",
    };
    for (const auto& text : texts) {
        record got;
        const auto result = decodeInto(text, got);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message().find(secret.substr(0, 8)), std::string::npos)
            << result.error().message();
        EXPECT_EQ(result.error().message().find("PRIVATE"), std::string::npos)
            << result.error().message();
    }
}

}  // namespace
}  // namespace vantori
