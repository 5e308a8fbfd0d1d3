#include "seal/modulus.h"
#include "seal/util/elementwise.h"
#include "seal/util/numth.h"
#include "seal/util/uintarithsmallmod.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace seal;
using namespace seal::util;

namespace {

// Restores the kernel path a test started with.
class PathGuard
{
public:
  PathGuard() : saved_(kernel_path())
  {}
  ~PathGuard()
  {
    set_kernel_path(saved_);
  }

private:
  KernelPath saved_;
};

const std::vector<KernelPath> &vectorPaths()
{
  static const std::vector<KernelPath> paths{ KernelPath::avx2, KernelPath::avx512, KernelPath::avx512ifma };
  return paths;
}

// Canonical words with the extremes 0, 1, q - 1 and q / 2 mixed in.
std::vector<std::uint64_t> randomWords(std::mt19937_64 &rng, std::size_t count, std::uint64_t q)
{
  std::vector<std::uint64_t> words(count);
  for (std::size_t i = 0; i < count; i++) {
    switch (rng() % 8) {
    case 0:
      words[i] = 0;
      break;
    case 1:
      words[i] = q - 1;
      break;
    case 2:
      words[i] = (rng() % 2) ? 1 : q / 2;
      break;
    default:
      words[i] = rng() % q;
    }
  }
  return words;
}

// Every kernel's output words for one modulus, in a fixed order.
std::vector<std::vector<std::uint64_t>> runKernels(const Modulus &modulus, std::size_t count, std::uint64_t seed)
{
  std::mt19937_64 rng(seed);
  const std::uint64_t q = modulus.value();
  const auto a = randomWords(rng, count, q);
  const auto b = randomWords(rng, count, q);
  const auto c = randomWords(rng, count, q);
  // Scalar multiplication accepts any 64-bit words; the dropped-prime step
  // takes words below 4q.
  std::vector<std::uint64_t> wide(count);
  std::vector<std::uint64_t> below_four(count);
  for (std::size_t i = 0; i < count; i++) {
    wide[i] = (i % 5 == 0) ? ~std::uint64_t(0) - i : rng();
    below_four[i] = a[i] + (rng() % 4) * q;
  }
  MultiplyUIntModOperand scalar;
  scalar.set(randomWords(rng, 1, q)[0], modulus);

  std::vector<std::vector<std::uint64_t>> out(12, std::vector<std::uint64_t>(count));
  add_mod_kernel(a.data(), b.data(), count, modulus, out[0].data());
  sub_mod_kernel(a.data(), b.data(), count, modulus, out[1].data());
  negate_mod_kernel(a.data(), count, modulus, out[2].data());
  multiply_mod_kernel(a.data(), b.data(), count, modulus, out[3].data());
  multiply_add_mod_kernel(a.data(), b.data(), c.data(), count, modulus, out[4].data());
  multiply_scalar_mod_kernel(wide.data(), count, scalar, modulus, out[5].data());
  ciphertext_product_kernel(
    a.data(), b.data(), c.data(), a.data(), count, modulus, out[6].data(), out[7].data(), out[8].data());
  sub_multiply_scalar_mod_kernel(c.data(), below_four.data(), count, scalar, modulus, false, out[9].data());
  out[10] = b;
  sub_multiply_scalar_mod_kernel(c.data(), below_four.data(), count, scalar, modulus, true, out[10].data());
  // In place, as the evaluator calls them.
  out[11] = a;
  std::vector<std::uint64_t> second = b;
  std::vector<std::uint64_t> third(count);
  ciphertext_product_kernel(
    out[11].data(), second.data(), c.data(), c.data(), count, modulus, out[11].data(), second.data(), third.data());
  out[11].insert(out[11].end(), second.begin(), second.end());
  out[11].insert(out[11].end(), third.begin(), third.end());
  // Key switching's sums of products, over one and over many terms.
  for (std::size_t terms : { std::size_t(1), std::size_t(9) }) {
    std::vector<std::vector<std::uint64_t>> words;
    for (std::size_t t = 0; t < 3 * terms; t++) {
      words.push_back(randomWords(rng, count, q));
    }
    std::vector<const std::uint64_t *> x, k0, k1;
    for (std::size_t t = 0; t < terms; t++) {
      x.push_back(words[3 * t].data());
      k0.push_back(words[3 * t + 1].data());
      k1.push_back(words[3 * t + 2].data());
    }
    std::vector<std::uint64_t> sum0(count), sum1(count);
    multiply_accumulate_pair_kernel(x.data(), k0.data(), k1.data(), terms, count, modulus, sum0.data(), sum1.data());
    out.push_back(sum0);
    out.push_back(sum1);
  }
  return out;
}

} // namespace

TEST(ElementwiseKernelTest, PortableKernelsComputeTheModularResults)
{
  PathGuard guard;
  set_kernel_path(KernelPath::portable);
  for (int bits : { 20, 50, 60 }) {
    const Modulus modulus = get_primes(2048, bits, 1)[0];
    const std::size_t count = 37;
    const auto out = runKernels(modulus, count, 7);
    std::mt19937_64 rng(7);
    const std::uint64_t q = modulus.value();
    const auto a = randomWords(rng, count, q);
    const auto b = randomWords(rng, count, q);
    const auto c = randomWords(rng, count, q);
    for (std::size_t i = 0; i < count; i++) {
      const unsigned __int128 ab = static_cast<unsigned __int128>(a[i]) * b[i];
      EXPECT_EQ(out[0][i], (a[i] + b[i]) % q) << bits;
      EXPECT_EQ(out[1][i], (a[i] + q - b[i]) % q) << bits;
      EXPECT_EQ(out[2][i], (q - a[i]) % q) << bits;
      EXPECT_EQ(out[3][i], static_cast<std::uint64_t>(ab % q)) << bits;
      EXPECT_EQ(out[4][i], static_cast<std::uint64_t>((ab + c[i]) % q)) << bits;
    }
  }
}

// Each vector path against the portable one, word for word, for moduli of
// many sizes (either side of the 50-bit limit of the 52-bit multiply-add) and
// counts that leave a tail for the portable code.
TEST(ElementwiseKernelTest, VectorPathsMatchThePortablePathWordForWord)
{
  PathGuard guard;
  struct Case
  {
    int bits;
    std::size_t count;
  };
  const std::vector<Case> cases = {
    { 17, 64 }, { 20, 1027 }, { 30, 4096 }, { 36, 515 }, { 40, 4099 }, { 45, 1024 }, { 49, 2053 },
    { 50, 4096 }, { 51, 1031 }, { 52, 1024 }, { 55, 2051 }, { 59, 1024 }, { 60, 4103 }, { 60, 1029 },
    // Vectors left over past the kernels' groups of several vectors.
    { 40, 1044 }, { 50, 44 }, { 60, 1052 },
  };
  std::size_t compared = 0;
  for (KernelPath path : vectorPaths()) {
    if (set_kernel_path(path) != path) {
      continue; // the processor lacks this path
    }
    for (const Case &c : cases) {
      for (const Modulus &modulus : get_primes(2048, c.bits, 2)) {
        set_kernel_path(KernelPath::portable);
        const auto portable = runKernels(modulus, c.count, static_cast<std::uint64_t>(c.bits));
        set_kernel_path(path);
        const auto vector = runKernels(modulus, c.count, static_cast<std::uint64_t>(c.bits));
        for (std::size_t k = 0; k < portable.size(); k++) {
          EXPECT_EQ(portable[k], vector[k])
            << kernel_path_name(path) << " kernel " << k << " modulus " << modulus.value();
        }
      }
    }
    compared++;
  }
  if (compared == 0) {
    GTEST_SKIP() << "no vector path on this processor";
  }
}

TEST(ElementwiseKernelTest, PathSelectionStaysWithinTheProcessor)
{
  PathGuard guard;
  EXPECT_EQ(set_kernel_path(KernelPath::portable), KernelPath::portable);
  EXPECT_EQ(kernel_path(), KernelPath::portable);
  EXPECT_EQ(set_kernel_path(KernelPath::avx512ifma), best_kernel_path());
  EXPECT_EQ(std::string(kernel_path_name(KernelPath::avx2)), "avx2");
  EXPECT_EQ(std::string(kernel_path_name(KernelPath::avx512ifma)), "avx512ifma");
}

TEST(ElementwiseKernelTest, KeySwitchingSumsAtTheirLargestMatchThePortablePath)
{
  // The 52-bit multiply-add path reduces the sums inside the vector kernel;
  // they are largest with 63 terms of q - 1, and a prime near 2^50 or a small
  // one stresses the two Barrett steps from either side.
  PathGuard guard;
  std::mt19937_64 rng(5);
  // One vector past the kernel's pairs of vectors.
  const std::size_t count = 1032;
  std::size_t compared = 0;
  for (KernelPath path : vectorPaths()) {
    if (set_kernel_path(path) != path) {
      continue;
    }
    for (int bits : { 12, 13, 20, 31, 40, 49, 50, 51, 60 }) {
      const Modulus modulus = get_primes(64, bits, 1)[0];
      const std::uint64_t q = modulus.value();
      for (std::size_t terms : { std::size_t(2), std::size_t(17), std::size_t(62), std::size_t(63) }) {
        for (int fill = 0; fill < 3; fill++) {
          // All q - 1, all extremes and random mixed, or random.
          std::vector<std::vector<std::uint64_t>> words(3 * terms, std::vector<std::uint64_t>(count));
          for (auto &w : words) {
            if (fill == 0) {
              std::fill(w.begin(), w.end(), q - 1);
            } else if (fill == 1) {
              w = randomWords(rng, w.size(), q);
            } else {
              for (auto &v : w) {
                v = rng() % q;
              }
            }
          }
          std::vector<const std::uint64_t *> x, k0, k1;
          for (std::size_t t = 0; t < terms; t++) {
            x.push_back(words[3 * t].data());
            k0.push_back(words[3 * t + 1].data());
            k1.push_back(words[3 * t + 2].data());
          }
          auto run = [&](KernelPath p) {
            set_kernel_path(p);
            std::vector<std::uint64_t> sum0(count), sum1(count);
            multiply_accumulate_pair_kernel(x.data(), k0.data(), k1.data(), terms, count, modulus, sum0.data(),
                                            sum1.data());
            sum0.insert(sum0.end(), sum1.begin(), sum1.end());
            return sum0;
          };
          const auto portable = run(KernelPath::portable);
          EXPECT_EQ(run(path), portable) << kernel_path_name(path) << " bits " << bits << " terms " << terms
                                         << " fill " << fill;
          // The portable sums are right: the first word against a direct sum.
          unsigned __int128 direct = 0;
          for (std::size_t t = 0; t < terms; t++) {
            direct += static_cast<unsigned __int128>(x[t][0]) * k0[t][0];
          }
          EXPECT_EQ(portable[0], static_cast<std::uint64_t>(direct % q)) << bits << " " << terms;
        }
      }
    }
    compared++;
  }
  if (compared == 0) {
    GTEST_SKIP() << "no vector path on this processor";
  }
}

// The plain and ciphertext products modulo primes of more than 52 bits split
// each word at bit 52 and estimate the quotient from partial products; words
// either side of that split, the extremes of the modulus and primes at both
// ends of each size are where a missing carry or a short reduction would show.
TEST(ElementwiseKernelTest, WideProductsAtTheirEdgesMatchExactProducts)
{
  PathGuard guard;
  std::vector<Modulus> moduli;
  for (int bits : { 51, 52, 53, 54, 55, 58, 59, 60, 61 }) {
    // The smallest and the largest prime of this size.
    for (std::int64_t step : { 2, -2 }) {
      std::uint64_t v = step > 0 ? (std::uint64_t(1) << (bits - 1)) + 1 : (std::uint64_t(1) << bits) - 1;
      while (!Modulus(v).is_prime()) {
        v += static_cast<std::uint64_t>(step);
      }
      moduli.emplace_back(v);
    }
  }
  std::mt19937_64 rng(11);
  for (KernelPath path : { KernelPath::portable, KernelPath::avx2, KernelPath::avx512, KernelPath::avx512ifma }) {
    if (set_kernel_path(path) != path) {
      continue;
    }
    for (const Modulus &modulus : moduli) {
      const std::uint64_t q = modulus.value();
      const std::uint64_t split = std::uint64_t(1) << 52;
      std::vector<std::uint64_t> edges = { 0, 1, 2, q / 2, q / 2 + 1, q - 2, q - 1 };
      for (std::uint64_t v : { split - 1, split, split + 1, (split << 1) - 1, q - split, q - split - 1 }) {
        if (v < q) {
          edges.push_back(v);
        }
      }
      std::vector<std::uint64_t> a, b;
      for (std::uint64_t x : edges) {
        for (std::uint64_t y : edges) {
          a.push_back(x);
          b.push_back(y);
        }
      }
      // Random words near q, where the quotient and the remainder are largest.
      for (int i = 0; i < 2048; i++) {
        a.push_back(q - 1 - rng() % 4096);
        b.push_back(i % 2 ? q - 1 - rng() % (q / 1024) : rng() % q);
      }
      // The plain product, and the ciphertext product of (a, b) and (b, a):
      // a b, a a + b b and b a.
      std::vector<std::uint64_t> out(a.size()), c0(a.size()), c1(a.size()), c2(a.size());
      multiply_mod_kernel(a.data(), b.data(), a.size(), modulus, out.data());
      ciphertext_product_kernel(
        a.data(), b.data(), b.data(), a.data(), a.size(), modulus, c0.data(), c1.data(), c2.data());
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < a.size(); i++) {
        using u128 = unsigned __int128;
        const std::uint64_t want = static_cast<std::uint64_t>(static_cast<u128>(a[i]) * b[i] % q);
        const std::uint64_t squares =
          static_cast<std::uint64_t>((static_cast<u128>(a[i]) * a[i] + static_cast<u128>(b[i]) * b[i]) % q);
        const bool right = out[i] == want && c0[i] == want && c2[i] == want && c1[i] == squares;
        if (!right && wrong++ < 5) {
          ADD_FAILURE() << kernel_path_name(path) << " modulus " << q << ": " << a[i] << " * " << b[i] << " gave "
                        << out[i] << ", " << c0[i] << ", " << c2[i] << " (squares " << c1[i] << "), not " << want
                        << " (squares " << squares << ")";
        }
      }
      EXPECT_EQ(wrong, 0u) << kernel_path_name(path) << " modulus " << q;
    }
  }
}

// Key switching's centred digits: a digit x of the prime p stands for x when
// x <= (p - 1) / 2 and for x - p above, and is brought modulo q. The edges of
// the two halves sit in the vector part and in the portable tail alike; p is
// larger than q (the path that reduces), smaller (the path that only adds),
// of the same size and the same prime. Every path is held to the exact
// residue, so every path gives the portable path's words.
TEST(ElementwiseKernelTest, CentredDigitsGiveTheSignedResidueOnEveryPath)
{
  PathGuard guard;
  struct Case
  {
    int from_bits;
    int to_bits;
    std::size_t count;
    bool same_prime;
  };
  const std::vector<Case> cases = {
    { 41, 30, 1027, false }, { 30, 41, 4096, false }, { 41, 41, 1031, false }, { 60, 17, 2053, false },
    { 17, 60, 64, false },   { 61, 50, 1044, false }, { 50, 61, 515, false },  { 61, 61, 4103, false },
    { 20, 12, 44, false },   { 36, 36, 1029, true },
  };
  std::mt19937_64 rng(13);
  std::size_t paths = 0;
  for (KernelPath path : { KernelPath::portable, KernelPath::avx2, KernelPath::avx512, KernelPath::avx512ifma }) {
    if (set_kernel_path(path) != path) {
      continue;
    }
    paths++;
    for (const Case &c : cases) {
      // The two largest primes of each size, 61 bits included.
      auto largest = [](int bits, int rank) {
        std::uint64_t v = (std::uint64_t(1) << bits) - 1;
        for (int found = -1;; v -= 2) {
          if (Modulus(v).is_prime() && ++found == rank) {
            return Modulus(v);
          }
        }
      };
      const Modulus from = largest(c.from_bits, 0);
      const Modulus to = c.same_prime ? from : largest(c.to_bits, c.from_bits == c.to_bits ? 1 : 0);
      const std::uint64_t p = from.value();
      const std::uint64_t q = to.value();
      const std::uint64_t edges[] = { 0, 1, (p - 1) / 2 - 1, (p - 1) / 2, (p + 1) / 2, (p + 1) / 2 + 1, p - 2, p - 1 };
      std::vector<std::uint64_t> x(c.count);
      for (std::size_t i = 0; i < c.count; i++) {
        // Every edge in the first vectors and again in the last words.
        const std::size_t from_end = c.count - 1 - i;
        x[i] = i < 8 ? edges[i] : from_end < 8 ? edges[from_end] : i % 3 == 0 ? edges[rng() % 8] : rng() % p;
      }
      std::vector<std::uint64_t> out(c.count);
      reduce_centred_kernel(x.data(), c.count, from, to, out.data());
      std::vector<std::uint64_t> in_place = x;
      reduce_centred_kernel(in_place.data(), c.count, from, to, in_place.data());
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < c.count; i++) {
        const __int128 centred = x[i] <= (p - 1) / 2 ? static_cast<__int128>(x[i]) : static_cast<__int128>(x[i]) - p;
        const __int128 r = centred % static_cast<__int128>(q);
        const std::uint64_t want = static_cast<std::uint64_t>(r < 0 ? r + q : r);
        if ((out[i] != want || in_place[i] != want) && wrong++ < 5) {
          ADD_FAILURE() << kernel_path_name(path) << " p " << p << " q " << q << " word " << i << ": " << x[i]
                        << " gave " << out[i] << " (in place " << in_place[i] << "), not " << want;
        }
      }
      EXPECT_EQ(wrong, 0u) << kernel_path_name(path) << " p " << p << " q " << q;
    }
  }
  EXPECT_GE(paths, 1u);
}
