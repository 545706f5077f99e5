#pragma once
// The monotonic clock shifted by an offset the test moves forward, so that
// seconds of staleness pass in an instant.

#include <functional>
#include <memory>

#include "runtime/asio.hpp"

namespace test {

class OffsetClock {
 public:
  void advance(rt::Clock::duration by) { *offset_ += by; }

  // A clock source for the code under test; follows later advances.
  std::function<rt::Clock::time_point()> source() const {
    return [offset = offset_] { return rt::Clock::now() + *offset; };
  }

 private:
  std::shared_ptr<rt::Clock::duration> offset_ = std::make_shared<rt::Clock::duration>(0);
};

}  // namespace test
