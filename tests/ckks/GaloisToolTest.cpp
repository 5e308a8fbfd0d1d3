/*
 * Checks GaloisTool against fixed expectations: the element each rotation step maps to, the full
 * element lists for degrees 2^3 and 2^13, index lookup, and the rejection of out-of-range steps
 * and elements. It also checks, for every element of a degree-32 tool, that permuting NTT values
 * with apply_galois_ntt gives the same words as applying the automorphism to coefficients with
 * apply_galois and then transforming.
 */
#include "EngineTestUtil.h"

#include "seal/modulus.h"
#include "seal/util/galois.h"
#include "seal/util/ntt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

using namespace seal;
using namespace seal::util;

TEST(GaloisToolTest, StepsMapToKnownElements)
{
  GaloisTool tool(13);
  struct Case
  {
    int step;
    std::uint32_t element;
  };
  for (const auto &c : std::vector<Case>{ { 1, 3 }, { -1, 10923 }, { 0, 16383 }, { 5, 243 }, { -5, 6203 } }) {
    EXPECT_EQ(tool.get_elt_from_step(c.step), c.element) << "step " << c.step;
  }
  EXPECT_EQ(tool.get_elts_from_steps({ 1, -1, 0 }), (std::vector<std::uint32_t>{ 3, 10923, 16383 }));
  // Steps of magnitude 4096, half of 2^13, and beyond, including 2^30, must throw with exactly
  // this message.
  for (int step : { 4096, -4096, 1 << 30 }) {
    try {
      (void)tool.get_elt_from_step(step);
      ADD_FAILURE() << "step " << step << " accepted";
    } catch (const std::invalid_argument &e) {
      EXPECT_STREQ(e.what(), "step count too large");
    }
  }
}

TEST(GaloisToolTest, AllElementsMatchKnownLists)
{
  // The lists fix the order as well as the values, the repeated last element included.
  EXPECT_EQ(GaloisTool(3).get_elts_all(), (std::vector<std::uint32_t>{ 15, 3, 11, 9, 9 }));
  std::vector<std::uint32_t> expected{ 16383, 3,    10923, 9,    3641,  81,    2225,  6561, 2657,
                                       5953,  14529, 16001, 385,  15617, 769,   14849, 1537, 13313,
                                       3073,  10241, 6145,  4097, 12289, 8193,  8193 };
  EXPECT_EQ(GaloisTool(13).get_elts_all(), expected);
  // 16383 sits at index (16383 - 1) / 2 = 8191; the even 4 has no index.
  EXPECT_EQ(GaloisTool::GetIndexFromElt(16383), 8191u);
  EXPECT_THROW((void)GaloisTool::GetIndexFromElt(4), std::invalid_argument);
}

TEST(GaloisToolTest, NttPermutationAgreesWithCoefficientAutomorphism)
{
  const int log_n = 5;
  const std::size_t n = 32;
  // A negacyclic NTT of 32 points needs a prime that is 1 modulo 2n = 64.
  Modulus modulus(1047041); // 1 mod 64
  NTTTables tables(log_n, modulus);
  GaloisTool tool(log_n);
  std::mt19937_64 engine(7);
  std::vector<std::uint64_t> poly(n);
  for (auto &c : poly) {
    c = engine() % modulus.value();
  }
  // Both orders, automorphism then NTT and NTT then permutation, must give the same words for
  // every element of the list.
  for (std::uint32_t element : tool.get_elts_all()) {
    std::vector<std::uint64_t> coefficient_result(n);
    tool.apply_galois(poly.data(), element, modulus, coefficient_result.data());
    ntt_negacyclic_harvey(coefficient_result.data(), tables);

    std::vector<std::uint64_t> ntt_input = poly;
    ntt_negacyclic_harvey(ntt_input.data(), tables);
    std::vector<std::uint64_t> ntt_result(n);
    tool.apply_galois_ntt(ntt_input.data(), element, ntt_result.data());
    EXPECT_EQ(ntt_result, coefficient_result) << "element " << element;
  }
  // X -> X^3 on X^11 gives X^33 = -X.
  std::vector<std::uint64_t> monomial(n, 0);
  monomial[11] = 5;
  std::vector<std::uint64_t> image(n);
  tool.apply_galois(monomial.data(), 3, modulus, image.data());
  // -5 reduced modulo q is q - 5.
  EXPECT_EQ(image[1], modulus.value() - 5);
  std::vector<std::uint64_t> out(n);
  // The NTT form rejects the even element 2 and 65, which lies above 2n = 64.
  EXPECT_THROW(tool.apply_galois_ntt(poly.data(), 2, out.data()), std::invalid_argument);
  EXPECT_THROW(tool.apply_galois_ntt(poly.data(), 65, out.data()), std::invalid_argument);
}
