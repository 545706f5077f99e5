#include "spokewire/server/spare_descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "runtime/platform/file_flags.hpp"

namespace spokewire {

SpareDescriptor::SpareDescriptor() { restore(); }

SpareDescriptor::~SpareDescriptor() { release(); }

void SpareDescriptor::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SpareDescriptor::restore() {
  if (fd_ < 0) fd_ = ::open(rt::platform::null_device, O_RDONLY | rt::platform::no_inherit);
}

}  // namespace spokewire
