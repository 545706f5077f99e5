#pragma once
// A moment as a UTC calendar date and time of day, without the shared buffer
// of std::gmtime.

#include <ctime>

namespace rt::platform {

std::tm utc_calendar(std::time_t moment);

}  // namespace rt::platform
