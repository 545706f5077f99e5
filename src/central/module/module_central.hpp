#pragma once
// A central whose backend lives in a module beside the executable, opened at
// the first operation rather than at start-up: a bridge that never asks for
// an adapter never maps the backend's libraries. When the module cannot be
// opened the central lists no adapter and says why in unavailable_reason().

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "central/central.hpp"
#include "runtime/asio.hpp"

namespace central::module {

// How unavailable_reason() begins when the module could not be opened.
inline constexpr std::string_view not_loaded = "the Bluetooth module did not load: ";

// A module's entry point: sets `*made` to a new central on `*ex`.
using MakeCentral = void(const rt::Executor* ex, std::shared_ptr<Central>* made);

class ModuleCentral final : public Central {
 public:
  // `file` is a file name in the executable's own directory; `entry` the
  // name of the module's MakeCentral.
  ModuleCentral(rt::Executor ex, std::string file, std::string entry);

  rt::Task<rt::Result<std::vector<AdapterPtr>>> adapters() override;
  std::optional<std::string> unavailable_reason() const override;

 private:
  rt::Result<std::shared_ptr<Central>> open_backend() const;

  rt::Executor ex_;
  std::string file_;
  std::string entry_;
  std::shared_ptr<Central> backend_;
  std::optional<std::string> unavailable_;
};

}  // namespace central::module
