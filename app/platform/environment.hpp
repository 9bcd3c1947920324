#pragma once

// The process's environment variables.

#include <functional>
#include <optional>
#include <string>

namespace vantori {

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> getEnv(const char* name);

// Overwrites the value of an environment variable in place, in every copy
// of the environment that the process keeps, then removes the variable:
// for values such as private keys, which must not stay readable in the
// process's memory (on Linux, /proc/PID/environ shows the original block).
void eraseEnv(const char* name) noexcept;

// Reads one environment variable as getEnv does; tests pass their own.
using envLookup = std::function<std::optional<std::string>(const char* name)>;

}  // namespace vantori
