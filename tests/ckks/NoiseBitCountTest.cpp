// The noise sampler counts bits by arithmetic (no table indexed by secret
// bytes); it must give exactly what counting bit by bit gives.

#include "seal/util/rlwe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

using seal::util::cbd_value;
using seal::util::count_set_bits;

namespace {

int bitByBit(std::uint32_t value)
{
  int count = 0;
  for (; value; value >>= 1) {
    count += static_cast<int>(value & 1);
  }
  return count;
}

} // namespace

TEST(NoiseBitCountTest, CountsEveryValueOfTwentyOneBits)
{
  for (std::uint32_t value = 0; value < (1u << 21); value++) {
    ASSERT_EQ(count_set_bits(value), bitByBit(value)) << value;
  }
  for (std::uint32_t value : { 0xFFFFFFFFu, 0x80000000u, 0xAAAAAAAAu, 0x12345678u }) {
    EXPECT_EQ(count_set_bits(value), bitByBit(value)) << value;
  }
}

TEST(NoiseBitCountTest, CbdValueIsTheDifferenceOfTwoTwentyOneBitCounts)
{
  // Bytes 2 and 5 contribute their low 5 bits only: values span -21..21.
  const unsigned char all_positive[6] = { 0xFF, 0xFF, 0xFF, 0, 0, 0xE0 };
  const unsigned char all_negative[6] = { 0, 0, 0xE0, 0xFF, 0xFF, 0xFF };
  EXPECT_EQ(cbd_value(all_positive), 21);
  EXPECT_EQ(cbd_value(all_negative), -21);

  std::mt19937 engine(7);
  for (int trial = 0; trial < 100000; trial++) {
    unsigned char bytes[6];
    for (auto &b : bytes) {
      b = static_cast<unsigned char>(engine());
    }
    int expected = bitByBit(bytes[0]) + bitByBit(bytes[1]) + bitByBit(bytes[2] & 0x1F) - bitByBit(bytes[3]) -
                   bitByBit(bytes[4]) - bitByBit(bytes[5] & 0x1F);
    ASSERT_EQ(cbd_value(bytes), expected) << trial;
  }
}
