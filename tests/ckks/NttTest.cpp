#include "seal/modulus.h"
#include "seal/util/common.h"
#include "seal/util/elementwise.h"
#include "seal/util/ntt.h"
#include "seal/util/numth.h"
#include "seal/util/uintarithsmallmod.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace seal;
using namespace seal::util;

namespace {

std::vector<std::uint64_t> forward_table(const NTTTables &tables, std::size_t count)
{
  std::vector<std::uint64_t> result;
  for (std::size_t i = 0; i < count; i++)
  {
    result.push_back(tables.get_from_root_powers(i).operand);
  }
  return result;
}

std::vector<std::uint64_t> inverse_table(const NTTTables &tables, std::size_t count)
{
  std::vector<std::uint64_t> result;
  for (std::size_t i = 0; i < count; i++)
  {
    result.push_back(tables.get_from_inv_root_powers(i).operand);
  }
  return result;
}

// The four transforms (lazy and canonical forward of forward_input, lazy and
// canonical inverse of inverse_input) with the vector kernels on or off and
// the given element-wise path. None when the processor lacks the path: it
// would run a lower one, whose words would be compared under this one's name.
std::vector<std::vector<std::uint64_t>> all_transforms(
  const NTTTables &tables, const std::vector<std::uint64_t> &forward_input,
  const std::vector<std::uint64_t> &inverse_input, bool vector, KernelPath path)
{
  set_ntt_vector_kernels(vector);
  if (set_kernel_path(path) != path)
  {
    return {};
  }
  std::vector<std::vector<std::uint64_t>> results{ forward_input, forward_input, inverse_input, inverse_input };
  ntt_negacyclic_harvey_lazy(results[0].data(), tables);
  ntt_negacyclic_harvey(results[1].data(), tables);
  inverse_ntt_negacyclic_harvey_lazy(results[2].data(), tables);
  inverse_ntt_negacyclic_harvey(results[3].data(), tables);
  return results;
}

} // namespace

TEST(NttTest, SmallTransformMatchesHandComputedValues)
{
  NTTTables tables(3, Modulus(1048433));
  EXPECT_EQ(tables.get_root(), 63334u);
  EXPECT_EQ(forward_table(tables, 8), (std::vector<std::uint64_t>{ 1, 386555, 939331, 342248, 63334, 115387, 355835, 630990 }));
  EXPECT_EQ(inverse_table(tables, 8), (std::vector<std::uint64_t>{ 1, 417443, 692598, 933046, 985099, 706185, 109102, 661878 }));
  EXPECT_EQ(tables.inv_degree_modulo().operand, 917379u);

  std::vector<std::uint64_t> data{ 1, 2, 3, 4, 5, 6, 7, 8 };
  ntt_negacyclic_harvey(data.data(), tables);
  EXPECT_EQ(data, (std::vector<std::uint64_t>{ 807126, 904688, 37836, 739289, 119478, 734766, 72540, 778017 }));
  inverse_ntt_negacyclic_harvey(data.data(), tables);
  EXPECT_EQ(data, (std::vector<std::uint64_t>{ 1, 2, 3, 4, 5, 6, 7, 8 }));
}

TEST(NttTest, RootsAndTablesMatchKnownAnswersAtDegree8192)
{
  struct Case
  {
    std::uint64_t prime;
    std::uint64_t psi;
    std::vector<std::uint64_t> forward;
    std::vector<std::uint64_t> inverse;
    std::uint64_t inv_n;
  };
  const std::vector<Case> cases = {
    { 1152921504606748673ULL, 100406242475323ULL,
      { 53176988319565295ULL, 1151206346619194446ULL, 787384176103119221ULL },
      { 326501891199175410ULL, 212886833409101227ULL, 817539291268119074ULL }, 1152780767118393357ULL },
    { 1099510890497ULL, 5405730ULL, { 395148743695ULL, 47025105129ULL, 260565130045ULL },
      { 646987897686ULL, 583734925211ULL, 661467296529ULL }, 1099376672859ULL },
    { 1099511480321ULL, 30370987ULL, { 75197732179ULL, 983910181301ULL, 615071370112ULL },
      { 1057071716438ULL, 10360990685ULL, 998679578213ULL }, 1099377262611ULL },
    { 1152921504606830593ULL, 25959043411404ULL,
      { 653157713588759055ULL, 789772063886068090ULL, 509587720750360095ULL },
      { 481119619158432183ULL, 274040835169631335ULL, 835631942404142799ULL }, 1152780767118475267ULL },
  };
  for (const auto &c : cases)
  {
    NTTTables tables(13, Modulus(c.prime));
    EXPECT_EQ(tables.get_root(), c.psi) << c.prime;
    auto forward = forward_table(tables, 4);
    auto inverse = inverse_table(tables, 4);
    EXPECT_EQ(std::vector<std::uint64_t>(forward.begin() + 1, forward.end()), c.forward) << c.prime;
    EXPECT_EQ(std::vector<std::uint64_t>(inverse.begin() + 1, inverse.end()), c.inverse) << c.prime;
    EXPECT_EQ(tables.inv_degree_modulo().operand, c.inv_n) << c.prime;
  }
}

TEST(NttTest, TransformsOfSmallPolynomialsMatchKnownValues)
{
  const std::size_t n = 8192;
  {
    NTTTables tables(13, Modulus(1152921504606748673ULL));
    std::vector<std::uint64_t> x(n, 0);
    x[1] = 1;
    ntt_negacyclic_harvey(x.data(), tables);
    EXPECT_EQ(std::vector<std::uint64_t>(x.begin(), x.begin() + 4),
              (std::vector<std::uint64_t>{ 100406242475323ULL, 1152821098364273350ULL, 613888849815781243ULL,
                                           539032654790967430ULL }));
  }
  {
    NTTTables tables(13, Modulus(1099510890497ULL));
    std::vector<std::uint64_t> p(n, 0);
    p[0] = 1;
    p[1] = 2;
    p[2] = 3;
    ntt_negacyclic_harvey(p.data(), tables);
    EXPECT_EQ(std::vector<std::uint64_t>(p.begin(), p.begin() + 4),
              (std::vector<std::uint64_t>{ 804400960898ULL, 804379337978ULL, 959755859219ULL, 729996513400ULL }));
  }
}

TEST(NttTest, ForwardTransformEvaluatesAtOddPowersOfPsi)
{
  // Slot k holds a(psi^(2 rev(k) + 1)), computed here directly.
  const int log_n = 5;
  const std::size_t n = std::size_t(1) << log_n;
  Modulus q(1047041);
  NTTTables tables(log_n, q);
  std::mt19937_64 rng(7);
  std::vector<std::uint64_t> a(n);
  for (auto &v : a)
  {
    v = rng() % q.value();
  }
  std::vector<std::uint64_t> transformed = a;
  ntt_negacyclic_harvey(transformed.data(), tables);
  for (std::size_t k = 0; k < n; k++)
  {
    std::uint64_t point = exponentiate_uint_mod(tables.get_root(), 2 * reverse_bits(k, log_n) + 1, q);
    std::uint64_t value = 0;
    std::uint64_t power = 1;
    for (std::size_t j = 0; j < n; j++)
    {
      value = add_uint_mod(value, multiply_uint_mod(a[j], power, q), q);
      power = multiply_uint_mod(power, point, q);
    }
    EXPECT_EQ(transformed[k], value) << "slot " << k;
  }
}

TEST(NttTest, LazyTransformsStayInRangeAndRoundTrip)
{
  std::mt19937_64 rng(11);
  for (int log_n : { 1, 2, 10, 13 })
  {
    std::size_t n = std::size_t(1) << log_n;
    for (int bits : { 30, 60 })
    {
      Modulus q = get_primes(2 * n, bits, 1)[0];
      NTTTables tables(log_n, q);
      std::vector<std::uint64_t> original(n);
      for (auto &v : original)
      {
        v = rng() % q.value();
      }
      std::vector<std::uint64_t> data = original;
      // Lazy inputs may carry multiples of q: up to 4q forward.
      for (std::size_t i = 0; i < n; i += 3)
      {
        data[i] += 3 * q.value();
      }
      ntt_negacyclic_harvey_lazy(data.data(), tables);
      for (auto v : data)
      {
        ASSERT_LT(v, 4 * q.value());
      }
      for (auto &v : data)
      {
        v %= q.value();
      }
      inverse_ntt_negacyclic_harvey_lazy(data.data(), tables);
      for (std::size_t i = 0; i < n; i++)
      {
        ASSERT_LT(data[i], 2 * q.value());
        ASSERT_EQ(data[i] % q.value(), original[i]) << "log_n=" << log_n << " i=" << i;
      }
    }
  }
}

TEST(NttTest, RefusesPrimeWithoutRootOfUnity)
{
  // 1048573 is prime but not 1 mod 16.
  EXPECT_THROW(NTTTables(3, Modulus(1048573)), std::invalid_argument);
}

TEST(NttTest, EveryRingSizeAgreesBetweenLazyAndCanonicalForms)
{
  // The first and last stages of both transforms have their own code paths,
  // which only small rings exercise alone.
  std::mt19937_64 rng(23);
  for (int log_n : { 1, 2, 3, 4, 5, 6, 11, 15 })
  {
    std::size_t n = std::size_t(1) << log_n;
    Modulus q = get_primes(2 * n, 60, 1)[0];
    NTTTables tables(log_n, q);
    std::vector<std::uint64_t> original(n);
    for (auto &v : original)
    {
      v = rng() % q.value();
    }
    std::vector<std::uint64_t> canonical = original;
    ntt_negacyclic_harvey(canonical.data(), tables);
    std::vector<std::uint64_t> lazy = original;
    ntt_negacyclic_harvey_lazy(lazy.data(), tables);
    for (std::size_t i = 0; i < n; i++)
    {
      ASSERT_LT(canonical[i], q.value());
      ASSERT_EQ(canonical[i], lazy[i] % q.value()) << "log_n=" << log_n << " i=" << i;
    }
    // Slot 0 is a(psi): a direct evaluation pins the whole transform down.
    std::uint64_t at_psi = 0;
    std::uint64_t power = 1;
    for (std::size_t j = 0; j < n; j++)
    {
      at_psi = add_uint_mod(at_psi, multiply_uint_mod(original[j], power, q), q);
      power = multiply_uint_mod(power, tables.get_root(), q);
    }
    EXPECT_EQ(canonical[0], at_psi) << "log_n=" << log_n;
    inverse_ntt_negacyclic_harvey(canonical.data(), tables);
    EXPECT_EQ(canonical, original) << "log_n=" << log_n;
  }
}

TEST(NttTest, VectorAndPortableKernelsGiveIdenticalWords)
{
  // Where the processor has the vector kernels, both code paths must give the
  // same words, lazy forms included; elsewhere the portable path must still be
  // right, which the round trip and direct evaluation check.
  const bool had_vector = ntt_vector_kernels_active();
  const KernelPath had_path = kernel_path();
  std::mt19937_64 rng(31);
  for (int log_n : { 1, 3, 4, 5, 6, 7, 12, 13 })
  {
    const std::size_t n = std::size_t(1) << log_n;
    for (int bits : { 30, 49, 50, 51, 60 })
    {
      Modulus q = get_primes(2 * n, bits, 1)[0];
      NTTTables tables(log_n, q);
      std::vector<std::uint64_t> original(n);
      for (auto &v : original)
      {
        v = rng() % q.value();
      }
      // Lazy forward inputs may be anywhere below 4q, lazy inverse ones below 2q.
      std::vector<std::uint64_t> wide(n);
      std::vector<std::uint64_t> twice(n);
      for (std::size_t i = 0; i < n; i++)
      {
        wide[i] = original[i] + (rng() % 4) * q.value();
        twice[i] = original[i] + (rng() % 2) * q.value();
      }
      const auto portable = all_transforms(tables, wide, twice, false, KernelPath::portable);
      // AVX-512F for every prime; the 52-bit multiply-add for primes of at
      // most 50 bits (others fall back to AVX-512F there).
      for (KernelPath path : { KernelPath::avx2, KernelPath::avx512, KernelPath::avx512ifma })
      {
        const auto vector = all_transforms(tables, wide, twice, true, path);
        if (vector.empty())
        {
          continue;
        }
        EXPECT_EQ(portable, vector) << "log_n=" << log_n << " bits=" << bits << " " << kernel_path_name(path);
      }
      set_ntt_vector_kernels(had_vector);
      set_kernel_path(had_path);

      // The portable results are right: slot 0 of the forward transform is
      // a(psi), and the inverse undoes the forward transform.
      std::uint64_t at_psi = 0;
      std::uint64_t power = 1;
      for (std::size_t j = 0; j < n; j++)
      {
        at_psi = add_uint_mod(at_psi, multiply_uint_mod(original[j], power, q), q);
        power = multiply_uint_mod(power, tables.get_root(), q);
      }
      EXPECT_EQ(portable[1][0], at_psi) << "log_n=" << log_n << " bits=" << bits;
      for (std::size_t i = 0; i < n; i++)
      {
        ASSERT_LT(portable[0][i], 4 * q.value());
        ASSERT_EQ(portable[0][i] % q.value(), portable[1][i]);
        ASSERT_LT(portable[2][i], 2 * q.value());
        ASSERT_EQ(portable[2][i] % q.value(), portable[3][i]);
      }
      std::vector<std::uint64_t> round_trip = portable[1];
      inverse_ntt_negacyclic_harvey(round_trip.data(), tables);
      EXPECT_EQ(round_trip, original) << "log_n=" << log_n << " bits=" << bits;
    }
  }
}

TEST(NttTest, VectorKernelsCanBeSwitchedOffAndBackOn)
{
  const bool had_vector = ntt_vector_kernels_active();
  EXPECT_FALSE(set_ntt_vector_kernels(false));
  EXPECT_FALSE(ntt_vector_kernels_active());
  const bool available = set_ntt_vector_kernels(true);
  EXPECT_EQ(ntt_vector_kernels_active(), available);
  set_ntt_vector_kernels(had_vector);
  EXPECT_EQ(ntt_vector_kernels_active(), had_vector);
}

TEST(NttTest, EveryKernelPathGivesThePortableWordsForInputsAtTheirBounds)
{
  // Inputs at the ends of what each transform takes (0, q - 1, 2q - 1 and,
  // for the forward ones, 4q - 1) among random ones, at the sizes where the
  // vector transforms pair their wide stages with an odd and an even count of
  // them left; the canonical transforms of the 52-bit multiply-add path use
  // their own quotients and must still give the portable words.
  const bool had_vector = ntt_vector_kernels_active();
  const KernelPath had_path = kernel_path();
  std::size_t compared = 0;
  std::mt19937_64 rng(77);
  for (int log_n : { 4, 5, 6, 10, 11, 14, 15 })
  {
    const std::size_t n = std::size_t(1) << log_n;
    for (int bits : { 36, 45, 50, 60 })
    {
      Modulus q = get_primes(2 * n, bits, 1)[0];
      const std::uint64_t m = q.value();
      NTTTables tables(log_n, q);
      const std::uint64_t forward_ends[] = { 0, m - 1, 2 * m - 1, 4 * m - 1, 3 * m, m };
      const std::uint64_t inverse_ends[] = { 0, m - 1, 2 * m - 1, m, 1 };
      std::vector<std::uint64_t> wide(n);
      std::vector<std::uint64_t> twice(n);
      for (std::size_t i = 0; i < n; i++)
      {
        const bool edge = rng() % 3 == 0;
        wide[i] = edge ? forward_ends[rng() % 6] : rng() % (4 * m);
        twice[i] = edge ? inverse_ends[rng() % 5] : rng() % (2 * m);
      }
      const auto portable = all_transforms(tables, wide, twice, false, KernelPath::portable);
      for (KernelPath path : { KernelPath::avx512, KernelPath::avx512ifma })
      {
        const auto vector = all_transforms(tables, wide, twice, true, path);
        if (vector.empty())
        {
          continue;
        }
        compared++;
        for (std::size_t k = 0; k < 4; k++)
        {
          EXPECT_EQ(portable[k], vector[k]) << "log_n=" << log_n << " bits=" << bits << " "
                                            << kernel_path_name(path) << " transform " << k;
        }
      }
      set_ntt_vector_kernels(had_vector);
      set_kernel_path(had_path);
    }
  }
  if (compared == 0)
  {
    GTEST_SKIP() << "no AVX-512 path on this processor";
  }
}
