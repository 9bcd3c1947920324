/*
 * Formats the progress of an upload and redraws it as a status line on the terminal. The function
 * from hook() passes each byte count to update(), where the pacer decides whether a redraw is due;
 * progressText then builds the line and fitToWidth cuts it. Whether to show anything is decided
 * once, in the constructor, and that answer governs both the hook and the erasing in the
 * destructor.
 */
#include "upload/progress.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "log/log.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"

namespace vantori {

// An unset TERM compares unequal to "dumb", so it does not suppress the line.
bool progressWanted(bool stderrIsTerminal, const std::optional<std::string>& term) {
    return stderrIsTerminal && term != "dumb";
}

std::string byteCount(std::uint64_t bytes) {
    if (bytes < 1024) {
        return fmt::format("{} B", bytes);
    }
    constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    // The first division is done here, which is why unit 0 is KiB. 1048575 bytes give 1023.999,
    // pass the loop's limit and read "1.0 MiB".
    auto value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // 1023.96 KiB would show as "1024.0 KiB": move on to the next unit.
    while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

std::string duration(std::uint64_t seconds) {
    if (seconds < 60) {
        return fmt::format("{}s", seconds);
    }
    if (seconds < 3600) {
        return fmt::format("{}m{:02}s", seconds / 60, seconds % 60);
    }
    // Seconds are dropped, not rounded: 3725 gives 1 hour and 62 % 60 = 2 minutes, "1h02m".
    return fmt::format("{}h{:02}m", seconds / 3600, seconds / 60 % 60);
}

std::string progressText(std::uint64_t sent, std::uint64_t total,
                         std::chrono::milliseconds elapsed) {
    // Keeps the unsigned `total - sent` below from wrapping and the percentage from passing 100.
    sent = std::min(sent, total);
    // The cast truncates, so 999 of 1000 bytes is 99%. An empty upload counts as complete, which
    // also avoids dividing by zero.
    const int percent =
        total == 0 ? 100 : static_cast<int>(static_cast<double>(sent) * 100 / total);
    std::string rate = "--";
    std::string left = "--";
    if (sent > 0 && elapsed.count() > 0) {
        // Kept within what the integers hold: a trickle after a long stall
        // must not overflow the time left.
        constexpr double kLongest = 1e15;
        // For 2000 of 10000 bytes in 500 ms this is 4000 bytes a second, and the remaining 8000
        // take "2s". The test above keeps both divisors above zero.
        const double perSecond = static_cast<double>(sent) * 1000 / elapsed.count();
        rate = byteCount(static_cast<std::uint64_t>(std::min(perSecond, kLongest))) + "/s";
        left = duration(static_cast<std::uint64_t>(
            std::min(static_cast<double>(total - sent) / perSecond, kLongest)));
    }
    return fmt::format("Uploading {} of {} ({}%), {}, {} left", byteCount(sent), byteCount(total),
                       percent, rate, left);
}

std::string fitToWidth(std::string text, std::optional<std::size_t> width) {
    // At width 80, a text of 80 or more bytes is cut to 79. An unknown width leaves the text
    // whole, and width 0 empties it.
    if (width && text.size() >= *width) {
        text.resize(*width > 0 ? *width - 1 : 0);
    }
    return text;
}

bool redrawPacer::due(clock::time_point now) {
    // A refused call leaves `last_` alone, so frequent calls cannot keep pushing the next redraw
    // back.
    if (now - last_ < kInterval) {
        return false;
    }
    last_ = now;
    return true;
}

std::chrono::milliseconds redrawPacer::elapsed(clock::time_point now) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - start_);
}

uploadProgress::uploadProgress(std::uint64_t total)
    : shown_(progressWanted(stderrIsTerminal(), getEnv("TERM"))),
      total_(total),
      pacer_(redrawPacer::clock::now()) {}

uploadProgress::~uploadProgress() {
    if (shown_) {
        clearStatusLine();
    }
}

std::function<void(std::uint64_t, std::uint64_t)> uploadProgress::hook() {
    if (!shown_) {
        return {};
    }
    // The hook's own total is ignored in favour of the one given to the constructor. The captured
    // `this` is why the class cannot be copied.
    return [this](std::uint64_t sent, std::uint64_t) { update(sent); };
}

void uploadProgress::update(std::uint64_t sent) noexcept {
    const auto now = redrawPacer::clock::now();
    if (!pacer_.due(now)) {
        return;
    }
    try {
        showStatusLine(
            fitToWidth(progressText(sent, total_, pacer_.elapsed(now)), stderrTerminalWidth()));
    } catch (...) {
        // Out of memory: the progress line is not worth failing for.
    }
}

}  // namespace vantori
