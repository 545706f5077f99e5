#include "spokewire/bridge/scan_task.hpp"

#include <utility>

#include "runtime/task.hpp"
#include "spokewire/protocol/outbound.hpp"
#include "trainer/ble/discovery.hpp"

namespace spokewire {

rt::Task<void> scan_task(std::shared_ptr<central::Central> central, rt::QueueSender<std::string> reply_to,
                         std::chrono::milliseconds duration, ScansRunning::Token running) {
  auto found = co_await trainer::ble::scan(*central, duration);
  running.reset();  // the scan is over, whether or not its session takes the answer
  std::string reply = found ? scan_result_text(found.value()) : error_text("scan failed: " + found.error().chain());
  co_await reply_to.send(std::move(reply));  // closed: the session has ended
}

void start_scan(rt::Executor ex, std::shared_ptr<central::Central> central, rt::QueueSender<std::string> reply_to,
                std::chrono::milliseconds duration, ScansRunning::Token running) {
  rt::detach(ex, scan_task(std::move(central), std::move(reply_to), duration, std::move(running)));
}

}  // namespace spokewire
