/*
 * Stamps messages with the local time and writes them to standard error one whole line at a time.
 */
#include "util/log.hpp"

#include <mutex>

#include "util/platform.hpp"

namespace vantori {

std::string formatLogLine(const std::tm& local, std::string_view message) {
    std::string line =
        fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    line.append(message);
    if (message.empty() || message.back() != '\n') {
        line += '\n';
    }
    return line;
}

void writeLogLine(std::string_view message) {
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard(lock);
    // The clock is read under the lock, so a thread that had to wait gets the later time.
    writeToStderr(formatLogLine(localTimeNow(), message));
}

}  // namespace vantori
