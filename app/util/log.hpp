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

// Reads the clock and writes one log line. Write failures are ignored.
void writeLogLine(std::string_view message);

template <typename... Args>
void logLine(fmt::format_string<Args...> format, Args&&... args) {
    writeLogLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace vantori
