#include "util/log.hpp"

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

}  // namespace
}  // namespace vantori
