#include "spokewire/doctor/system_facts.hpp"

// The system's facts come from Linux's /sys and /proc.
#if defined(__linux__)
#include <fstream>

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "spokewire/doctor/port_check.hpp"

namespace spokewire::doctor {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

TEST(DoctorSystem, RfkillIsReadForBluetoothRadiosOnly) {
  const auto dir = fs::temp_directory_path() / ("spokewire-rfkill-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  EXPECT_EQ(rfkill_blocked(dir), std::nullopt);
  write(dir / "rfkill0/type", "wlan");
  write(dir / "rfkill0/soft", "1");
  write(dir / "rfkill0/hard", "0");
  EXPECT_EQ(rfkill_blocked(dir), std::nullopt);
  write(dir / "rfkill1/type", "bluetooth");
  write(dir / "rfkill1/soft", "0");
  write(dir / "rfkill1/hard", "0");
  EXPECT_EQ(rfkill_blocked(dir), false);
  write(dir / "rfkill1/hard", "1");
  EXPECT_EQ(rfkill_blocked(dir), true);
  fs::remove_all(dir);
}

TEST(DoctorSystem, AHeldPortNamesTheProgramThatHoldsIt) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor held(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  const auto port = held.local_endpoint().port();
  const auto failure = bind_failure(port);
  ASSERT_TRUE(failure);
  const auto holder = port_holder(port);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, ::getpid());
  const auto finding = port_finding(port, failure, holder);
  EXPECT_EQ(finding.level, Level::problem);
  EXPECT_EQ(finding.text, "Port " + std::to_string(port) + " is held by another program: " + holder->name +
                              " (process " + std::to_string(::getpid()) + ").");
  held.close();
  EXPECT_FALSE(bind_failure(port));
}

}  // namespace
}  // namespace spokewire::doctor
#endif
