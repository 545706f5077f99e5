#pragma once
// Which browser origins may open the game's WebSocket. A web page the rider
// happens to open must never reach the trainer through ws://127.0.0.1
// (cross-site WebSocket hijacking). Such a page can only send "null" or an
// http/https origin, so those are refused unless they name this machine.
// Everything else is let in: the game as a native program sends no Origin,
// and a game in an embedded browser sends file:// or a scheme of its own
// (app://vantrel), which no web page can send.

#include <string>
#include <string_view>
#include <vector>

namespace spokewire {

class OriginRule {
 public:
  // `also_allowed`: origins let in besides the rule, compared exactly
  // (a hosted web game such as https://play.vantrel.example).
  explicit OriginRule(std::vector<std::string> also_allowed = {});

  // Refuses "null" and http or https origins whose host is not localhost,
  // 127.0.0.1 or [::1] (with or without a port); allows everything else. A
  // request without an Origin header needs no check.
  bool allows(std::string_view origin) const;

 private:
  std::vector<std::string> also_allowed_;
};

}  // namespace spokewire
