#pragma once

// The one way a run ends on an error: one "ERROR: " line, removal of the
// run's temporary credential files, exit status 1.

#include <fmt/format.h>

#include <functional>
#include <string_view>
#include <utility>

#include "credentials/temp_files.hpp"

namespace vantori {

// Makes the run's list known to the fatal path; nullptr forgets it.
void armFatalCleanup(const tempFileList* files) noexcept;

// Writes the message as one log line, removes the files, exits with 1.
// Short of memory, the message still goes out (bare) and the files still go.
[[noreturn]] void fatalExit(std::string_view message);

// Runs `run` and gives what it returns. An exception that escapes it ends
// the process through the fatal path: "ERROR: out of memory" for
// std::bad_alloc, otherwise "ERROR: " and the exception's text.
int runOrFatal(const std::function<int()>& run);

template <typename... Args>
[[noreturn]] void logFatal(fmt::format_string<Args...> format, Args&&... args) {
    fatalExit(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace vantori
