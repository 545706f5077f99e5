#include "spokewire/args.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace spokewire {
namespace {

struct Parsed {
  std::variant<Args, ExitNow> result;
  std::string out, err;
};

Parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "spokewire");
  std::ostringstream out, err;
  auto result = parse_args(words, out, err);
  return {std::move(result), out.str(), err.str()};
}

TEST(Args, DefaultsAndTargetPrecedence) {
  auto none = std::get<Args>(parse({}).result);
  EXPECT_EQ(none.port, 8765);
  EXPECT_FALSE(none.parent_pid);
  EXPECT_EQ(initial_target(none), TrainerTarget(target::None{}));

  auto both = std::get<Args>(parse({"--sim", "--device", "KICKR"}).result);
  EXPECT_EQ(initial_target(both), TrainerTarget(target::Sim{}));

  auto device = std::get<Args>(parse({"--device", " Kickr Core "}).result);
  EXPECT_EQ(initial_target(device), TrainerTarget(target::Device{" Kickr Core "}));

  auto full = std::get<Args>(parse({"--port", "0", "--parent-pid", "4294967295"}).result);
  EXPECT_EQ(full.port, 0);
  EXPECT_EQ(full.parent_pid, 4294967295u);
}

TEST(Args, NumbersAreUnsignedDecimalWhateverTheirLeadingZeros) {
  struct Case {
    const char* text;
    std::uint16_t port;
  };
  for (const auto& c : {Case{"08765", 8765}, Case{"01000", 1000}, Case{"000", 0}, Case{"65535", 65535},
                        Case{"0000000000000000000000080", 80}}) {
    EXPECT_EQ(std::get<Args>(parse({"--port", c.text}).result).port, c.port) << c.text;
  }
  EXPECT_EQ(std::get<Args>(parse({"--parent-pid", "000123"}).result).parent_pid, 123u);
  EXPECT_EQ(std::get<Args>(parse({"--port=0080"}).result).port, 80);
}

TEST(Args, AllowOriginMayBeRepeated) {
  EXPECT_TRUE(std::get<Args>(parse({}).result).allowed_origins.empty());
  auto two = std::get<Args>(
      parse({"--allow-origin", "https://play.vantrel.example", "--allow-origin=app://x"}).result);
  EXPECT_EQ(two.allowed_origins, (std::vector<std::string>{"https://play.vantrel.example", "app://x"}));
}

TEST(Args, HelpShowsAboutTextOptionsAndDefaultPort) {
  auto p = parse({"--help"});
  EXPECT_EQ(std::get<ExitNow>(p.result).status, 0);
  for (const char* expected : {"Smart trainer and sensor to WebSocket bridge for Vantrel", "--sim", "--device",
                               "DEVICE", "--port", "PORT", "8765", "--parent-pid", "PARENT_PID",
                               "WebSocket port on 127.0.0.1", "--allow-origin", "ORIGIN"}) {
    EXPECT_NE(p.out.find(expected), std::string::npos) << expected;
  }
}

TEST(Args, VersionPrintsNameAndVersionAndExitsZero) {
  auto p = parse({"--sim", "--version"});
  ASSERT_TRUE(std::holds_alternative<ExitNow>(p.result));
  EXPECT_EQ(std::get<ExitNow>(p.result).status, 0);
  EXPECT_TRUE(std::regex_match(p.out, std::regex(R"(spokewire \d+\.\d+\.\d+\n)"))) << p.out;
  EXPECT_EQ(p.out, std::string(version_text()) + "\n");
  EXPECT_EQ(p.err, "");
}

TEST(Args, EveryUsageErrorExitsTwoWithAUsageLine) {
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"}, {"--port"}, {"--port", "70000"}, {"--port", "abc"}, {"--port", "-1"},
      {"--parent-pid", "-1"}, {"--parent-pid", "4294967296"}, {"stray"},
      {"--port", "0x50"}, {"--port", " 80"}, {"--port", "80 "}, {"--port", "+80"}, {"--port", ""},
      {"--port", "8e3"}, {"--port", "065536"}, {"--port", "99999999999999999999999"},
      {"--parent-pid", "0x10"}, {"--parent-pid", " 1"}, {"--parent-pid", "1.0"},
      {"--allow-origin"}, {"--allow-origin", "app://a", "app://b"}};
  for (const auto& words : bad) {
    auto p = parse(words);
    const auto shown = words[0] + (words.size() > 1 ? " '" + words[1] + "'" : "");
    ASSERT_TRUE(std::holds_alternative<ExitNow>(p.result)) << shown;
    EXPECT_EQ(std::get<ExitNow>(p.result).status, 2) << shown;
    EXPECT_NE(p.err.find("Usage: spokewire"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace spokewire
