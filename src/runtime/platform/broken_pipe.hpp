#pragma once
// Writing to a pipe whose reader has gone (`spokewire | head`, a game that
// launched the bridge and closed its end) fails the write instead of ending
// the process: the ride goes on without its log.

namespace rt::platform {

void survive_broken_pipes();

}  // namespace rt::platform
