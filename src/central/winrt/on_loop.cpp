#include "central/winrt/on_loop.hpp"

namespace central::winrt {
namespace {

// Lives in the loop's execution context, which shuts its services down
// before it frees anything: the gate closes first.
class GateService final : public rt::asio::execution_context::service {
 public:
  static inline rt::asio::execution_context::id id;

  explicit GateService(rt::asio::execution_context& context) : service(context) {}

  std::shared_ptr<LoopGate> gate(const rt::Executor& ex) {
    std::lock_guard lock(mutex_);
    if (!gate_) gate_ = std::make_shared<LoopGate>(ex);
    return gate_;
  }

 private:
  void shutdown() override {
    std::lock_guard lock(mutex_);
    if (gate_) gate_->close();
  }

  std::mutex mutex_;
  std::shared_ptr<LoopGate> gate_;
};

}  // namespace

std::shared_ptr<LoopGate> loop_gate(const rt::Executor& ex) {
  auto& context = rt::asio::query(ex, rt::asio::execution::context);
  return rt::asio::use_service<GateService>(context).gate(ex);
}

}  // namespace central::winrt
