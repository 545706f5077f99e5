#include "trainer/ble/capability_reads.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "runtime/log.hpp"
#include "trainer/codec/ftms_capabilities.hpp"

namespace trainer::ble {
namespace {

namespace ftms = codec::ftms;
namespace uuids = central::uuids;

using Bytes = std::vector<std::uint8_t>;

// The value of a characteristic the trainer has, when it can be read.
rt::Task<std::optional<Bytes>> read_if_present(central::Peripheral& peripheral,
                                              const std::vector<central::Characteristic>& characteristics,
                                              central::Uuid uuid) {
  const bool present = std::any_of(characteristics.begin(), characteristics.end(),
                                   [&](const central::Characteristic& c) { return c.uuid == uuid; });
  if (!present) co_return std::nullopt;
  auto value = co_await peripheral.read(uuid);
  if (!value) {
    rt::log::debug(rt::log::trainer_ble, "trainer read failed: " + value.error().message(),
                   {{"uuid", uuid.to_string()}});
    co_return std::nullopt;
  }
  co_return std::move(value).value();
}

std::optional<LevelRange> level_range(const std::optional<ftms::SupportedLevelRange>& range) {
  if (!range) return std::nullopt;
  return LevelRange{range->min, range->max, range->step};
}

}  // namespace

rt::Task<TrainerCapabilities> read_capabilities(central::Peripheral& peripheral,
                                                const std::vector<central::Characteristic>& characteristics) {
  TrainerCapabilities capabilities;
  if (auto bytes = co_await read_if_present(peripheral, characteristics, uuids::fitness_machine_feature)) {
    if (const auto features = ftms::parse_machine_features(*bytes)) {
      capabilities.offers_erg = features->power;
      capabilities.offers_grade = features->simulation;
      capabilities.offers_inclination = features->inclination;
      capabilities.offers_resistance = features->resistance;
    }
  }
  if (auto bytes = co_await read_if_present(peripheral, characteristics, uuids::supported_power_range)) {
    if (const auto range = ftms::parse_power_range(*bytes)) {
      capabilities.power_range = PowerRange{range->min_w, range->max_w, range->step_w};
    }
  }
  if (auto bytes = co_await read_if_present(peripheral, characteristics, uuids::supported_inclination_range)) {
    capabilities.inclination_range = level_range(ftms::parse_inclination_range(*bytes));
  }
  if (auto bytes = co_await read_if_present(peripheral, characteristics, uuids::supported_resistance_level_range)) {
    capabilities.resistance_range = level_range(ftms::parse_resistance_range(*bytes));
  }
  co_return capabilities;
}

}  // namespace trainer::ble
