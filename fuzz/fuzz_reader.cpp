// The first byte says how many of the following bytes are operations to run;
// the bytes after them are what the reader reads. Every read must either
// advance by exactly its width or leave the position alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "trainer/codec/reader.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

template <typename Value>
void check_read(trainer::codec::Reader& reader, const Value& value, std::size_t before,
                std::size_t width, std::size_t size) {
  const bool fits = width <= size - before;
  check(value.has_value() == fits);
  check(reader.position() == (fits ? before + width : before));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t op_count = std::min<std::size_t>(data[0], size - 1);
  const std::span<const std::uint8_t> ops(data + 1, op_count);
  const std::span<const std::uint8_t> bytes(data + 1 + op_count, size - 1 - op_count);

  trainer::codec::Reader reader(bytes);
  for (const std::uint8_t op : ops) {
    const std::size_t before = reader.position();
    switch (op % 6) {
      case 0: check_read(reader, reader.u8(), before, 1, bytes.size()); break;
      case 1: check_read(reader, reader.u16(), before, 2, bytes.size()); break;
      case 2: check_read(reader, reader.i16(), before, 2, bytes.size()); break;
      case 3: check_read(reader, reader.u24(), before, 3, bytes.size()); break;
      case 4: {
        const std::size_t n = op / 6;
        const bool skipped = reader.skip(n);
        check(skipped == (n <= bytes.size() - before));
        check(reader.position() == (skipped ? before + n : before));
        break;
      }
      default: {
        // Sizes near the top of the range must not wrap the bound check.
        check(!reader.skip(std::numeric_limits<std::size_t>::max() - op / 6));
        check(reader.position() == before);
        break;
      }
    }
  }
  return 0;
}
