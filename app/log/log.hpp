#pragma once

// The run's log: one line per message on standard error, each line
// "YYYY/MM/DD HH:MM:SS message\n", written whole under a lock.

#include <fmt/format.h>

#include <ctime>
#include <string>
#include <string_view>
#include <utility>

namespace vantori {

// The bytes of one log line: the date and time of `local`, one space, the
// message unchanged, and a line feed unless the message already ends in one.
std::string formatLogLine(const std::tm& local, std::string_view message);

// Reads the clock and writes one log line, erasing the status line first
// when one is shown. Write failures are ignored.
void writeLogLine(std::string_view message);

// A status line stands below the log on a terminal (the upload's progress):
// redrawn in place, and erased before the next log line, so that the log
// reads as if it had never been there. Only for a terminal; the text is one
// line of printable ASCII, narrower than the terminal.
void showStatusLine(std::string_view text);
void clearStatusLine();

// The bytes that replace a status line `shownWidth` columns wide with
// `text` (empty: erase it), leaving the cursor at the start of the line
// when it is erased.
std::string statusLineUpdate(std::size_t shownWidth, std::string_view text);

template <typename... Args>
void logLine(fmt::format_string<Args...> format, Args&&... args) {
    writeLogLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace vantori
