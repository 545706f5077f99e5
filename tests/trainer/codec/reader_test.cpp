#include "trainer/codec/reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace trainer::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Reader, ReadsLittleEndianValuesInSequence) {
  const Bytes bytes{0x01, 0x34, 0x12, 0xFE, 0xFF, 0x56, 0x34, 0x12, 0x00, 0x80};
  Reader reader(bytes);
  EXPECT_EQ(reader.u8(), 0x01);
  EXPECT_EQ(reader.u16(), 0x1234);
  EXPECT_EQ(reader.i16(), -2);
  EXPECT_EQ(reader.u24(), 0x123456u);
  EXPECT_EQ(reader.i16(), -32768);
  EXPECT_EQ(reader.position(), bytes.size());
  EXPECT_EQ(reader.u8(), std::nullopt);
}

TEST(Reader, U24TakesAllThreeBytes) {
  const Bytes bytes{0xFF, 0xFF, 0xFF};
  Reader reader(bytes);
  EXPECT_EQ(reader.u24(), 0xFFFFFFu);
}

// A read that does not fit gives nothing and leaves the position, so a shorter
// read at the same place still succeeds.
TEST(Reader, ShortReadLeavesPositionUnchanged) {
  const Bytes bytes{0xAA, 0xBB, 0xCC};
  Reader reader(bytes);
  ASSERT_TRUE(reader.skip(1));
  EXPECT_EQ(reader.u24(), std::nullopt);
  EXPECT_EQ(reader.position(), 1u);
  EXPECT_FALSE(reader.skip(3));
  EXPECT_EQ(reader.position(), 1u);
  EXPECT_EQ(reader.i16(), static_cast<std::int16_t>(0xCCBB));
  EXPECT_EQ(reader.u16(), std::nullopt);
  EXPECT_EQ(reader.i16(), std::nullopt);
  EXPECT_EQ(reader.position(), 3u);
}

TEST(Reader, EmptyInputGivesNothing) {
  Reader reader(std::span<const std::uint8_t>{});
  EXPECT_EQ(reader.u8(), std::nullopt);
  EXPECT_EQ(reader.u16(), std::nullopt);
  EXPECT_EQ(reader.u24(), std::nullopt);
  EXPECT_TRUE(reader.skip(0));
  EXPECT_FALSE(reader.skip(1));
  EXPECT_EQ(reader.position(), 0u);
}

TEST(Reader, HugeSkipDoesNotOverflow) {
  const Bytes bytes{0x01, 0x02};
  Reader reader(bytes);
  ASSERT_TRUE(reader.skip(1));
  EXPECT_FALSE(reader.skip(std::numeric_limits<std::size_t>::max()));
  EXPECT_EQ(reader.position(), 1u);
  EXPECT_TRUE(reader.skip(1));
  EXPECT_TRUE(reader.skip(0));
  EXPECT_EQ(reader.position(), 2u);
}

}  // namespace
}  // namespace trainer::codec
