#include "central/virtual/models/request_faults.hpp"

#include <algorithm>
#include <utility>

namespace central::virt {
namespace {

bool listed(const std::vector<std::uint8_t>& opcodes, std::uint8_t opcode) {
  return std::find(opcodes.begin(), opcodes.end(), opcode) != opcodes.end();
}

}  // namespace

RequestFaults::RequestFaults(const DeviceDescription& description, std::uint8_t own_failure)
    : refused_opcodes_(description.reject_opcodes),
      unanswered_opcodes_(description.unanswered_opcodes),
      refuse_first_times_(description.reject_first_times),
      refusal_result_(description.reject_result.value_or(own_failure)) {}

RequestFate RequestFaults::fate(std::uint8_t opcode) {
  if (auto forced = std::exchange(forced_, std::nullopt)) return *forced;
  if (listed(unanswered_opcodes_, opcode)) return {RequestFate::Kind::ignore};
  if (!listed(refused_opcodes_, opcode)) return {};
  if (refuse_first_times_ && refused_ >= *refuse_first_times_) return {};
  ++refused_;
  return {RequestFate::Kind::refuse, refusal_result_};
}

void RequestFaults::on_disconnect() {
  refused_ = 0;
  forced_.reset();
}

}  // namespace central::virt
