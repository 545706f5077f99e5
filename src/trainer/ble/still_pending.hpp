#pragma once
// Whether a failed write found the central, or the trainer's control point,
// still busy with an earlier procedure, in any of the words the platforms use.

#include "runtime/error.hpp"

namespace trainer::ble {

// BlueZ's org.bluez.Error.InProgress ("In Progress", "Operation already in
// progress") and the control point's own "procedure already in progress"
// (ATT 0x80) or "not configured" (ATT 0x81), as "ATT error: 0x80" or
// "Operation failed with ATT error: 0x80".
bool still_pending(const rt::Error& error);

}  // namespace trainer::ble
