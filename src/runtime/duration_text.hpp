#pragma once
// A duration as the bridge's texts give it: "5 s", "300 ms".

#include <chrono>
#include <string>

namespace rt {

std::string duration_text(std::chrono::milliseconds d);

}  // namespace rt
