#pragma once
// A private D-Bus daemon with the mock BlueZ on it, started by mock_bus.py for
// one test and pointed to by DBUS_SYSTEM_BUS_ADDRESS while it lives. The
// launcher stops both when its standard input closes, which also happens
// when the test process dies; MockControl drives the mock's test interface.

#include <fcntl.h>
#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace test {

class MockBusProcess {
 public:
  // `args` go to mock_bus.py: "--no-bluez" for a bus without BlueZ, else the mock's options.
  explicit MockBusProcess(const std::vector<std::string>& args = {}) {
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    const auto launcher = (std::filesystem::path(SPOKEWIRE_SOURCE_DIR) / "tests/central/bluez/mock_bus.py").string();
    std::vector<std::string> argv_text{"/usr/bin/python3", launcher};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      std::vector<char*> argv;
      for (auto& a : argv_text) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];
    stdout_ = from_child[0];
    address_ = read_line();
    if (address_.empty()) {
      stop();
      throw std::runtime_error("mock bus did not start");
    }
    if (const char* before = std::getenv(variable)) previous_address_ = before;
    setenv(variable, address_.c_str(), 1);
  }

  ~MockBusProcess() {
    if (previous_address_) {
      setenv(variable, previous_address_->c_str(), 1);
    } else {
      unsetenv(variable);
    }
    stop();
  }
  MockBusProcess(const MockBusProcess&) = delete;
  MockBusProcess& operator=(const MockBusProcess&) = delete;

  const std::string& address() const { return address_; }

 private:
  std::string read_line() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{stdout_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char c;
      if (read(stdout_, &c, 1) != 1) return {};
      if (c == '\n') return line;
      line += c;
    }
  }

  void stop() {
    if (stdin_ >= 0) close(std::exchange(stdin_, -1));
    if (stdout_ >= 0) close(std::exchange(stdout_, -1));
    if (pid_ <= 0) return;
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  static constexpr const char* variable = "DBUS_SYSTEM_BUS_ADDRESS";

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string address_;
  std::optional<std::string> previous_address_;
};

// The mock's test-control interface, called synchronously on a connection of
// the test's own.
class MockControl {
 public:
  using Write = std::tuple<std::string, std::vector<std::uint8_t>, std::string>;  // uuid, value, write type

  MockControl()
      : connection_(sdbus::createSystemBusConnection()),
        control_(sdbus::createProxy(*connection_, "org.bluez", "/test/control")),
        adapter_(sdbus::createProxy(*connection_, "org.bluez", "/org/bluez/hci0")) {}

  std::vector<Write> writes(const std::string& address) {
    std::vector<sdbus::Struct<std::string, std::vector<std::uint8_t>, std::string>> raw;
    control_->callMethod("Writes").onInterface(interface).withArguments(address).storeResultsTo(raw);
    return {raw.begin(), raw.end()};
  }

  // Method names, in call order; "adapter" for hci0's, "hciN" for that adapter's.
  std::vector<std::string> calls(const std::string& who) {
    std::vector<std::string> calls;
    control_->callMethod("Calls").onInterface(interface).withArguments(who).storeResultsTo(calls);
    return calls;
  }

  std::map<std::string, sdbus::Variant> discovery_filter() {
    std::map<std::string, sdbus::Variant> filter;
    control_->callMethod("DiscoveryFilter").onInterface(interface).storeResultsTo(filter);
    return filter;
  }

  bool notify(const std::string& address, const std::string& uuid,
              const std::vector<std::vector<std::uint8_t>>& values) {
    bool delivered = false;
    control_->callMethod("Notify")
        .onInterface(interface)
        .withArguments(address, uuid, values)
        .storeResultsTo(delivered);
    return delivered;
  }

  void set_fault(const std::string& address, const std::string& method, const std::string& name,
                 const std::string& message) {
    control_->callMethod("SetFault").onInterface(interface).withArguments(address, method, name, message);
  }

  void hold_services(const std::string& address) {
    control_->callMethod("HoldServices").onInterface(interface).withArguments(address);
  }

  void drop_link(const std::string& address) {
    control_->callMethod("DropLink").onInterface(interface).withArguments(address);
  }

  void set_properties(const std::string& address, const std::map<std::string, sdbus::Variant>& changed,
                      const std::vector<std::string>& invalidated) {
    control_->callMethod("SetProperties").onInterface(interface).withArguments(address, changed, invalidated);
  }

  void remove_device(const std::string& address) {
    std::string path = "/org/bluez/hci0/dev_" + address;
    for (auto& c : path) c = c == ':' ? '_' : c;
    adapter_->callMethod("RemoveDevice").onInterface("org.bluez.Adapter1").withArguments(sdbus::ObjectPath(path));
  }

  void set_powered(const std::string& adapter, bool powered) {
    control_->callMethod("SetPowered").onInterface(interface).withArguments(adapter, powered);
  }

  void add_adapter(const std::string& name) {
    control_->callMethod("AddAdapter").onInterface(interface).withArguments(name);
  }

  // From now on BlueZ acknowledges each write this late, one pending write
  // per characteristic (a second fails with org.bluez.Error.InProgress).
  void set_write_ack_delay(std::uint32_t ms) {
    control_->callMethod("SetWriteAckDelay").onInterface(interface).withArguments(ms);
  }

  void vanish() { control_->callMethod("Vanish").onInterface(interface); }

 private:
  static constexpr const char* interface = "test.mock.Control1";
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> control_;
  std::unique_ptr<sdbus::IProxy> adapter_;
};

}  // namespace test
