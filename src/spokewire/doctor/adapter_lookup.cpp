#include "spokewire/doctor/adapter_lookup.hpp"

#include "spokewire/doctor/system_facts.hpp"
#include "spokewire/trace_setup.hpp"

namespace spokewire::doctor {

rt::Task<AdapterLookup> look_up_adapters(central::Central& central) {
  AdapterLookup lookup;
  auto& facts = lookup.facts;
  facts.backend = backend_name();
  facts.stack = this_stack();
  auto adapters = co_await central.adapters();
  if (adapters) {
    facts.adapters = adapters->size();
    lookup.adapters = std::move(adapters.value());
  } else {
    facts.adapters = adapters.error();
  }
  facts.unavailable_reason = central.unavailable_reason();
#if defined(__linux__)
  facts.rfkill_blocked = rfkill_blocked();
#endif
  co_return lookup;
}

}  // namespace spokewire::doctor
