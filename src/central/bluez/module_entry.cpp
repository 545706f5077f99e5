#include "central/bluez/module_entry.hpp"

#include <type_traits>

#include "central/bluez/bluez_central.hpp"

extern "C" __attribute__((visibility("default"))) void spokewire_make_bluez_central(
    const rt::Executor* ex, std::shared_ptr<central::Central>* made) {
  *made = std::make_shared<central::bluez::BluezCentral>(*ex);
}

// The program looks the entry up by its name: keep the two in step.
static_assert(std::is_same_v<decltype(spokewire_make_bluez_central), central::module::MakeCentral>);
