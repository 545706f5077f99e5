#pragma once
// Waiting for another process (the game) to end. A process that does not
// exist has ended. An error means this platform cannot watch it at all.

#include <cstdint>

#include "runtime/asio.hpp"
#include "runtime/result.hpp"

namespace rt::platform {

rt::Task<rt::Status> process_end(std::uint32_t pid);

}  // namespace rt::platform
