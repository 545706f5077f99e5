#pragma once
// The WinRT ABI headers of mingw-w64 (the newer release fetched at set-up,
// scripts/fetch_winrt_headers.sh), as this backend includes them. Only the
// thin layer over Windows (this folder) includes these.

#include <windows.h>
// windows.foundation.h defines IReference<boolean> and IReference<BYTE>,
// which are one type (boolean is an unsigned char): only the second is kept.
#define ____FIReference_1_boolean_INTERFACE_DEFINED__
#include <windows.foundation.h>

#include <robuffer.h>
#include <roapi.h>
#include <windows.devices.bluetooth.advertisement.h>
#include <windows.devices.bluetooth.genericattributeprofile.h>
#include <windows.devices.bluetooth.h>
#include <windows.devices.radios.h>
#include <windows.storage.streams.h>
#include <winstring.h>
#include <wrl/client.h>
