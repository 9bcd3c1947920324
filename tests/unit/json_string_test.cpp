#include "json/json_string.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vantori
