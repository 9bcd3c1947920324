#pragma once

// The few operating-system services the tool needs, behind small functions
// so that another platform only has to provide these.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace vantori {

// Writes the bytes to standard error, in one write where the system allows.
// Failures are ignored.
void writeToStderr(std::string_view bytes) noexcept;

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> getEnv(const char* name);

// The current local date and time.
std::tm localTimeNow();

// The system's text for an errno value ("No such file or directory").
std::string systemErrorText(int errnum);

}  // namespace vantori
