#pragma once
// An HRESULT as the backend's error, in the words of outcome_text.hpp.

#include <windows.h>

#include "central/winrt/outcome_text.hpp"
#include "runtime/error.hpp"

namespace central::winrt::abi {

inline rt::Error hresult_error(HRESULT hr) { return rt::Error(hresult_text(static_cast<std::uint32_t>(hr))); }

}  // namespace central::winrt::abi
