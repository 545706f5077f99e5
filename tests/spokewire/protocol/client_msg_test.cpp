#include "spokewire/protocol/client_msg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

namespace spokewire {
namespace {

// What the reader made of a text, as one printable line.
std::string outcome(std::string_view text) {
  const ReadResult result = read_client_msg(text);
  if (const auto* bad = std::get_if<BadMessage>(&result)) return "bad: " + bad->description;
  return "message #" + std::to_string(std::get<ClientMsg>(result).index());
}

// --- accepted texts ----------------------------------------------------------

struct Accepted {
  std::string_view text;
  ClientMsg expected;
};

void PrintTo(const Accepted& c, std::ostream* os) { *os << c.text; }

class AcceptedText : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedText, ReadsTheVariant) {
  const ReadResult result = read_client_msg(GetParam().text);
  ASSERT_TRUE(std::holds_alternative<ClientMsg>(result)) << outcome(GetParam().text);
  EXPECT_TRUE(std::get<ClientMsg>(result) == GetParam().expected)
      << "read as message #" << std::get<ClientMsg>(result).index();
}

INSTANTIATE_TEST_SUITE_P(
    EveryVariant, AcceptedText,
    testing::Values(
        Accepted{R"({"t":"scan"})", msg::Scan{}},
        Accepted{R"({"t":"connect","id":"C4:DE:11:22:33:44"})", msg::Connect{"C4:DE:11:22:33:44"}},
        Accepted{R"({"t":"connect","id":""})", msg::Connect{""}},
        Accepted{R"({"t":"connect_sim"})", msg::ConnectSim{}},
        Accepted{R"({"t":"disconnect"})", msg::Disconnect{}},
        Accepted{R"({"t":"sensors","power":"","cadence":"AA:BB","heart_rate":"sim"})",
                 msg::Sensors{"", "AA:BB", "sim"}},
        Accepted{R"({"t":"sim","grade":-2.5})", msg::Sim{-2.5f}},
        Accepted{R"({"t":"sim","grade":5})", msg::Sim{5.0f}},
        Accepted{R"({"t":"erg","watts":200})", msg::Erg{200}},
        Accepted{R"({"t":"erg","watts":0})", msg::Erg{0}},
        Accepted{R"({"t":"erg","watts":65535})", msg::Erg{65535}},
        Accepted{R"({"t":"rider","weight":72.5})", msg::Rider{72.5f}},
        Accepted{R"({"t":"sim_power","watts":180})", msg::SimPower{180}},
        Accepted{R"({"t":"watch_log"})", msg::WatchLog{}},
        Accepted{R"({"t":"watch_state"})", msg::WatchState{}}));

INSTANTIATE_TEST_SUITE_P(
    MembersAndLayout, AcceptedText,
    testing::Values(
        // Members a variant does not have are ignored, whatever they hold.
        Accepted{R"({"t":"erg","watts":150,"extra":[1,2]})", msg::Erg{150}},
        Accepted{R"({"t":"scan","id":"x","watts":[1,{"a":null}],"n":-0})", msg::Scan{}},
        // The tag may stand anywhere.
        Accepted{R"({"watts":150,"t":"erg"})", msg::Erg{150}},
        // Absent sensor members take their defaults.
        Accepted{R"({"t":"sensors"})", msg::Sensors{"trainer", "auto", "none"}},
        Accepted{R"({"t":"sensors","heart_rate":"C4:DE:11:22:33:44"})",
                 msg::Sensors{"trainer", "auto", "C4:DE:11:22:33:44"}},
        // White space around and inside.
        Accepted{" \t\r\n{ \"t\" : \"scan\" }\n ", msg::Scan{}},
        // Escapes count after decoding, keys included.
        Accepted{R"({"\u0074":"sc\u0061n"})", msg::Scan{}},
        Accepted{R"({"t":"connect","id":"KICKR \u00e9 \ud83d\ude00 \"x\" \\ \/"})",
                 msg::Connect{"KICKR \xC3\xA9 \xF0\x9F\x98\x80 \"x\" \\ /"}},
        Accepted{"{\"t\":\"connect\",\"id\":\"V\xC3\xA9lo\"}", msg::Connect{"V\xC3\xA9lo"}}));

INSTANTIATE_TEST_SUITE_P(
    ArrayForm, AcceptedText,
    testing::Values(Accepted{R"(["scan"])", msg::Scan{}},
                    Accepted{R"(["erg",200])", msg::Erg{200}},
                    Accepted{R"(["connect","KICKR"])", msg::Connect{"KICKR"}},
                    Accepted{R"(["sim",1.5e1])", msg::Sim{15.0f}},
                    Accepted{R"(["sensors","sim"])", msg::Sensors{"sim", "auto", "none"}},
                    Accepted{R"(["sensors","a","b","c"])", msg::Sensors{"a", "b", "c"}}));

// --- numbers for grade and weight ----------------------------------------------

struct GradeCase {
  std::string_view number;
  float expected;
};

void PrintTo(const GradeCase& c, std::ostream* os) { *os << c.number; }

class GradeNumber : public testing::TestWithParam<GradeCase> {};

TEST_P(GradeNumber, BecomesTheNearestFloat) {
  const std::string text = R"({"t":"sim","grade":)" + std::string(GetParam().number) + "}";
  const ReadResult result = read_client_msg(text);
  ASSERT_TRUE(std::holds_alternative<ClientMsg>(result)) << outcome(text);
  const auto& sim = std::get<msg::Sim>(std::get<ClientMsg>(result));
  EXPECT_EQ(sim.grade, GetParam().expected);
  EXPECT_EQ(std::signbit(sim.grade), std::signbit(GetParam().expected));
}

constexpr float infinity = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, GradeNumber,
    testing::Values(GradeCase{"5", 5.0f}, GradeCase{"-3", -3.0f}, GradeCase{"0.1", 0.1f},
                    GradeCase{"2.5E-1", 0.25f}, GradeCase{"16777217", 16777216.0f},
                    GradeCase{"3.4028235e38", std::numeric_limits<float>::max()},
                    // Beyond the float range: infinity, saturated later by the encoders.
                    GradeCase{"1e300", infinity}, GradeCase{"-1e300", -infinity},
                    GradeCase{"123456789012345678901234567890", 1.2345679e29f},
                    // Below the double range: zero, keeping the sign.
                    GradeCase{"1e-400", 0.0f}, GradeCase{"-1e-400", -0.0f},
                    GradeCase{"-0", -0.0f}, GradeCase{"0e99999999999", 0.0f}));

// --- refused texts -------------------------------------------------------------

struct Refused {
  std::string_view text;
  std::string description;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.text; }

class RefusedText : public testing::TestWithParam<Refused> {};

TEST_P(RefusedText, DescribesTheFirstFault) {
  EXPECT_EQ(outcome(GetParam().text), "bad: " + GetParam().description);
}

// The contract examples the game relies on.
INSTANTIATE_TEST_SUITE_P(
    Contract, RefusedText,
    testing::Values(
        Refused{"", "EOF while parsing a value at line 1 column 0"},
        Refused{"{}", "missing field `t` at line 1 column 2"},
        Refused{"[]", "missing field `t` at line 1 column 2"},
        Refused{R"({"t":"erg","watts":150.0})",
                "invalid type: floating point `150.0`, expected u16"},
        Refused{R"({"t":"erg","watts":65536})", "invalid value: integer `65536`, expected u16"},
        Refused{R"({"t":"erg","watts":-1})", "invalid value: integer `-1`, expected u16"},
        Refused{R"(["scan",1])", "invalid length 1, expected 0 elements in sequence"},
        Refused{R"(["erg"])",
                "invalid length 0, expected struct variant ClientMsg::Erg with 1 element"},
        Refused{R"(["sensors","a","b","c","d"])",
                "invalid length 4, expected 3 elements in sequence"},
        Refused{R"(["erg",1,2])", "invalid length 2, expected 1 element in sequence"},
        Refused{R"({"t":"Scan"})",
                "unknown variant `Scan`, expected one of `scan`, `connect`, `connect_sim`, "
                "`disconnect`, `sensors`, `sim`, `erg`, `rider`, `sim_power`, `watch_log`, `watch_state` at line 1 column 11"},
        Refused{R"({"t":5})",
                "invalid type: integer `5`, expected variant identifier at line 1 column 6"},
        Refused{"5",
                "invalid type: integer `5`, expected internally tagged enum ClientMsg "
                "at line 1 column 1"},
        Refused{R"("x")",
                "invalid type: string \"x\", expected internally tagged enum ClientMsg "
                "at line 1 column 3"},
        Refused{"null",
                "invalid type: null, expected internally tagged enum ClientMsg at line 1 column 4"},
        Refused{R"({"t":"sensors","power":null})", "invalid type: null, expected a string"},
        Refused{R"({"t":"connect"})", "missing field `id`"},
        Refused{R"({"t":"erg","watts":1,"watts":2})", "duplicate field `watts`"},
        Refused{R"({"t":"sim","grade":"5"})", "invalid type: string \"5\", expected f32"},
        Refused{R"({"t":"scan"} {"t":"scan"})", "trailing characters at line 1 column 14"}));

// Faults of the tag itself: placed where the reader stands when it finds them.
INSTANTIATE_TEST_SUITE_P(
    Tag, RefusedText,
    testing::Values(
        Refused{R"({"a":1})", "missing field `t` at line 1 column 7"},
        Refused{"{\r\n}", "missing field `t` at line 2 column 1"},
        Refused{"{\n\"t\": \"Scan\"\n}",
                "unknown variant `Scan`, expected one of `scan`, `connect`, `connect_sim`, "
                "`disconnect`, `sensors`, `sim`, `erg`, `rider`, `sim_power`, `watch_log`, `watch_state` at line 2 column 11"},
        Refused{R"(["Scan"])",
                "unknown variant `Scan`, expected one of `scan`, `connect`, `connect_sim`, "
                "`disconnect`, `sensors`, `sim`, `erg`, `rider`, `sim_power`, `watch_log`, `watch_state` at line 1 column 7"},
        Refused{R"({"t":"scan","t":"scan"})", "duplicate field `t` at line 1 column 15"},
        Refused{R"({"t":"scan","t" :1})", "duplicate field `t` at line 1 column 16"},
        Refused{R"({"t":null})",
                "invalid type: null, expected variant identifier at line 1 column 9"},
        Refused{R"({"t":-1.5})",
                "invalid type: floating point `-1.5`, expected variant identifier "
                "at line 1 column 9"},
        Refused{R"({"t":true})",
                "invalid type: boolean `true`, expected variant identifier at line 1 column 9"},
        // An array or object tag is refused on sight, before its bracket.
        Refused{R"({"t": ["scan"]})",
                "invalid type: sequence, expected variant identifier at line 1 column 6"},
        Refused{R"({"t":{}})", "invalid type: map, expected variant identifier at line 1 column 5"},
        Refused{"[[]]", "invalid type: sequence, expected variant identifier at line 1 column 1"},
        Refused{"[5]", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
        // A bad tag is found before the members after it are read.
        Refused{R"({"t":"nope","watts":[})",
                "unknown variant `nope`, expected one of `scan`, `connect`, `connect_sim`, "
                "`disconnect`, `sensors`, `sim`, `erg`, `rider`, `sim_power`, `watch_log`, `watch_state` at line 1 column 11"},
        Refused{"true",
                "invalid type: boolean `true`, expected internally tagged enum ClientMsg "
                "at line 1 column 4"},
        Refused{"-0",
                "invalid type: floating point `-0.0`, expected internally tagged enum ClientMsg "
                "at line 1 column 2"},
        Refused{"-9223372036854775808",
                "invalid type: integer `-9223372036854775808`, expected internally tagged enum "
                "ClientMsg at line 1 column 20"}));

// Faults of an identified variant's members carry no place.
INSTANTIATE_TEST_SUITE_P(
    Members, RefusedText,
    testing::Values(
        Refused{R"({"t":"connect","id":5})", "invalid type: integer `5`, expected a string"},
        Refused{R"({"t":"connect","id":["a"]})", "invalid type: sequence, expected a string"},
        Refused{R"({"t":"sim"})", "missing field `grade`"},
        Refused{R"({"t":"rider"})", "missing field `weight`"},
        Refused{R"({"t":"sim_power"})", "missing field `watts`"},
        Refused{R"({"t":"sim","grade":null})", "invalid type: null, expected f32"},
        Refused{R"({"t":"sim","grade":false})", "invalid type: boolean `false`, expected f32"},
        Refused{R"({"t":"rider","weight":{"kg":70}})", "invalid type: map, expected f32"},
        Refused{R"({"t":"erg","watts":1.5e2})",
                "invalid type: floating point `150.0`, expected u16"},
        Refused{R"({"t":"erg","watts":-0})", "invalid type: floating point `-0.0`, expected u16"},
        Refused{R"({"t":"erg","watts":"150"})", "invalid type: string \"150\", expected u16"},
        Refused{R"({"t":"sim_power","watts":18446744073709551615})",
                "invalid value: integer `18446744073709551615`, expected u16"},
        Refused{R"({"t":"sim_power","watts":18446744073709551616})",
                "invalid type: floating point `18446744073709552000.0`, expected u16"},
        Refused{R"({"t":"erg","watts":1e300})",
                "invalid type: floating point `1" + std::string(300, '0') + ".0`, expected u16"},
        Refused{R"({"t":"erg","watts":0.000001})",
                "invalid type: floating point `0.000001`, expected u16"},
        // Members are checked in text order; a repeat is found before its value.
        Refused{R"({"t":"sensors","cadence":1,"power":null})",
                "invalid type: integer `1`, expected a string"},
        Refused{R"({"t":"sensors","power":"a","power":5})", "duplicate field `power`"},
        Refused{R"(["connect"])",
                "invalid length 0, expected struct variant ClientMsg::Connect with 1 element"},
        Refused{R"(["sim_power"])",
                "invalid length 0, expected struct variant ClientMsg::SimPower with 1 element"},
        Refused{R"(["disconnect",1,2])", "invalid length 2, expected 0 elements in sequence"},
        Refused{R"(["erg","x"])", "invalid type: string \"x\", expected u16"},
        // The members are filled before anything after the value is looked at.
        Refused{R"({"t":"erg"} x)", "missing field `watts`"}));

// Syntax faults, placed at the last byte examined (columns count bytes).
INSTANTIATE_TEST_SUITE_P(
    Syntax, RefusedText,
    testing::Values(
        Refused{"   ", "EOF while parsing a value at line 1 column 3"},
        Refused{"x", "expected value at line 1 column 1"},
        Refused{"tru", "EOF while parsing a value at line 1 column 3"},
        Refused{R"({"t":"scan","x":tru})", "expected ident at line 1 column 20"},
        Refused{R"({"t":"scan",})", "trailing comma at line 1 column 13"},
        Refused{R"(["erg",200,])", "trailing comma at line 1 column 12"},
        Refused{R"({"t":"scan")", "EOF while parsing an object at line 1 column 11"},
        Refused{R"(["erg",200)", "EOF while parsing a list at line 1 column 10"},
        Refused{R"({"t" "scan"})", "expected `:` at line 1 column 6"},
        Refused{R"({"t":"scan" "x":1})", "expected `,` or `}` at line 1 column 13"},
        Refused{R"(["erg" 200])", "expected `,` or `]` at line 1 column 8"},
        Refused{"{1:2}", "key must be a string at line 1 column 2"},
        Refused{"{'t':'scan'}", "key must be a string at line 1 column 2"},
        Refused{R"({"t":"scan"} // note)", "trailing characters at line 1 column 14"},
        Refused{R"({"t":"scan"}x)", "trailing characters at line 1 column 13"},
        Refused{R"({"t":"erg","watts":01})", "invalid number at line 1 column 21"},
        Refused{R"({"t":"sim","grade":1.})", "invalid number at line 1 column 22"},
        Refused{R"({"t":"sim","grade":-})", "invalid number at line 1 column 21"},
        Refused{R"({"t":"sim","grade":1e})", "invalid number at line 1 column 22"},
        Refused{R"({"t":"sim","grade":+1})", "expected value at line 1 column 20"},
        Refused{R"({"t":"sim","grade":1.)", "EOF while parsing a value at line 1 column 21"},
        Refused{R"({"t":"sim","grade":1e400})", "number out of range at line 1 column 24"},
        Refused{R"({"t":"scan","x":1e99999999999})", "number out of range at line 1 column 28"},
        Refused{R"({"t":"sc)", "EOF while parsing a string at line 1 column 8"},
        Refused{R"({"t":"sc\qan"})", "invalid escape at line 1 column 10"},
        Refused{R"({"t":"\u00zz"})", "invalid escape at line 1 column 12"},
        Refused{R"({"t":"\u00)", "EOF while parsing a string at line 1 column 10"},
        Refused{R"({"t":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 12"},
        Refused{R"({"t":"\ud83d\u0041"})",
                "lone leading surrogate in hex escape at line 1 column 18"},
        Refused{R"({"t":"\ud83d"})", "unexpected end of hex escape at line 1 column 13"},
        Refused{"{\"t\":\"a\tb\"}",
                "control character (\\u0000-\\u001F) found while parsing a string "
                "at line 1 column 8"},
        // A raw line feed ends the line it is counted on.
        Refused{"{\"t\":\"a\nb\"}",
                "control character (\\u0000-\\u001F) found while parsing a string "
                "at line 2 column 0"},
        Refused{"{\"t\":\"\xFF\"}", "invalid unicode code point at line 1 column 8"},
        Refused{"{\"t\":\"\xC0\xAF\"}", "invalid unicode code point at line 1 column 9"},
        Refused{"{\"t\":\"scan\",\"x\":\"\xED\xA0\x80\"}",
                "invalid unicode code point at line 1 column 21"},
        Refused{"\xEF\xBB\xBF{\"t\":\"scan\"}", "expected value at line 1 column 1"}));

// A found string is shown quoted, with quotes, backslashes and invisible
// characters escaped; other characters stay as they are.
TEST(FoundString, IsQuotedWithEscapes) {
  EXPECT_EQ(outcome(R"({"t":"erg","watts":"a\"b\\c\n\t\r\u0000\u0001\u007f\u00a0\u00e9'"})"),
            "bad: invalid type: string "
            R"("a\"b\\c\n\t\r\0\u{1}\u{7f}\u{a0})" "\xC3\xA9" R"('", expected u16)");
}

// Ids and sources are at most 256 bytes; a longer one names its field and
// the limit, in either form and wherever it stands among the members.
struct TextLength {
  std::string text;
  std::string expected;
};

void PrintTo(const TextLength& c, std::ostream* os) { *os << c.text.substr(0, 60); }

class TextLengths : public testing::TestWithParam<TextLength> {};

TEST_P(TextLengths, AreHeldToTheLimit) { EXPECT_EQ(outcome(GetParam().text), GetParam().expected); }

std::string quoted_json(std::size_t bytes) { return "\"" + std::string(bytes, 'a') + "\""; }

std::string repeated_escape(std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += "\\u0041";
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    IdsAndSources, TextLengths,
    testing::Values(
        TextLength{R"({"t":"connect","id":)" + quoted_json(256) + "}", "message #1"},
        TextLength{R"({"t":"connect","id":)" + quoted_json(257) + "}",
                   "bad: field `id` is 257 bytes long, longer than the limit of 256 bytes"},
        TextLength{R"(["connect",)" + quoted_json(1024) + "]",
                   "bad: field `id` is 1024 bytes long, longer than the limit of 256 bytes"},
        TextLength{R"({"t":"sensors","power":"trainer","heart_rate":)" + quoted_json(300) + "}",
                   "bad: field `heart_rate` is 300 bytes long, longer than the limit of 256 bytes"},
        TextLength{R"(["sensors","trainer",)" + quoted_json(257) + "]",
                   "bad: field `cadence` is 257 bytes long, longer than the limit of 256 bytes"},
        // An escape counts as the character it stands for.
        TextLength{R"({"t":"sensors","power":")" + repeated_escape(256) + "\"}", "message #4"},
        // Members a message does not have are not held, whatever their length.
        TextLength{R"({"t":"scan","id":)" + quoted_json(60000) + "}", "message #0"}));

// A found string or an unknown tag is quoted up to 200 characters, then the
// whole text's length in bytes.
TEST(FoundString, LongOnesAreCutAfterTwoHundredCharacters) {
  const std::string two_hundred_e = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\xC3\xA9";
    return s;
  }();
  EXPECT_EQ(outcome(R"({"t":"erg","watts":")" + two_hundred_e + "\"}"),
            "bad: invalid type: string \"" + two_hundred_e + "\", expected u16");
  EXPECT_EQ(outcome(R"({"t":"erg","watts":")" + two_hundred_e + "xyz\"}"),
            "bad: invalid type: string \"" + two_hundred_e + "\"\xE2\x80\xA6 (403 bytes), expected u16");
  const std::string tag(5000, 'q');
  EXPECT_TRUE(outcome(R"({"t":")" + tag + "\"}")
                  .starts_with("bad: unknown variant `" + tag.substr(0, 200) +
                               "\xE2\x80\xA6 (5000 bytes)`, expected one of `scan`, "));
}

// Nesting is limited to 128 levels, the outer value being the first; the
// limit also keeps any input, however deep, from exhausting the stack.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string nested_arrays(std::size_t levels) {
  return R"({"t":"scan","x":)" + repeated("[", levels) + repeated("]", levels) + "}";
}

std::string nested_objects(std::size_t levels) {
  return R"({"t":"scan","x":)" + repeated(R"({"a":)", levels) + "1" + repeated("}", levels) + "}";
}

TEST(Nesting, AcceptsOneHundredTwentyEightLevels) {
  EXPECT_EQ(outcome(nested_arrays(127)), "message #0");
  EXPECT_EQ(outcome(nested_objects(127)), "message #0");
}

TEST(Nesting, RefusesTheNextLevelAtItsBracket) {
  EXPECT_EQ(outcome(nested_arrays(128)), "bad: recursion limit exceeded at line 1 column 144");
  EXPECT_EQ(outcome(nested_objects(128)), "bad: recursion limit exceeded at line 1 column 652");
  EXPECT_EQ(outcome(R"(["scan",)" + std::string(100000, '[')),
            "bad: recursion limit exceeded at line 1 column 136");
}

}  // namespace
}  // namespace spokewire
