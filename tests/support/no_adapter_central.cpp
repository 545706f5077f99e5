// The fake's coroutine lives here, not in the header (see async.cpp).

#include "support/no_adapter_central.hpp"

namespace test {

rt::Task<rt::Result<std::vector<central::AdapterPtr>>> NoAdapterCentral::adapters() {
  if (gate_) co_await gate_->wait();
  co_return std::vector<central::AdapterPtr>{};
}

}  // namespace test
