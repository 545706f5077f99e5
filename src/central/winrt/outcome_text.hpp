#pragma once
// Windows' outcomes in the words the bridge uses for them: the radio's state,
// GATT communication statuses, ATT error codes and the HRESULTs the Bluetooth
// classes fail with. Where BlueZ reports the same thing, the text is the
// BlueZ backend's, so the game and the rider see one text per meaning.

#include <cstdint>
#include <optional>
#include <string>

#include "central/winrt/windows_bluetooth.hpp"
#include "runtime/error.hpp"

namespace central::winrt {

// Nothing for a radio that is on, or absent (then there is no adapter to list).
std::optional<rt::Error> radio_problem(RadioState state);

// Nothing for success: "device unreachable", "access denied",
// "protocol error: write not permitted (ATT 0x03)".
std::optional<rt::Error> gatt_problem(const GattStatus& status);

// "write not permitted (ATT 0x03)"; "application error (ATT 0x80)".
std::string att_error_text(std::uint8_t code);

// The text of a failed call: known HRESULTs in words, others as
// "Windows error 0x80004005".
std::string hresult_text(std::uint32_t hresult);

// Why Windows stopped a watcher (its BluetoothError): "radio not available".
std::string bluetooth_error_text(int error);

// "C4:DE:11:22:33:44" for the 48-bit address in the low bytes.
std::string address_text(std::uint64_t address);

}  // namespace central::winrt
