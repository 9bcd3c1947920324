/*
 * Thin wrappers over POSIX and C library calls that hand results back as C++ values, independent
 * of the library's own buffers.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util/platform.hpp"

namespace vantori {

void writeToStderr(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            // A signal came before any byte was written, so the same bytes are tried again;
            // another error drops the rest.
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // write may take only part: 4 of 10 bytes leaves 6 for the next round.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::optional<std::string> getEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::tm localTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

std::string systemErrorText(int errnum) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = ::strerror_r(errnum, buffer, sizeof buffer);
    // The conversion copies the text before buffer goes out of scope.
    return text;
}

}  // namespace vantori
