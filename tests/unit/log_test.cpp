#include "log/log.hpp"

#include <gtest/gtest.h>

namespace vantori {
namespace {

std::tm makeTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(FormatLogLine, Format) {
    struct Case {
        std::tm time;
        std::string message;
        std::string line;
    };
    const Case cases[] = {
        {makeTime(2026, 1, 2, 3, 4, 5), "Uploading...", "2026/01/02 03:04:05 Uploading...\n"},
        {makeTime(2026, 12, 31, 23, 59, 59), "done\n", "2026/12/31 23:59:59 done\n"},
        {makeTime(999, 7, 9, 0, 0, 0), "", "0999/07/09 00:00:00 \n"},
        // Inner line feeds stay; the date stands only at the start.
        {makeTime(2026, 6, 15, 12, 0, 0), "ERROR: a\nb", "2026/06/15 12:00:00 ERROR: a\nb\n"},
        {makeTime(2026, 6, 15, 12, 0, 0), "two\n\n", "2026/06/15 12:00:00 two\n\n"},
        {makeTime(2026, 6, 15, 12, 0, 0), "100% {x}", "2026/06/15 12:00:00 100% {x}\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatLogLine(c.time, c.message), c.line);
    }
}

TEST(StatusLineUpdate, RedrawsAndErasesInPlace) {
    struct Case {
        std::size_t shown;
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {0, "Uploading 1 B", "\rUploading 1 B"},
        {5, "abcdefg", "\rabcdefg"},
        // A shorter line covers what is left of the longer one.
        {7, "abc", "\rabc    "},
        // Erasing leaves the cursor at the start of an empty line.
        {4, "", "\r    \r"},
        {0, "", "\r"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(statusLineUpdate(c.shown, c.text), c.bytes) << c.shown << " " << c.text;
    }
}

}  // namespace
}  // namespace vantori
