#include "central/trace/anonymiser.hpp"

#include <cstdio>

#include "runtime/text.hpp"

namespace central::trace {
namespace {

// Shorter names would turn up inside unrelated words and numbers.
constexpr std::size_t shortest_replaced_name = 3;

std::string placeholder_address(std::size_t number) {
  char text[18];
  std::snprintf(text, sizeof text, "00:00:00:00:%02X:%02X", static_cast<unsigned>((number >> 8) & 0xff),
                static_cast<unsigned>(number & 0xff));
  return text;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

const std::string& Anonymiser::address_for(const std::string& address) {
  const auto key = rt::ascii_lowercase(address);
  auto found = addresses_.find(key);
  if (found == addresses_.end()) found = addresses_.emplace(key, placeholder_address(addresses_.size() + 1)).first;
  return found->second;
}

const std::string& Anonymiser::name_for(const std::string& name) {
  auto found = names_.find(name);
  if (found == names_.end()) found = names_.emplace(name, "Device " + std::to_string(names_.size() + 1)).first;
  return found->second;
}

// Addresses in either letter case, as the game may write them.
std::string Anonymiser::replace_known(std::string text) const {
  for (const auto& [address, placeholder] : addresses_) {
    replace_all(text, address, placeholder);
    std::string upper = address;
    for (auto& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    replace_all(text, upper, placeholder);
  }
  for (const auto& [name, placeholder] : names_) {
    if (name.size() >= shortest_replaced_name) replace_all(text, name, placeholder);
  }
  return text;
}

void Anonymiser::apply(nlohmann::json& event) {
  if (auto it = event.find("address"); it != event.end() && it->is_string()) {
    *it = address_for(it->get<std::string>());
  }
  if (auto it = event.find("name"); it != event.end() && it->is_string()) *it = name_for(it->get<std::string>());
  for (const char* field : {"text", "error", "backend"}) {
    if (auto it = event.find(field); it != event.end() && it->is_string()) {
      *it = replace_known(it->get<std::string>());
    }
  }
}

}  // namespace central::trace
