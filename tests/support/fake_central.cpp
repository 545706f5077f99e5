// The fakes' coroutines live here, not in the header (see async.cpp).

#include "support/fake_central.hpp"

namespace test {

rt::Task<rt::Status> FakeAdapter::start_scan(std::vector<central::Uuid>) { co_return rt::Status{}; }

rt::Task<rt::Status> FakeAdapter::stop_scan() { co_return rt::Status{}; }

rt::Task<rt::Result<std::vector<central::PeripheralPtr>>> FakeAdapter::peripherals() { co_return peripherals_; }

rt::Task<rt::Result<std::vector<central::AdapterPtr>>> FakeCentral::adapters() { co_return adapters_; }

}  // namespace test
