// Notifying a list whose waiters come and go while they are notified, the
// way the games' writers are reached from the telemetry broadcast.

#include "runtime/wait_list.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/broadcast.hpp"
#include "runtime/callback.hpp"
#include "runtime/waker.hpp"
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
    rt::WaitList<> list;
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

// An "at once" callback that ends its own source while the source notifies
// it: the game that held the telemetry's last sender and receiver drops
// both. The list being walked goes with them; the walk stops there.
TEST(WaitList, ACallbackThatEndsItsOwnSourceEndsTheNotifyThere) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    std::optional<rt::BroadcastSender<int>> sender(rt::make_broadcast<int>(4));
    std::optional<rt::BroadcastReceiver<int>> receiver(sender->subscribe());
    std::optional<rt::BroadcastReceiver<int>> other(sender->subscribe());
    int calls = 0;
    rt::Callback ending(ex, rt::Callback::Calling::at_once, [&] {
      ++calls;
      other.reset();
      receiver.reset();
      sender.reset();
    }, [](std::exception_ptr) { ADD_FAILURE() << "the call threw"; });
    rt::Callback after(ex, rt::Callback::Calling::at_once, [] {}, [](std::exception_ptr) {});
    receiver->set_waker(ending);
    other->set_waker(after);
    sender->send(1);
    EXPECT_FALSE(sender);
    EXPECT_GE(calls, 1);
    co_return;
  });
}

// The list's type says which entries it holds: what take_first() hands back
// needs no cast, and an entry of another kind cannot be added.
struct Sender : rt::WaitEntry {
  using rt::WaitEntry::WaitEntry;
  int value = 0;
};
template <class List, class Entry>
concept Accepts = requires(List list, Entry& entry) { list.add(entry); };
static_assert(std::is_same_v<decltype(std::declval<rt::WaitList<Sender>&>().take_first()), Sender*>);
static_assert(!Accepts<rt::WaitList<Sender>, rt::WaitEntry>);
static_assert(!Accepts<rt::WaitList<Sender>, rt::Wakeable>);
static_assert(Accepts<rt::WaitList<>, rt::Wakeable>);

TEST(WaitList, TakesBackTheEntriesOfItsType) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    rt::Waker waker(ex);
    rt::WaitList<Sender> list;
    Sender first(waker);
    first.value = 7;
    list.add(first);
    Sender* taken = list.take_first();
    EXPECT_EQ(taken, &first);
    EXPECT_EQ(taken->value, 7);
    EXPECT_EQ(list.take_first(), nullptr);
    co_return;
  });
}

// A waker serves one task: a second task's wait fails at once and the first
// task keeps its wait, rather than its wait being replaced and lost.
TEST(Waker, ASecondWaitingTaskIsRefusedAndTheFirstKeepsItsWait) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    rt::Waker waker(ex);
    bool first_woken = false;
    rt::asio::co_spawn(ex, [&]() -> rt::Task<void> {
      co_await waker.wait();
      first_woken = true;
    }, rt::asio::detached);
    co_await test::loop_turn();
    bool refused = false;
    try {
      co_await waker.wait();
    } catch (const boost::system::system_error& e) {
      refused = e.code() == rt::asio::error::already_started;
    }
    EXPECT_TRUE(refused);
    waker.notify();
    co_await test::loop_turn();
    EXPECT_TRUE(first_woken);
  });
}

}  // namespace
