#include "spokewire/bridge/scan_task.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/task.hpp"
#include "support/async.hpp"

namespace {

using namespace std::chrono_literals;

// One heart-rate strap that only ever advertises.
class AdvertisingStrap final : public central::Peripheral {
 public:
  rt::Task<rt::Result<std::optional<central::PeripheralProperties>>> properties() override {
    co_return std::optional<central::PeripheralProperties>{
        central::PeripheralProperties{"C4:DE:11:22:33:44", "HRM \"Pro\"", -61, {central::uuids::heart_rate_service}}};
  }
  rt::Task<rt::Status> connect() override { co_return rt::Error("not connectable"); }
  rt::Task<rt::Status> discover_services() override { co_return rt::Error("not connected"); }
  std::vector<central::Characteristic> characteristics() const override { return {}; }
  rt::Task<rt::Status> subscribe(central::Uuid) override { co_return rt::Error("not connected"); }
  rt::Task<rt::Result<central::NotificationStream>> notifications() override { co_return rt::Error("not connected"); }
  rt::Task<rt::Status> write_with_response(central::Uuid, std::vector<std::uint8_t>) override {
    co_return rt::Error("not connected");
  }
  rt::Task<rt::Result<std::vector<std::uint8_t>>> read(central::Uuid) override { co_return rt::Error("not connected"); }
  rt::Task<rt::Result<bool>> is_connected() override { co_return false; }
  rt::Task<rt::Status> disconnect() override { co_return rt::Status{}; }
};

class OneAdapter final : public central::Adapter {
 public:
  rt::Task<rt::Status> start_scan(std::vector<central::Uuid>) override { co_return rt::Status{}; }
  rt::Task<rt::Status> stop_scan() override { co_return rt::Status{}; }
  rt::Task<rt::Result<std::vector<central::PeripheralPtr>>> peripherals() override {
    co_return std::vector<central::PeripheralPtr>{std::make_shared<AdvertisingStrap>()};
  }
};

class OneStrapCentral final : public central::Central {
 public:
  rt::Task<rt::Result<std::vector<central::AdapterPtr>>> adapters() override {
    co_return std::vector<central::AdapterPtr>{std::make_shared<OneAdapter>()};
  }
};

// The answer waits for room behind the texts already queued, never overtaking them.
TEST(ScanTask, PutsTheScanResultOnTheQueueWaitingForRoom) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto [reply_to, replies] = rt::make_queue<std::string>(16);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(reply_to.try_send("queued " + std::to_string(i)));
    spokewire::start_scan(ex, std::make_shared<OneStrapCentral>(), reply_to, 1ms);
    co_await test::sleep_for(20ms);
    EXPECT_EQ(replies.size(), 16u);
    std::vector<std::string> received;
    for (int i = 0; i < 17; ++i) received.push_back(*co_await replies.receive());
    EXPECT_EQ(received.front(), "queued 0");
    EXPECT_EQ(received.back(),
              R"({"devices":[{"id":"C4:DE:11:22:33:44","kinds":["heart_rate"],"name":"HRM \"Pro\"","rssi":-61}],)"
              R"("t":"scan_result"})");
  });
}

}  // namespace
