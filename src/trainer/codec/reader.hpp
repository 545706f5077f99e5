#pragma once
// A forward-only little-endian cursor over one notification's bytes. Every
// read either yields a whole value and advances, or yields nothing and leaves
// the position where it was, so a decoder can simply stop at the first gap.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace trainer::codec {

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  std::optional<std::uint8_t> u8() noexcept;
  std::optional<std::uint16_t> u16() noexcept;
  std::optional<std::int16_t> i16() noexcept;
  std::optional<std::uint32_t> u24() noexcept;

  // Advances by n bytes when they are all there; otherwise stays put.
  bool skip(std::size_t n) noexcept;

  std::size_t position() const noexcept { return position_; }

 private:
  // Little-endian value of the next `width` bytes, or nothing when they do
  // not all remain.
  std::optional<std::uint32_t> take(std::size_t width) noexcept;

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace trainer::codec
