#include "spokewire/protocol/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace spokewire {
namespace {

TEST(CompactJson, WritesObjectsInKeyOrderWithoutSpaces) {
  nlohmann::json value = nlohmann::json::object();
  value["t"] = "x";
  value["list"] = {1, -2, 2.5, nullptr, true, "s"};
  value["nested"] = {{"b", 0.1f}, {"a", nlohmann::json::object()}, {"c", nlohmann::json::array()}};
  value["name"] = std::string("a\"b\\c\n\x01\xFF");
  value["big"] = std::uint64_t{18446744073709551615u};
  EXPECT_EQ(compact_json(value),
            R"({"big":18446744073709551615,"list":[1,-2,2.5,null,true,"s"],)"
            R"("name":"a\"b\\c\n\u0001)" "\xEF\xBF\xBD" R"(",)"
            R"("nested":{"a":{},"b":0.10000000149011612,"c":[]},"t":"x"})");
}

}  // namespace
}  // namespace spokewire
