/*
 * Checks the coefficient-modulus helpers and small-modulus arithmetic against fixed answers and
 * 128-bit reference sums. CoeffModulus::Create must give exact primes in a fixed order and refuse
 * bad arguments with set messages, and MaxBitCount must give its table values. Modulus must hold
 * its Barrett constants and refuse values out of range, and each modular operation must match
 * unsigned __int128 arithmetic on random operands. naf must write a value as signed powers of two.
 */
#include "seal/modulus.h"
#include "seal/util/numth.h"
#include "seal/util/uintarithsmallmod.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace seal;
using namespace seal::util;

namespace {

// Strips each Modulus to its value, so whole lists compare with EXPECT_EQ and print on failure.
std::vector<std::uint64_t> values(const std::vector<Modulus> &moduli)
{
  std::vector<std::uint64_t> result;
  for (const auto &m : moduli)
  {
    result.push_back(m.value());
  }
  return result;
}

} // namespace

TEST(ModulusTest, CreateGivesKnownPrimesInKnownOrder)
{
  struct Case
  {
    std::size_t n;
    std::vector<int> bits;
    std::vector<std::uint64_t> primes;
  };
  // Each prime is 1 mod 2N, so the same bit sizes give other primes at N = 16384. For example, at
  // N = 8, 1048433 − 1 = 16 · 65527. Adding a fifth size in the second case inserts 1099510824961
  // and leaves the other primes as they were. An empty size list gives an empty result.
  const std::vector<Case> cases = {
    { 8192, { 60, 40, 40, 60 }, { 1152921504606748673ULL, 1099510890497ULL, 1099511480321ULL, 1152921504606830593ULL } },
    { 8192,
      { 60, 40, 40, 40, 60 },
      { 1152921504606748673ULL, 1099510824961ULL, 1099510890497ULL, 1099511480321ULL, 1152921504606830593ULL } },
    { 16384, { 60, 40, 40, 60 }, { 1152921504606683137ULL, 1099508121601ULL, 1099510054913ULL, 1152921504606748673ULL } },
    { 4096, { 40, 20, 40 }, { 1099511390209ULL, 1032193ULL, 1099511480321ULL } },
    { 32, { 20, 20, 20 }, { 1047041ULL, 1048129ULL, 1048193ULL } },
    { 8, { 20 }, { 1048433ULL } },
    { 8, { 30, 30 }, { 1073741329ULL, 1073741441ULL } },
    { 8192, {}, {} },
  };
  for (const auto &c : cases)
  {
    EXPECT_EQ(values(CoeffModulus::Create(c.n, c.bits)), c.primes) << "N=" << c.n << " sizes=" << c.bits.size();
  }
}

TEST(ModulusTest, CreateRefusesBadArguments)
{
  struct Case
  {
    std::size_t n;
    std::vector<int> bits;
    std::string message;
  };
  // Degrees must be powers of two within a range: 8191, 1 and 262144 fail. 65 entries are too
  // many. A 61-bit or 1-bit size is out of range.
  const std::vector<Case> invalid = {
    { 8191, { 40 }, "poly_modulus_degree is invalid" },
    { 1, { 40 }, "poly_modulus_degree is invalid" },
    { 262144, { 40 }, "poly_modulus_degree is invalid" },
    { 8192, std::vector<int>(65, 30), "bit_sizes is invalid" },
    { 8192, { 61 }, "bit_sizes is invalid" },
    { 8192, { 1 }, "bit_sizes is invalid" },
  };
  for (const auto &c : invalid)
  {
    // Any exception type other than std::invalid_argument escapes the catch and fails the test.
    try
    {
      (void)CoeffModulus::Create(c.n, c.bits);
      ADD_FAILURE() << "no exception for N=" << c.n;
    }
    catch (const std::invalid_argument &e)
    {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  try
  {
    (void)CoeffModulus::Create(8192, std::vector<int>(20, 16));
    ADD_FAILURE() << "no exception for twenty 16-bit primes";
  }
  catch (const std::logic_error &e)
  {
    EXPECT_EQ(std::string(e.what()), "failed to find enough qualifying primes");
  }
}

TEST(ModulusTest, MaxBitCountFollowsTheStandardTable)
{
  EXPECT_EQ(CoeffModulus::MaxBitCount(1024), 27);
  EXPECT_EQ(CoeffModulus::MaxBitCount(8192), 218);
  EXPECT_EQ(CoeffModulus::MaxBitCount(32768, sec_level_type::tc192), 611);
  EXPECT_EQ(CoeffModulus::MaxBitCount(16384, sec_level_type::tc256), 237);
  // With no security level the bound is the largest int, 2147483647. A degree absent from the
  // table, as 512, gives 0.
  EXPECT_EQ(CoeffModulus::MaxBitCount(4096, sec_level_type::none), 2147483647);
  EXPECT_EQ(CoeffModulus::MaxBitCount(512), 0);
  // The static_assert proves MaxBitCount can be evaluated at compile time.
  static_assert(CoeffModulus::MaxBitCount(2048) == 54, "usable in constant expressions");
}

TEST(ModulusTest, BarrettConstantsMatchKnownValues)
{
  // q is just under 2^60, so floor(2^128 / q) is just over 2^68. Its high word, const_ratio()[1],
  // is therefore 16.
  Modulus q(0x0FFFFFFFFFFE8001ULL);
  EXPECT_EQ(q.const_ratio()[0], 25165568ULL);
  EXPECT_EQ(q.const_ratio()[1], 16ULL);
  EXPECT_EQ(q.const_ratio()[2], 2473850831104ULL);
  EXPECT_EQ(q.bit_count(), 60);
  EXPECT_EQ(q.uint64_count(), 1u);
  EXPECT_TRUE(q.is_prime());

  // A default Modulus is zero: it reports 0 bits yet still one word, and reduce refuses it.
  Modulus zero;
  EXPECT_EQ(zero.bit_count(), 0);
  EXPECT_EQ(zero.uint64_count(), 1u);
  EXPECT_FALSE(zero.is_prime());
  EXPECT_TRUE(zero.is_zero());
  try
  {
    (void)zero.reduce(5);
    ADD_FAILURE() << "reduce modulo zero did not throw";
  }
  catch (const std::logic_error &e)
  {
    EXPECT_STREQ(e.what(), "cannot reduce modulo a zero modulus");
  }
  // 1, 2^61 (62 bits) and all ones are refused; 2^61 − 1, the largest value accepted, follows.
  for (std::uint64_t bad : { std::uint64_t(1), std::uint64_t(1) << 61, ~std::uint64_t(0) })
  {
    try
    {
      Modulus m(bad);
      ADD_FAILURE() << "accepted " << bad;
    }
    catch (const std::invalid_argument &e)
    {
      EXPECT_STREQ(e.what(), "value can be at most 61-bit and cannot be 1");
    }
  }
  EXPECT_NO_THROW(Modulus((std::uint64_t(1) << 61) - 1));
  EXPECT_FALSE(Modulus(1099511627776ULL).is_prime());
}

TEST(ModulusTest, ModularArithmeticIsExact)
{
  std::mt19937_64 rng(42);
  for (std::uint64_t value : { 3ULL, 1048433ULL, 1099510890497ULL, 1152921504606830593ULL, (1ULL << 61) - 1 })
  {
    Modulus q(value);
    for (int i = 0; i < 2000; i++)
    {
      std::uint64_t a = rng() % value;
      std::uint64_t b = rng() % value;
      // The reference product is exact in 128 bits and is reduced directly, independent of the
      // Barrett code under test.
      unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
      std::uint64_t expected = static_cast<std::uint64_t>(product % value);
      ASSERT_EQ(multiply_uint_mod(a, b, q), expected) << value;
      // The operand form precomputes a quotient for b, so it must agree with the plain form and
      // also reduce an unreduced 64-bit wide.
      MultiplyUIntModOperand operand;
      operand.set(b, q);
      ASSERT_EQ(multiply_uint_mod(a, operand, q), expected);
      std::uint64_t wide = rng();
      ASSERT_EQ(multiply_uint_mod(wide, operand, q), static_cast<std::uint64_t>((static_cast<unsigned __int128>(wide) * b) % value));
      // The lazy product is only bounded below 2q, not fully reduced.
      ASSERT_LT(multiply_uint_mod_lazy(wide, operand, q), 2 * value);
      ASSERT_EQ(barrett_reduce_64(wide, q), wide % value);
      std::uint64_t words[2] = { rng(), rng() };
      unsigned __int128 x = (static_cast<unsigned __int128>(words[1]) << 64) | words[0];
      ASSERT_EQ(barrett_reduce_128(words, q), static_cast<std::uint64_t>(x % value));
      ASSERT_EQ(add_uint_mod(a, b, q), static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) + b) % value));
      // Adding value before subtracting keeps the reference from wrapping when b > a.
      ASSERT_EQ(sub_uint_mod(a, b, q), (a + value - b) % value);
      // Negating 0 must give 0, not q.
      ASSERT_EQ(negate_uint_mod(a, q), a ? value - a : 0);
      if (a)
      {
        std::uint64_t inverse = 0;
        bool invertible = try_invert_uint_mod(a, q, inverse);
        // Every nonzero value is invertible modulo a prime. A composite modulus is only checked
        // when an inverse is found.
        if (q.is_prime())
        {
          ASSERT_TRUE(invertible);
        }
        if (invertible)
        {
          ASSERT_EQ(multiply_uint_mod(a, inverse, q), 1u);
        }
      }
    }
  }
  Modulus q(1099510890497ULL);
  // 5405730 is the root NttTest finds for this prime at N = 8192. Its power 2N = 16384 gives 1 and
  // its power N = 8192 gives q − 1, that is −1.
  EXPECT_EQ(exponentiate_uint_mod(5405730, 16384, q), 1u);
  EXPECT_EQ(exponentiate_uint_mod(5405730, 8192, q), 1099510890497ULL - 1);
  std::uint64_t inverse = 0;
  // gcd(6, 9) = 3, so 6 has no inverse mod 9, and 0 has none modulo any prime.
  EXPECT_FALSE(try_invert_uint_mod(6, Modulus(9), inverse));
  EXPECT_FALSE(try_invert_uint_mod(0, q, inverse));
}

TEST(ModulusTest, NafWritesSignedPowersOfTwoLowFirst)
{
  // Terms are signed powers of two, lowest first: 3 = −1 + 4 and 7 = −1 + 8. A negative value
  // negates every term, and 0 has no terms.
  EXPECT_EQ(naf(3), (std::vector<int>{ -1, 4 }));
  EXPECT_EQ(naf(-3), (std::vector<int>{ 1, -4 }));
  EXPECT_EQ(naf(0), std::vector<int>{});
  EXPECT_EQ(naf(7), (std::vector<int>{ -1, 8 }));
  for (int v : { 1, 5, 11, 100, -77, 4095, -4095, 12345 })
  {
    int sum = 0;
    // Summing the terms must give back the value for each sample, both signs included.
    for (int term : naf(v))
    {
      sum += term;
    }
    EXPECT_EQ(sum, v);
  }
}
