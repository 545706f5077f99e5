#include "trainer/codec/reader.hpp"

namespace trainer::codec {

bool Reader::skip(std::size_t n) noexcept {
  // position_ never exceeds the size, so this subtraction cannot wrap and,
  // unlike position_ + n, the comparison cannot overflow.
  if (n > bytes_.size() - position_) return false;
  position_ += n;
  return true;
}

std::optional<std::uint32_t> Reader::take(std::size_t width) noexcept {
  const std::size_t start = position_;
  if (!skip(width)) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes_[start + i];
  return value;
}

std::optional<std::uint8_t> Reader::u8() noexcept {
  const auto value = take(1);
  if (!value) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

std::optional<std::uint16_t> Reader::u16() noexcept {
  const auto value = take(2);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::optional<std::int16_t> Reader::i16() noexcept {
  const auto value = u16();
  if (!value) return std::nullopt;
  return static_cast<std::int16_t>(*value);  // two's complement since C++20
}

std::optional<std::uint32_t> Reader::u24() noexcept { return take(3); }

}  // namespace trainer::codec
