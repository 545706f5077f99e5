#include "runtime/platform/utc_time.hpp"

namespace rt::platform {

std::tm utc_calendar(std::time_t moment) {
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &moment);
#else
  gmtime_r(&moment, &parts);
#endif
  return parts;
}

}  // namespace rt::platform
