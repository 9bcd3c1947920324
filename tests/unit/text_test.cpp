#include "util/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "net/http_rules.hpp"

namespace vantori {
namespace {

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

TEST(IsDecimalDigit, OnlyAsciiDigits) {
    for (int c = -128; c < 128; ++c) {
        EXPECT_EQ(isDecimalDigit(static_cast<char>(c)), c >= '0' && c <= '9') << c;
    }
}

}  // namespace
}  // namespace vantori
