#pragma once

// The upload's progress where a person watches: one line on the terminal,
// redrawn in place at most ten times a second and erased before the next
// log line. Where standard error is not a terminal nothing is written.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vantori {

// Whether progress is shown: standard error is a terminal and TERM is not
// "dumb".
bool progressWanted(bool stderrIsTerminal, const std::optional<std::string>& term);

// "Uploading 3.1 MiB of 10.0 MiB (31%), 1.2 MiB/s, 6s left": the rate is
// the average since the upload began; rate and time left read "--" until a
// byte has gone.
std::string progressText(std::uint64_t sent, std::uint64_t total,
                         std::chrono::milliseconds elapsed);

// `text` cut to fit one line of a terminal `width` columns wide, leaving
// the last column free (writing there wraps on some terminals).
std::string fitToWidth(std::string text, std::optional<std::size_t> width);

// Sizes in bytes or binary units, one decimal: "512 B", "12.3 KiB", "4.0 GiB".
std::string byteCount(std::uint64_t bytes);

// Whole seconds as "5s", "2m05s", "1h02m".
std::string duration(std::uint64_t seconds);

// When to redraw: at most once per interval, the first time one interval
// after the start, so that a quick upload shows nothing.
class redrawPacer {
  public:
    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{100};

    explicit redrawPacer(clock::time_point start) : start_(start), last_(start) {}
    bool due(clock::time_point now);
    std::chrono::milliseconds elapsed(clock::time_point now) const;

  private:
    clock::time_point start_;
    clock::time_point last_;
};

// The progress line of one upload of `total` bytes, shown while it lives
// when progressWanted says so for this process.
class uploadProgress {
  public:
    explicit uploadProgress(std::uint64_t total);
    ~uploadProgress();
    uploadProgress(const uploadProgress&) = delete;
    uploadProgress& operator=(const uploadProgress&) = delete;

    // The HTTP client's progress hook (bytes sent, bytes to send); empty
    // when nothing is shown. Valid while this object lives.
    std::function<void(std::uint64_t sent, std::uint64_t total)> hook();

  private:
    void update(std::uint64_t sent) noexcept;

    bool shown_ = false;
    std::uint64_t total_ = 0;
    redrawPacer pacer_;
};

}  // namespace vantori
