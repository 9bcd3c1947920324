/*
 * Checks the upload progress display with fixed inputs, so no test needs a real terminal, transfer
 * or wait. Byte counts and durations are tested alone first, then as parts of the line that
 * progressText builds from bytes sent, total and elapsed time. The other tests cover when to draw,
 * where to cut a line and how often to redraw.
 */
#include "upload/progress.hpp"

#include <gtest/gtest.h>

namespace vantori {
namespace {

using std::chrono::milliseconds;

TEST(Progress, ShownOnlyOnATerminalThatIsNotDumb) {
    // The second argument matters only on a terminal, and there only "dumb" turns progress off; a
    // missing or empty value doesn't.
    EXPECT_TRUE(progressWanted(true, std::string("xterm-256color")));
    EXPECT_TRUE(progressWanted(true, std::nullopt));  // a Windows console has no TERM
    EXPECT_TRUE(progressWanted(true, std::string("")));
    EXPECT_FALSE(progressWanted(true, std::string("dumb")));
    EXPECT_FALSE(progressWanted(false, std::string("xterm")));
    EXPECT_FALSE(progressWanted(false, std::nullopt));
}

TEST(Progress, ByteCounts) {
    struct Case {
        std::uint64_t bytes;
        std::string text;
    };
    // 1024 * 1024 - 1 bytes is 1023.999 KiB, which one decimal would round to 1024.0, so the text
    // moves up to the next unit.
    const Case cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1024 * 1024 - 1, "1.0 MiB"},
        {10 * 1024 * 1024 + 100 * 1024, "10.1 MiB"},
        {std::uint64_t{5} << 30, "5.0 GiB"},
        {UINT64_MAX, "16.0 EiB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(byteCount(c.bytes), c.text) << c.bytes;
    }
}

TEST(Progress, Durations) {
    struct Case {
        std::uint64_t seconds;
        std::string text;
    };
    // Hours don't roll over into days: 360000 / 3600 gives 100h00m.
    const Case cases[] = {
        {0, "0s"},        {59, "59s"},     {60, "1m00s"},   {125, "2m05s"},
        {3599, "59m59s"}, {3600, "1h00m"}, {3720, "1h02m"}, {360000, "100h00m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(duration(c.seconds), c.text) << c.seconds;
    }
}

TEST(Progress, Lines) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    struct Case {
        std::uint64_t sent;
        std::uint64_t total;
        milliseconds elapsed;
        std::string text;
    };
    // Rate and time left are "--" while nothing is sent or no time has passed. 3 MiB + 300 KiB in
    // one second leaves about 6.7 MiB at 3.3 MiB/s, hence 2s. In the last row the plain estimate
    // would overflow 64 bits, and the expected text stays just under 10^15 seconds.
    const Case cases[] = {
        {0, 10 * kMiB, milliseconds(100), "Uploading 0 B of 10.0 MiB (0%), --, -- left"},
        {kMiB, 10 * kMiB, milliseconds(0), "Uploading 1.0 MiB of 10.0 MiB (10%), --, -- left"},
        {kMiB, 10 * kMiB, milliseconds(2000),
         "Uploading 1.0 MiB of 10.0 MiB (10%), 512.0 KiB/s, 18s left"},
        {3 * kMiB + 300 * 1024, 10 * kMiB, milliseconds(1000),
         "Uploading 3.3 MiB of 10.0 MiB (32%), 3.3 MiB/s, 2s left"},
        {10 * kMiB, 10 * kMiB, milliseconds(5000),
         "Uploading 10.0 MiB of 10.0 MiB (100%), 2.0 MiB/s, 0s left"},
        // Percent is rounded down: 100% only when everything went.
        {999, 1000, milliseconds(1000), "Uploading 999 B of 1000 B (99%), 999 B/s, 0s left"},
        // A request sent again after a redirect never shows more than all.
        {20, 10, milliseconds(1000), "Uploading 10 B of 10 B (100%), 10 B/s, 0s left"},
        {0, 0, milliseconds(1000), "Uploading 0 B of 0 B (100%), --, -- left"},
        {1, 3600, milliseconds(1000), "Uploading 1 B of 3.5 KiB (0%), 1 B/s, 59m59s left"},
        {1, UINT64_MAX, milliseconds(INT64_MAX),
         "Uploading 1 B of 16.0 EiB (0%), 0 B/s, 277777777777h46m left"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(progressText(c.sent, c.total, c.elapsed), c.text);
    }
}

TEST(Progress, FitsOneLineOfTheTerminal) {
    EXPECT_EQ(fitToWidth("Uploading 1 B", std::nullopt), "Uploading 1 B");
    EXPECT_EQ(fitToWidth("Uploading 1 B", 80), "Uploading 1 B");
    EXPECT_EQ(fitToWidth("Uploading 1 B", 14), "Uploading 1 B");
    // The text has 13 characters and is cut to 12, because the last column stays free; at width 0
    // that subtraction must not wrap around.
    EXPECT_EQ(fitToWidth("Uploading 1 B", 13), "Uploading 1 ");
    EXPECT_EQ(fitToWidth("Uploading 1 B", 1), "");
    EXPECT_EQ(fitToWidth("Uploading 1 B", 0), "");
}

TEST(Progress, RedrawsAtMostTenTimesASecond) {
    const redrawPacer::clock::time_point start{};
    redrawPacer pacer(start);
    EXPECT_FALSE(pacer.due(start));
    EXPECT_FALSE(pacer.due(start + milliseconds(99)));
    EXPECT_TRUE(pacer.due(start + milliseconds(100)));
    // A true result restarts the interval, so the order of these calls matters: 150 and 199 are
    // measured from the redraw at 100, not from the start.
    EXPECT_FALSE(pacer.due(start + milliseconds(150)));
    EXPECT_FALSE(pacer.due(start + milliseconds(199)));
    EXPECT_TRUE(pacer.due(start + milliseconds(230)));
    EXPECT_TRUE(pacer.due(start + milliseconds(5000)));
    EXPECT_EQ(pacer.elapsed(start + milliseconds(5000)), milliseconds(5000));
}

}  // namespace
}  // namespace vantori
