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

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool looks_like_address(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i % 3 == 2 ? text[i] != ':' : !is_hex_digit(text[i])) return false;
  }
  return true;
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

std::string Anonymiser::replace_known(std::string text) {
  constexpr std::size_t address_length = 17;  // "C4:DE:11:22:33:44"
  for (std::size_t at = 0; at + address_length <= text.size(); ++at) {
    if (!looks_like_address(std::string_view(text).substr(at, address_length))) continue;
    const auto placeholder = address_for(text.substr(at, address_length));
    text.replace(at, address_length, placeholder);
    at += address_length - 1;
  }
  for (const auto& [name, placeholder] : names_) {
    if (name.size() >= shortest_replaced_name) replace_all(text, name, placeholder);
  }
  return text;
}

std::string Anonymiser::backend_kind(const std::string& backend) { return backend.substr(0, backend.find(':')); }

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
