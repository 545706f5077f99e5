#include "spokewire/bridge/shared_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/oneshot.hpp"
#include "runtime/task.hpp"
#include "support/log_capture.hpp"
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

// A central whose every scan waits for its own gate, and counts the scans.
class GatedCentral final : public central::Central {
 public:
  rt::Task<rt::Result<std::vector<central::AdapterPtr>>> adapters() override {
    ++scans;
    auto [gate, wait] = rt::make_oneshot();
    gates.push_back(std::move(gate));
    co_await wait.wait();
    co_return std::vector<central::AdapterPtr>{};
  }
  void end_scan() { gates.at(scans - 1).fire(); }

  int scans = 0;
  std::vector<rt::OneshotSender> gates;
};

const std::string scan_failed = R"({"message":"scan failed: no Bluetooth adapter found","t":"error"})";

// A game's reply queue and its side of the shared scan.
struct Game {
  static Game join(rt::Executor ex) {
    auto [sender, replies] = rt::make_queue<std::string>(16);
    return Game{std::make_shared<spokewire::ScanReplies>(ex, std::move(sender)), std::move(replies)};
  }
  std::shared_ptr<spokewire::ScanReplies> side;
  rt::QueueReceiver<std::string> replies;
};

// Requests made while a scan runs are answered by it, each once; the next
// request after it ended starts a new scan.
TEST(SharedScan, RequestsWhileAScanRunsShareItAndEachGetsOneAnswer) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto central = std::make_shared<GatedCentral>();
    auto scan = std::make_shared<spokewire::SharedScan>(central, 1ms);
    auto first = Game::join(ex);
    auto second = Game::join(ex);
    scan->ask(first.side);
    co_await test::sleep_for(5ms);
    for (int i = 0; i < 3; ++i) scan->ask(second.side);
    scan->ask(first.side);
    co_await test::sleep_for(5ms);
    EXPECT_EQ(central->scans, 1);
    EXPECT_FALSE(first.replies.ready());
    central->end_scan();
    co_await test::sleep_for(5ms);
    EXPECT_FALSE(scan->running());
    EXPECT_EQ(first.replies.size(), 2u);
    EXPECT_EQ(second.replies.size(), 3u);
    EXPECT_EQ(*first.replies.try_receive(), scan_failed);
    scan->ask(second.side);
    co_await test::sleep_for(5ms);
    EXPECT_EQ(central->scans, 2);
    central->end_scan();
    co_await test::sleep_for(5ms);
    EXPECT_EQ(second.replies.size(), 4u);
  });
}

// A game that leaves takes its requests with it; the others still get theirs.
TEST(SharedScan, AGameThatLeftIsOwedNothing) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    test::LogCapture log;
    auto central = std::make_shared<GatedCentral>();
    auto scan = std::make_shared<spokewire::SharedScan>(central, 1ms);
    auto staying = Game::join(ex);
    {
      auto leaving = Game::join(ex);
      for (int i = 0; i < 1000; ++i) scan->ask(leaving.side);
    }
    scan->ask(staying.side);
    co_await test::sleep_for(5ms);
    central->end_scan();
    EXPECT_EQ(co_await staying.replies.receive(), scan_failed);
    co_await test::sleep_for(5ms);
    EXPECT_EQ(central->scans, 1);
    EXPECT_TRUE(log.events().empty());
  });
}

// Answers wait for room behind the texts already queued, never overtaking
// them and never lost, however many are owed.
TEST(SharedScan, AnswersWaitForRoomInTheGamesQueue) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto [sender, replies] = rt::make_queue<std::string>(16);
    auto side = std::make_shared<spokewire::ScanReplies>(ex, sender);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(sender.try_send("queued " + std::to_string(i)));
    auto scan = std::make_shared<spokewire::SharedScan>(std::make_shared<OneStrapCentral>(), 1ms);
    for (int i = 0; i < 40; ++i) scan->ask(side);
    co_await test::sleep_for(20ms);
    EXPECT_EQ(replies.size(), 16u);
    std::vector<std::string> received;
    for (int i = 0; i < 56; ++i) received.push_back(*co_await replies.receive());
    EXPECT_EQ(received.front(), "queued 0");
    EXPECT_EQ(received[15], "queued 15");
    EXPECT_EQ(received.back(),
              R"({"devices":[{"id":"C4:DE:11:22:33:44","kinds":["heart_rate"],"name":"HRM \"Pro\"","rssi":-61}],)"
              R"("t":"scan_result"})");
    EXPECT_EQ(std::count(received.begin(), received.end(), received.back()), 40);
  });
}

}  // namespace
