#include "central/winrt/outcome_text.hpp"

#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

namespace central::winrt {
namespace {

std::string hex(std::uint32_t value, int digits) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%0*X", digits, value);
  return text.data();
}

// The ATT error codes a GATT client meets, as the Bluetooth Core defines them.
std::optional<std::string_view> att_error_name(std::uint8_t code) {
  static constexpr std::pair<std::uint8_t, std::string_view> names[] = {
      {0x01, "invalid handle"},
      {0x02, "read not permitted"},
      {0x03, "write not permitted"},
      {0x04, "invalid PDU"},
      {0x05, "insufficient authentication"},
      {0x06, "request not supported"},
      {0x07, "invalid offset"},
      {0x08, "insufficient authorization"},
      {0x09, "prepare queue full"},
      {0x0A, "attribute not found"},
      {0x0B, "attribute not long"},
      {0x0C, "insufficient encryption key size"},
      {0x0D, "invalid attribute value length"},
      {0x0E, "unlikely error"},
      {0x0F, "insufficient encryption"},
      {0x10, "unsupported group type"},
      {0x11, "insufficient resources"},
      {0xFC, "write request rejected"},
      {0xFD, "client characteristic configuration descriptor improperly configured"},
      {0xFE, "procedure already in progress"},
      {0xFF, "out of range"},
  };
  for (const auto& [known, name] : names) {
    if (known == code) return name;
  }
  if (code >= 0x80 && code <= 0x9F) return "application error";
  return std::nullopt;
}

// HRESULTs of the Bluetooth classes that a rider can act on.
std::optional<std::string_view> hresult_name(std::uint32_t hresult) {
  static constexpr std::pair<std::uint32_t, std::string_view> names[] = {
      {0x80070005, "access denied"},
      {0x8007048F, "device not connected"},
      {0x80070490, "element not found"},
      {0x800710DF, "device not available"},
      {0x80070015, "device not ready"},
      {0x800705B4, "timed out"},
      {0x80004001, "not implemented"},
      {0x80040154, "Windows Bluetooth is not available (class not registered)"},
      {0x8000000E, "not allowed in the current state"},
      {0x800704C7, "cancelled"},
  };
  for (const auto& [known, name] : names) {
    if (known == hresult) return name;
  }
  return std::nullopt;
}

// E_BLUETOOTH_ATT_*: the facility Windows reports ATT errors in.
constexpr std::uint32_t att_facility = 0x80650000;

}  // namespace

std::optional<rt::Error> radio_problem(RadioState state) {
  switch (state) {
    case RadioState::no_low_energy:
      return rt::Error("Bluetooth adapter does not support Bluetooth LE");
    case RadioState::off:
      return rt::Error("Bluetooth adapter is powered off");
    case RadioState::absent:  // no adapter to list: the caller's "no Bluetooth adapter found"
    case RadioState::on:
      break;
  }
  return std::nullopt;
}

std::string att_error_text(std::uint8_t code) {
  const auto name = att_error_name(code);
  return std::string(name.value_or("ATT error")) + " (ATT 0x" + hex(code, 2) + ")";
}

std::optional<rt::Error> gatt_problem(const GattStatus& status) {
  switch (status.code) {
    case GattStatus::Code::success:
      break;
    case GattStatus::Code::unreachable:
      return rt::Error("device unreachable");
    case GattStatus::Code::protocol_error:
      return rt::Error("protocol error: " + att_error_text(status.att_error));
    case GattStatus::Code::access_denied:
      return rt::Error("access denied");
  }
  return std::nullopt;
}

std::string hresult_text(std::uint32_t hresult) {
  if (auto name = hresult_name(hresult)) return std::string(*name);
  if ((hresult & 0xFFFFFF00u) == att_facility) {
    return "protocol error: " + att_error_text(static_cast<std::uint8_t>(hresult & 0xFF));
  }
  return "Windows error 0x" + hex(hresult, 8);
}

std::string bluetooth_error_text(int error) {
  static constexpr std::string_view texts[] = {
      "success",         "radio not available", "resource in use",   "device not connected",
      "other error",     "disabled by policy",  "not supported",     "disabled by user",
      "consent required", "transport not supported",
  };
  if (error < 0 || error >= static_cast<int>(std::size(texts))) return "Bluetooth error " + std::to_string(error);
  return std::string(texts[error]);
}

std::string address_text(std::uint64_t address) {
  std::string text;
  for (int shift = 40; shift >= 0; shift -= 8) {
    if (!text.empty()) text += ':';
    text += hex(static_cast<std::uint32_t>((address >> shift) & 0xFF), 2);
  }
  return text;
}

}  // namespace central::winrt
