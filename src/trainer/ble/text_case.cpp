#include "trainer/ble/text_case.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/utf8.hpp"

namespace trainer::ble {
namespace {

// Code points first..last, every stride-th one, map to themselves plus delta.
struct CaseRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint8_t stride;
};

// A code point whose mapping is several code points, as UTF-8.
struct SpecialCase {
  char32_t code_point;
  const char* utf8;
};

#include "trainer/ble/text_case_table.inc"

constexpr char32_t capital_sigma = 0x03A3;
constexpr char32_t final_sigma = 0x03C2;

// One decoded code point, or bytes that are not valid UTF-8, copied as they are.
struct Unit {
  std::optional<char32_t> code_point;
  std::string_view bytes;
};

Unit next_unit(std::string_view text) {
  const auto step = rt::utf8::decode(text);
  return {step.code_point, text.substr(0, step.length)};
}

std::optional<char32_t> simple_mapping(std::span<const CaseRun> runs, char32_t cp) {
  auto after = std::upper_bound(runs.begin(), runs.end(), cp, [](char32_t c, const CaseRun& r) { return c < r.first; });
  if (after == runs.begin()) return std::nullopt;
  const CaseRun& run = *std::prev(after);
  if (cp > run.last || (cp - run.first) % run.stride != 0) return std::nullopt;
  return static_cast<char32_t>(static_cast<std::int32_t>(cp) + run.delta);
}

const char* special_mapping(std::span<const SpecialCase> table, char32_t cp) {
  auto found = std::lower_bound(table.begin(), table.end(), cp,
                                [](const SpecialCase& s, char32_t c) { return s.code_point < c; });
  return found != table.end() && found->code_point == cp ? found->utf8 : nullptr;
}

// Close enough to Unicode's "cased" for the final-sigma rule: a letter that
// changes under upper- or lower-casing.
bool is_cased(std::optional<char32_t> cp) {
  return cp && (simple_mapping(upper_runs, *cp) || simple_mapping(lower_runs, *cp) ||
                special_mapping(upper_special, *cp));
}

std::vector<Unit> decode(std::string_view text) {
  std::vector<Unit> units;
  while (!text.empty()) {
    units.push_back(next_unit(text));
    text.remove_prefix(units.back().bytes.size());
  }
  return units;
}

template <class Choose>
std::string convert(std::string_view text, std::span<const CaseRun> runs, std::span<const SpecialCase> specials,
                    Choose&& override_for) {
  const auto units = decode(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto& unit = units[i];
    if (!unit.code_point) {
      out += unit.bytes;
    } else if (auto chosen = override_for(units, i)) {
      rt::utf8::append(out, *chosen);
    } else if (const char* special = special_mapping(specials, *unit.code_point)) {
      out += special;
    } else {
      rt::utf8::append(out, simple_mapping(runs, *unit.code_point).value_or(*unit.code_point));
    }
  }
  return out;
}

}  // namespace

std::string to_upper(std::string_view utf8) {
  return convert(utf8, upper_runs, upper_special,
                 [](const std::vector<Unit>&, std::size_t) { return std::optional<char32_t>{}; });
}

std::string to_lower(std::string_view utf8) {
  return convert(utf8, lower_runs, lower_special, [](const std::vector<Unit>& units, std::size_t i) {
    const bool word_end = i > 0 && is_cased(units[i - 1].code_point) &&
                          (i + 1 == units.size() || !is_cased(units[i + 1].code_point));
    return units[i].code_point == capital_sigma && word_end ? std::optional<char32_t>(final_sigma) : std::nullopt;
  });
}

}  // namespace trainer::ble
