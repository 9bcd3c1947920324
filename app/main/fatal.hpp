#pragma once

// The one way a run ends on an error: one "ERROR: " line, removal of the
// run's temporary credential files, exit status 1.

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "credentials/temp_files.hpp"

namespace vantori {

// Makes the run's list known to the fatal path; nullptr forgets it.
void armFatalCleanup(const tempFileList* files) noexcept;

[[noreturn]] void fatalExit(std::string_view message);

template <typename... Args>
[[noreturn]] void logFatal(fmt::format_string<Args...> format, Args&&... args) {
    fatalExit(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace vantori
