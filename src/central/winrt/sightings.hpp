#pragma once
// The devices Windows' advertisement watcher has heard. Windows reports an
// advertisement and its scan response separately, each with part of the
// device's data, so the sightings of one address are merged: the last name
// and signal strength heard, every service ever advertised, the address type
// last reported (Windows needs it to find a random-address device). A device not
// heard for `forget_after` is no longer offered (as BlueZ forgets an unpaired
// device), so a scan lists what is around, not what passed by an hour ago.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "central/central.hpp"
#include "central/winrt/windows_bluetooth.hpp"
#include "runtime/asio.hpp"

namespace central::winrt {

class Sightings {
 public:
  explicit Sightings(std::chrono::milliseconds forget_after) : forget_after_(forget_after) {}

  void heard(const Advertisement& advertisement, rt::Clock::time_point at);
  // Drops what was not heard within forget_after of `now`, except the
  // devices `keep` names (those in use, which stop advertising once connected).
  template <class Keep>
  void forget_unheard(rt::Clock::time_point now, Keep keep) {
    std::erase_if(seen_, [&](const Sighting& s) { return !recent(s, now) && !keep(s.address); });
  }
  // The addresses heard within forget_after of `now`, first heard first.
  std::vector<std::uint64_t> around(rt::Clock::time_point now) const;
  // When `address` was last heard; nothing when never.
  std::optional<rt::Clock::time_point> last_heard(std::uint64_t address) const;
  // What was heard of `address`, heard recently or not; nothing when never heard.
  std::optional<PeripheralProperties> properties(std::uint64_t address) const;
  // The address type Windows last reported for `address`; nothing when it never said.
  std::optional<AddressType> address_type(std::uint64_t address) const;

 private:
  struct Sighting {
    std::uint64_t address;
    std::optional<std::string> local_name;
    std::int16_t rssi;
    std::vector<Uuid> services;
    rt::Clock::time_point last_heard;
    std::optional<AddressType> address_type;
  };

  const Sighting* find(std::uint64_t address) const;

  bool recent(const Sighting& sighting, rt::Clock::time_point now) const;

  std::chrono::milliseconds forget_after_;
  std::vector<Sighting> seen_;  // first heard first
};

}  // namespace central::winrt
