#pragma once
// What becomes of a trainer's control-point request before it is carried out:
// refused or lost as the world file says (the first few of each link only,
// if it says so), or as chaos has decided for the next one.

#include <cstdint>
#include <optional>
#include <vector>

#include "central/virtual/world_description.hpp"

namespace central::virt {

struct RequestFate {
  enum class Kind { carry_out, refuse, ignore } kind = Kind::carry_out;
  std::uint8_t result = 0;  // refuse: the result to answer
  friend bool operator==(const RequestFate&, const RequestFate&) = default;
};

class RequestFaults {
 public:
  // `own_failure`: the model's answer to a refused request when the world file names none.
  RequestFaults(const DeviceDescription& description, std::uint8_t own_failure);

  // Decides, and counts, one request.
  RequestFate fate(std::uint8_t opcode);
  // The next request, whatever it is, meets this fate.
  void force_next(RequestFate fate) { forced_ = fate; }
  // Counted afresh on the next link.
  void on_disconnect();

 private:
  std::vector<std::uint8_t> refused_opcodes_;
  std::vector<std::uint8_t> unanswered_opcodes_;
  std::optional<unsigned> refuse_first_times_;
  std::uint8_t refusal_result_;
  unsigned refused_ = 0;
  std::optional<RequestFate> forced_;
};

}  // namespace central::virt
