#pragma once

// The clock.

#include <ctime>

namespace vantori {

// The current local date and time.
std::tm localTimeNow();

}  // namespace vantori
