#pragma once
// Replaces device addresses and names in trace events by placeholders that
// stay the same for one device through the whole trace: the first address
// seen becomes 00:00:00:00:00:01, its name "Device 1". The placeholders keep
// the shape of what they replace, so an anonymised trace still replays.
// Texts (the game's messages, errors) have every address in them (six hex
// bytes with colons, in either letter case) and every name already seen
// replaced: the game may name a trainer before the trace has seen it.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace central::trace {

class Anonymiser {
 public:
  void apply(nlohmann::json& event);
  // The backend without the file it was given ("virtual:/home/…/world.json"
  // is "virtual"): a path can name the rider.
  static std::string backend_kind(const std::string& backend);

 private:
  const std::string& address_for(const std::string& address);
  const std::string& name_for(const std::string& name);
  std::string replace_known(std::string text);

  std::map<std::string, std::string> addresses_;
  std::map<std::string, std::string> names_;
};

}  // namespace central::trace
