#include "central/module/module_central.hpp"

#include <tuple>

#include <gtest/gtest.h>

#include "support/async.hpp"

namespace central::module {
namespace {

struct Look {
  std::optional<std::string> reason_before;
  std::size_t adapters = 99;
  std::optional<std::string> reason_after;
};

rt::Task<Look> look_at_a_missing_module(rt::Executor ex) {
  ModuleCentral central(ex, "no-such-module.so", "no_such_entry");
  Look look;
  look.reason_before = central.unavailable_reason();
  auto adapters = co_await central.adapters();
  EXPECT_TRUE(adapters) << adapters.error().chain();
  if (adapters) look.adapters = adapters->size();
  look.reason_after = central.unavailable_reason();
  co_return look;
}

// A module that is not there leaves a central with no adapter, and the reason
// names the file, for the doctor; nothing is opened before the first operation.
TEST(ModuleCentral, AMissingModuleListsNoAdapterAndSaysWhy) {
  const auto look = test::run(look_at_a_missing_module);
  EXPECT_EQ(look.reason_before, std::nullopt);
  EXPECT_EQ(look.adapters, 0u);
  ASSERT_TRUE(look.reason_after);
  EXPECT_TRUE(look.reason_after->starts_with(not_loaded)) << *look.reason_after;
  EXPECT_NE(look.reason_after->find("/no-such-module.so: cannot open shared object file"), std::string::npos)
      << *look.reason_after;
}

}  // namespace
}  // namespace central::module
