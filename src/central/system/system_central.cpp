#include "central/system/system_central.hpp"

namespace central::system {

rt::Task<rt::Result<std::vector<AdapterPtr>>> SystemCentral::adapters() { co_return std::vector<AdapterPtr>{}; }

}  // namespace central::system
