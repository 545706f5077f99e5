#pragma once
// `spokewire --doctor`: checks Bluetooth, the port and the chosen trainer,
// prints the findings (as JSON with --json) and gives the exit status: 0
// without a problem, 1 with one.

#include <ostream>

#include "spokewire/args.hpp"

namespace spokewire::doctor {

int run_doctor(const Args& args, std::ostream& out);

}  // namespace spokewire::doctor
