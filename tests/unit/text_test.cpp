#include "util/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantori {
namespace {

TEST(EqualsIgnoringCase, FoldsLettersOntoAscii) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"Location", "location", true},
        {"CONTENT-LENGTH", "Content-Length", true},
        {"customer_ID", "customer_id", true},
        {"\xE2\x84\xAA"
         "ey",
         "key", true},  // Kelvin sign
        {"key",
         "\xE2\x84\xAA"
         "EY",
         true},
        {"\xC5\xBF"
         "ize",
         "SIZE", true},  // long s
        {"locatio", "location", false},
        {"location", "locatio", false},
        {"loc@tion", "location", false},
        {"\xC3\xA9", "\xC3\x89", false},  // other letters compare as bytes
        {std::string_view("a\0", 2), std::string_view("A\0", 2), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equalsIgnoringCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(Trimmed, RemovesWhiteSpaceAtBothEnds) {
    struct Case {
        std::string_view text;
        std::string_view unicode;  // trimmed of Unicode White_Space
        std::string_view line;     // trimmed of space, tab, CR and LF
    };
    const Case cases[] = {
        {"", "", ""},
        {" \t\r\n", "", ""},
        {" 42 ", "42", "42"},
        {"\t a b \r\n", "a b", "a b"},
        {"\v7\f", "7", "\v7\f"},
        {"\xC2\xA0"
         "7\xE3\x80\x80",
         "7",
         "\xC2\xA0"
         "7\xE3\x80\x80"},
        {"\xE2\x80\xA8 \xE2\x80\x83", "", "\xE2\x80\xA8 \xE2\x80\x83"},
        {"x\xC2", "x\xC2", "x\xC2"},  // half a character stays
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimmed(c.text), c.unicode) << c.text;
        EXPECT_EQ(trimmed(c.text, kLineWhiteSpace), c.line) << c.text;
    }
}

TEST(FirstNonEmpty, EmptyCountsAsNotGiven) {
    const std::string a = "a";
    const std::string b = "b";
    const std::string none;
    EXPECT_EQ(&firstNonEmpty(a, b), &a);
    EXPECT_EQ(&firstNonEmpty(none, b), &b);
    EXPECT_EQ(&firstNonEmpty(none, none), &none);
    EXPECT_EQ(firstNonEmpty(" ", b), " ");
}

TEST(IsDecimalDigit, OnlyAsciiDigits) {
    for (int c = -128; c < 128; ++c) {
        EXPECT_EQ(isDecimalDigit(static_cast<char>(c)), c >= '0' && c <= '9') << c;
    }
}

TEST(DecodeBase64, SkipsWhiteSpaceStopsAtPaddingOrLimitAndRejectsTheRest) {
    constexpr std::string_view kFox = "The quick brown fox jumps over the lazy dog";
    constexpr std::string_view kFoxBase64 =
        "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZw==";
    struct Case {
        std::string text;
        std::size_t limit;
        std::optional<std::string_view> decoded;
    };
    // The text wrapped every `width` characters with `lineEnd`.
    const auto wrapped = [&](std::size_t width, std::string_view lineEnd) {
        std::string text;
        for (std::size_t at = 0; at < kFoxBase64.size(); at += width) {
            text += kFoxBase64.substr(at, width);
            text += lineEnd;
        }
        return text;
    };
    // A bad character after the first 12 bytes' 16 characters.
    const std::string bad16 =
        std::string(kFoxBase64.substr(0, 16)) + "@" + std::string(kFoxBase64.substr(16));
    const Case cases[] = {
        {"", SIZE_MAX, ""},
        {"TWFu", SIZE_MAX, "Man"},
        {"TWE=", SIZE_MAX, "Ma"},
        {"TQ==", SIZE_MAX, "M"},
        {"TWF", SIZE_MAX, "Ma"},  // unpadded ends
        {"TW", SIZE_MAX, "M"},
        {"T", SIZE_MAX, ""},
        {std::string(kFoxBase64), SIZE_MAX, kFox},
        {wrapped(64, "\n"), SIZE_MAX, kFox},
        {wrapped(16, "\r\n"), SIZE_MAX, kFox},
        {wrapped(7, " \t"), SIZE_MAX, kFox},  // white space inside groups of four
        {wrapped(1, "\n"), SIZE_MAX, kFox},
        {"TW@u", SIZE_MAX, std::nullopt},
        {"TWFu!", SIZE_MAX, std::nullopt},
        {std::string("TWFu\0TWFu", 9), SIZE_MAX, std::nullopt},
        {"TQ==@", SIZE_MAX, "M"},  // nothing after the padding is read
        {std::string(kFoxBase64), 0, kFox.substr(0, 3)},
        {std::string(kFoxBase64), 3, kFox.substr(0, 3)},
        {std::string(kFoxBase64), 4, kFox.substr(0, 6)},
        {wrapped(5, "\n"), 10, kFox.substr(0, 12)},
        {bad16, 12, kFox.substr(0, 12)},  // nor after the limit
        {bad16, 13, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = decodeBase64(c.text, c.limit);
        EXPECT_EQ(decoded.has_value(), c.decoded.has_value()) << c.text << " / " << c.limit;
        if (decoded && c.decoded) {
            EXPECT_EQ(*decoded, *c.decoded) << c.text << " / " << c.limit;
        }
    }
}

}  // namespace
}  // namespace vantori
