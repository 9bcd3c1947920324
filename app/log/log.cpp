#include "log/log.hpp"

#include <fmt/chrono.h>

#include <mutex>

#include "platform/clock.hpp"
#include "platform/console.hpp"

namespace vantori {

std::string formatLogLine(const std::tm& local, std::string_view message) {
    std::string line = fmt::format("{:%Y/%m/%d %H:%M:%S} ", local);
    line.append(message);
    if (message.empty() || message.back() != '\n') {
        line += '\n';
    }
    return line;
}

std::string statusLineUpdate(std::size_t shownWidth, std::string_view text) {
    // Carriage returns and spaces work on every terminal and console,
    // without escape sequences.
    std::string bytes = "\r";
    bytes.append(text);
    if (shownWidth > text.size()) {
        bytes.append(shownWidth - text.size(), ' ');
        if (text.empty()) {
            bytes += '\r';
        }
    }
    return bytes;
}

namespace {

// The standard error stream as the log sees it: one writer at a time, and
// the width of the status line it shows (0: none).
struct logStream {
    std::mutex Lock;
    std::size_t StatusWidth = 0;
};

logStream& stream() {
    static logStream instance;
    return instance;
}

}  // namespace

void writeLogLine(std::string_view message) {
    logStream& log = stream();
    const std::lock_guard<std::mutex> guard(log.Lock);
    std::string bytes;
    if (log.StatusWidth > 0) {
        bytes = statusLineUpdate(log.StatusWidth, {});
        log.StatusWidth = 0;
    }
    bytes += formatLogLine(localTimeNow(), message);
    writeToStderr(bytes);
}

void showStatusLine(std::string_view text) {
    logStream& log = stream();
    const std::lock_guard<std::mutex> guard(log.Lock);
    writeToStderr(statusLineUpdate(log.StatusWidth, text));
    log.StatusWidth = text.size();
}

void clearStatusLine() {
    logStream& log = stream();
    const std::lock_guard<std::mutex> guard(log.Lock);
    if (log.StatusWidth > 0) {
        writeToStderr(statusLineUpdate(log.StatusWidth, {}));
        log.StatusWidth = 0;
    }
}

}  // namespace vantori
