#pragma once
// The scans under way, for the state the games may watch. Each scan holds a
// token while it runs and lets go of it however it ends, so a scan that
// fails or whose session is gone never stays counted.

#include <memory>

namespace spokewire {

class ScansRunning {
 public:
  using Token = std::shared_ptr<const void>;

  Token token() const { return tokens_; }
  bool any() const { return tokens_.use_count() > 1; }

 private:
  std::shared_ptr<const int> tokens_ = std::make_shared<const int>(0);
};

}  // namespace spokewire
