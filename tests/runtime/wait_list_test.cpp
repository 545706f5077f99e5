// Notifying a list whose waiters come and go while they are notified, the
// way the games' writers are reached from the telemetry broadcast.

#include "runtime/wait_list.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/broadcast.hpp"
#include "runtime/callback.hpp"
#include "support/async.hpp"

namespace {

using Texts = std::vector<std::string>;

// A game's writer in miniature: called at once from the broadcast's send, it
// takes every text there is; `on_text` may act on the other games meanwhile.
struct Game {
  Game(rt::Executor ex, rt::BroadcastReceiver<std::string> texts)
      : receiver(std::move(texts)),
        call(std::in_place, ex, rt::Callback::Calling::at_once, [this] { take(); },
             [this](std::exception_ptr) { ended = true; }) {
    receiver.set_waker(*call);
  }

  void take() {
    if (ended) return;
    while (auto event = receiver.try_receive()) {
      const auto& text = *std::get<std::shared_ptr<const std::string>>(*event);
      received.push_back(text);
      if (on_text) on_text(text);
    }
  }

  rt::BroadcastReceiver<std::string> receiver;
  std::optional<rt::Callback> call;
  std::function<void(const std::string&)> on_text;
  Texts received;
  bool ended = false;
};

// Game 1 ends games 0 (already called) and 2 (not yet) the moment it sees
// "a"; game 3 fails on "a". The send still reaches every game that is left,
// and the next text reaches them all again.
TEST(WaitList, AGameEndedInsideABroadcastLeavesTheOtherGamesRunning) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto sender = rt::make_broadcast<std::string>(8);
    std::array<std::unique_ptr<Game>, 5> games;
    for (auto& game : games) game = std::make_unique<Game>(ex, sender.subscribe());
    games[1]->on_text = [&](const std::string& text) {
      if (text != "a") return;
      games[0]->call.reset();
      games[2]->call.reset();
    };
    games[3]->on_text = [](const std::string& text) {
      if (text == "a") throw std::runtime_error("out of memory");
    };
    EXPECT_NO_THROW(sender.send("a"));
    EXPECT_NO_THROW(sender.send("b"));
    EXPECT_EQ(games[0]->received, Texts{"a"});
    EXPECT_EQ(games[1]->received, (Texts{"a", "b"}));
    EXPECT_EQ(games[2]->received, Texts{});
    EXPECT_EQ(games[3]->received, Texts{"a"});
    EXPECT_TRUE(games[3]->ended);
    EXPECT_EQ(games[4]->received, (Texts{"a", "b"}));
    co_return;
  });
}

// A waiter that joins while the list is being notified came after the
// change: it is reached from the next one on.
TEST(WaitList, AWaiterJoiningDuringANotifyIsReachedFromTheNextOne) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    rt::WaitList list;
    int late_calls = 0;
    rt::Callback late(ex, rt::Callback::Calling::at_once, [&] { ++late_calls; }, {});
    rt::Callback joining(ex, rt::Callback::Calling::at_once, [&] { list.add(late); }, {});
    list.add(joining);
    list.notify_all();
    EXPECT_EQ(late_calls, 0);
    list.notify_all();
    EXPECT_EQ(late_calls, 1);
    EXPECT_EQ(list.size(), 2u);
    co_return;
  });
}

}  // namespace
