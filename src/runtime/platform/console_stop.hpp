#pragma once
// Ctrl+C, Ctrl+Break and closing the console window end the bridge at once,
// as SIGINT does on Linux: no task is stopped in order, the log is flushed.

namespace rt::platform {

void end_on_console_stop();

}  // namespace rt::platform
