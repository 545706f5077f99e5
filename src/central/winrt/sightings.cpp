#include "central/winrt/sightings.hpp"

#include <algorithm>

#include "central/winrt/outcome_text.hpp"

namespace central::winrt {

bool Sightings::recent(const Sighting& sighting, rt::Clock::time_point now) const {
  return now - sighting.last_heard < forget_after_;
}

void Sightings::heard(const Advertisement& advertisement, rt::Clock::time_point at) {
  auto it = std::find_if(seen_.begin(), seen_.end(),
                         [&](const Sighting& s) { return s.address == advertisement.address; });
  if (it == seen_.end()) {
    seen_.push_back({advertisement.address, advertisement.local_name, advertisement.rssi, advertisement.services, at,
                     advertisement.address_type});
    return;
  }
  if (advertisement.address_type) it->address_type = advertisement.address_type;
  if (advertisement.local_name && !advertisement.local_name->empty()) it->local_name = advertisement.local_name;
  it->rssi = advertisement.rssi;
  for (const auto& service : advertisement.services) {
    if (std::find(it->services.begin(), it->services.end(), service) == it->services.end()) {
      it->services.push_back(service);
    }
  }
  it->last_heard = std::max(it->last_heard, at);
}

std::vector<std::uint64_t> Sightings::around(rt::Clock::time_point now) const {
  std::vector<std::uint64_t> addresses;
  for (const auto& sighting : seen_) {
    if (recent(sighting, now)) addresses.push_back(sighting.address);
  }
  return addresses;
}

const Sightings::Sighting* Sightings::find(std::uint64_t address) const {
  auto it = std::find_if(seen_.begin(), seen_.end(), [&](const Sighting& s) { return s.address == address; });
  return it == seen_.end() ? nullptr : &*it;
}

std::optional<rt::Clock::time_point> Sightings::last_heard(std::uint64_t address) const {
  const auto* sighting = find(address);
  if (!sighting) return std::nullopt;
  return sighting->last_heard;
}

std::optional<PeripheralProperties> Sightings::properties(std::uint64_t address) const {
  const auto* sighting = find(address);
  if (!sighting) return std::nullopt;
  return PeripheralProperties{address_text(address), sighting->local_name, sighting->rssi, sighting->services};
}

std::optional<AddressType> Sightings::address_type(std::uint64_t address) const {
  const auto* sighting = find(address);
  return sighting ? sighting->address_type : std::nullopt;
}

}  // namespace central::winrt
