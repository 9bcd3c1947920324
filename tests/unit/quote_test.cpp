/*
 * Checks that quoteText puts text in double quotes and escapes what can't be shown as it is, while
 * printable UTF-8 passes through unchanged.
 */
#include "util/quote.hpp"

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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoteText(c.text), c.quoted) << c.text;
    }
}

}  // namespace
}  // namespace vantori
