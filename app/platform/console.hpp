#pragma once

// Standard error and standard output, and the terminal behind them.

#include <cstddef>
#include <optional>
#include <string_view>

namespace vantori {

// Writes the bytes to standard error, in one write where the system allows.
// Failures are ignored.
void writeToStderr(std::string_view bytes) noexcept;

// The same for standard output.
void writeToStdout(std::string_view bytes) noexcept;

// Whether standard error is a terminal (a console on Windows), where a
// person may be watching.
bool stderrIsTerminal() noexcept;

// The number of columns of the terminal that standard error writes to;
// nothing when it is not a terminal or does not tell.
std::optional<std::size_t> stderrTerminalWidth() noexcept;

}  // namespace vantori
