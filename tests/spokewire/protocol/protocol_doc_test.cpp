// docs/protocol.md is what game developers read: every message the reader
// accepts and the writer produces must be documented there, with an example
// that the bridge itself reads or writes the same way.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "spokewire/protocol/client_msg.hpp"
#include "spokewire/protocol/outbound.hpp"
#include "spokewire/protocol/state_text.hpp"

namespace spokewire {
namespace {

using nlohmann::json;

std::string protocol_doc() {
  std::ifstream file(SPOKEWIRE_SOURCE_DIR "/docs/protocol.md");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The examples: each ```json block, keyed by its "t".
std::map<std::string, json> examples(const std::string& doc) {
  std::map<std::string, json> found;
  const std::regex block("```json\n([\\s\\S]*?)```");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), block); it != std::sregex_iterator(); ++it) {
    const auto example = json::parse((*it)[1].str());
    found[example.at("t").get<std::string>()] = example;
  }
  return found;
}

// The reader names every tag it accepts when it meets one it does not.
std::vector<std::string> tags_the_reader_accepts() {
  const auto read = read_client_msg(R"({"t":"?"})");
  const auto& description = std::get<BadMessage>(read).description;
  const auto list = description.substr(description.find("one of "));
  std::vector<std::string> tags;
  const std::regex quoted("`([a-z_]+)`");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator(); ++it) {
    tags.push_back((*it)[1].str());
  }
  return tags;
}

std::map<std::string, json> what_the_writer_produces() {
  std::map<std::string, json> produced;
  for (const auto& text : {telemetry_text(TelemetryFrame{}), scan_result_text({{"C4:DE:11:22:33:44", "KICKR", -48, {}}}),
                           error_text("bad message: x"), log_text({"2026-12-17T05:01:02.345Z", "warn", "spokewire", "x"}),
                           state_text(StateReport{})}) {
    const auto message = json::parse(text);
    produced[message.at("t").get<std::string>()] = message;
  }
  return produced;
}

std::set<std::string> keys_of(const json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

TEST(ProtocolDoc, EveryMessageTheReaderAcceptsIsDocumentedWithAnExampleItReads) {
  const auto doc = protocol_doc();
  ASSERT_FALSE(doc.empty()) << "docs/protocol.md is missing";
  const auto documented = examples(doc);
  const auto tags = tags_the_reader_accepts();
  ASSERT_EQ(tags.size(), std::variant_size_v<ClientMsg>);
  for (const auto& tag : tags) {
    EXPECT_NE(doc.find("\n### " + tag + "\n"), std::string::npos) << "no section for " << tag;
    const auto example = documented.find(tag);
    if (example == documented.end()) {
      ADD_FAILURE() << "no example of " << tag;
      continue;
    }
    const auto read = read_client_msg(example->second.dump());
    EXPECT_TRUE(std::holds_alternative<ClientMsg>(read)) << tag << ": " << std::get<BadMessage>(read).description;
  }
}

TEST(ProtocolDoc, EveryMessageTheWriterProducesIsDocumentedWithItsMembers) {
  const auto doc = protocol_doc();
  const auto documented = examples(doc);
  for (const auto& [tag, message] : what_the_writer_produces()) {
    EXPECT_NE(doc.find("\n### " + tag + "\n"), std::string::npos) << "no section for " << tag;
    const auto example = documented.find(tag);
    if (example == documented.end()) {
      ADD_FAILURE() << "no example of " << tag;
      continue;
    }
    EXPECT_EQ(keys_of(example->second), keys_of(message)) << tag;
    for (const auto& key : keys_of(message)) {
      EXPECT_NE(doc.find("| `" + key + "` |"), std::string::npos) << tag << "." << key << " has no row";
    }
  }
}

}  // namespace
}  // namespace spokewire
