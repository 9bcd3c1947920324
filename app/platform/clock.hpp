#pragma once

// The clock that the log's time stamps read.

#include <ctime>

namespace vantori {

// The current local date and time.
std::tm localTimeNow();

}  // namespace vantori
