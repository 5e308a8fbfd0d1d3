// The multiplying element-wise kernels with AVX-512's 52-bit multiply-add,
// for moduli of at most 50 bits; compiled for AVX-512 IFMA and run only after
// the dispatcher has checked the processor.
//
// Products of words below 2^50 come out as two 52-bit halves, and Barrett's
// reduction fits the same halves (see Ifma::barrett): z - qhat q below
// 3q < 2^52 is exact modulo 2^52.

#include "seal/util/elementwise_impl.h"
#include "seal/util/kernel_groups.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512IFMA__)

#include <immintrin.h>

// GCC 12 takes the intrinsics' deliberately undefined start values for
// uninitialised reads.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace seal {
namespace util {
namespace kernels {
namespace {

struct Ifma
{
  const __m512i zero = _mm512_setzero_si512();
  const __m512i mask52 = _mm512_set1_epi64((1LL << 52) - 1);
  __m512i q;
  __m512i mu;
  __m512i neg_q; // 2^52 - q: its products are those of -q modulo 2^52
  __m128i t_shift_hi; // 53 - n
  __m128i t_shift_lo; // n - 1

  explicit Ifma(const ModulusConstants &m) noexcept
    : q(_mm512_set1_epi64(static_cast<long long>(m.q))), mu(_mm512_set1_epi64(static_cast<long long>(m.barrett52))),
      neg_q(_mm512_set1_epi64(static_cast<long long>((std::uint64_t(1) << 52) - m.q))), t_shift_hi(_mm_cvtsi32_si128(53 - m.bits)), t_shift_lo(_mm_cvtsi32_si128(m.bits - 1))
  {}

  inline __m512i reduce(__m512i x) const noexcept
  {
    return _mm512_min_epu64(x, _mm512_sub_epi64(x, q));
  }

  // z = hi 2^52 + lo (lo may exceed 2^52 by a canonical addend), below
  // q^2 + q, reduced. With t = floor(z / 2^(n-1)) < 2^(n+1) and
  // mu = floor(2^(n+51) / q), the estimate floor(t mu / 2^52) is one high
  // multiply-add, at most two below floor(z / q) (t / 2^52 < 1/2 for n <= 50),
  // so z minus its multiple of q lies in [0, 3q), below 2^52.
  inline __m512i barrett(__m512i hi, __m512i lo) const noexcept
  {
    const __m512i t = _mm512_add_epi64(_mm512_sll_epi64(hi, t_shift_hi), _mm512_srl_epi64(lo, t_shift_lo));
    const __m512i estimate = _mm512_madd52hi_epu64(zero, t, mu);
    // lo + (-estimate q mod 2^52) is z - estimate q modulo 2^52 in one multiply-add.
    const __m512i r = _mm512_and_si512(_mm512_madd52lo_epu64(lo, estimate, neg_q), mask52);
    return reduce(reduce(r));
  }

  inline __m512i multiply(__m512i a, __m512i b) const noexcept
  {
    return barrett(_mm512_madd52hi_epu64(zero, a, b), _mm512_madd52lo_epu64(zero, a, b));
  }

  // hi 2^52 + lo for hi, lo below 2^58 (sums of at most 63 halves) reduced,
  // with two52 = 2^52 mod q: after the carry hi < 2^59, so floor(hi /
  // 2^(n-1)) < 2^51 for n >= 12 and hi reduces by itself; then h two52 + lo
  // stays below q^2 + 2^52, which the estimate in barrett still meets.
  inline __m512i reduce_sum(__m512i hi, __m512i lo, __m512i two52) const noexcept
  {
    hi = _mm512_add_epi64(hi, _mm512_srli_epi64(lo, 52));
    lo = _mm512_and_si512(lo, mask52);
    const __m512i h = barrett(_mm512_srli_epi64(hi, 52), _mm512_and_si512(hi, mask52));
    return barrett(_mm512_madd52hi_epu64(zero, h, two52), _mm512_madd52lo_epu64(lo, h, two52));
  }
};

// Vectors per group (see in_groups).
constexpr int group = 4;

inline void store_at(std::uint64_t *out, std::size_t i, __m512i r) noexcept
{
  _mm512_storeu_si512(out + i, r);
}

template <class Kernel>
void multiply_with(const std::uint64_t *a, const std::uint64_t *b, std::size_t n, const ModulusConstants &m,
                   std::uint64_t *out) noexcept
{
  const Kernel k(m);
  in_groups<8, group>(
    n, [&](std::size_t i) { return k.multiply(_mm512_loadu_si512(a + i), _mm512_loadu_si512(b + i)); },
    [&](std::size_t i, __m512i r) { store_at(out, i, r); });
}

void multiply(const std::uint64_t *a, const std::uint64_t *b, std::size_t n, const ModulusConstants &m,
              std::uint64_t *out) noexcept
{
  multiply_with<Ifma>(a, b, n, m, out);
}

void multiply_add(const std::uint64_t *a, const std::uint64_t *b, const std::uint64_t *c, std::size_t n,
                  const ModulusConstants &m, std::uint64_t *out) noexcept
{
  const Ifma k(m);
  in_groups<8, group>(
    n,
    [&](std::size_t i) {
      const __m512i x = _mm512_loadu_si512(a + i);
      const __m512i y = _mm512_loadu_si512(b + i);
      const __m512i lo = _mm512_madd52lo_epu64(_mm512_loadu_si512(c + i), x, y);
      return k.barrett(_mm512_madd52hi_epu64(k.zero, x, y), lo);
    },
    [&](std::size_t i, __m512i r) { store_at(out, i, r); });
}

struct Product
{
  __m512i c0, c1, c2;
};

// The sum of the cross products is reduced as two canonical words, so every
// output is the canonical residue whatever the kernel.
template <class Kernel>
void ciphertext_product_with(const std::uint64_t *a0, const std::uint64_t *a1, const std::uint64_t *b0,
                             const std::uint64_t *b1, std::size_t n, const ModulusConstants &m, std::uint64_t *c0,
                             std::uint64_t *c1, std::uint64_t *c2) noexcept
{
  const Kernel k(m);
  in_groups<8, group>(
    n,
    [&](std::size_t i) {
      const __m512i x0 = _mm512_loadu_si512(a0 + i);
      const __m512i x1 = _mm512_loadu_si512(a1 + i);
      const __m512i y0 = _mm512_loadu_si512(b0 + i);
      const __m512i y1 = _mm512_loadu_si512(b1 + i);
      const __m512i p01 = k.multiply(x0, y1);
      const __m512i p10 = k.multiply(x1, y0);
      return Product{ k.multiply(x0, y0), k.reduce(_mm512_add_epi64(p01, p10)), k.multiply(x1, y1) };
    },
    [&](std::size_t i, const Product &p) {
      store_at(c0, i, p.c0);
      store_at(c1, i, p.c1);
      store_at(c2, i, p.c2);
    });
}

void ciphertext_product(const std::uint64_t *a0, const std::uint64_t *a1, const std::uint64_t *b0,
                        const std::uint64_t *b1, std::size_t n, const ModulusConstants &m, std::uint64_t *c0,
                        std::uint64_t *c1, std::uint64_t *c2) noexcept
{
  ciphertext_product_with<Ifma>(a0, a1, b0, b1, n, m, c0, c1, c2);
}

// The sums of G vectors at i, each term's four multiply-adds per vector
// independent of the others: one vector alone waits on the latency of its
// accumulators.
template <int G>
inline void accumulate_pairs(
  const Ifma &k, __m512i two52, const std::uint64_t *const *x, const std::uint64_t *const *k0,
  const std::uint64_t *const *k1, std::size_t terms, std::size_t i, std::uint64_t *out0, std::uint64_t *out1) noexcept
{
  __m512i l0[G], h0[G], l1[G], h1[G];
  for (int u = 0; u < G; u++) {
    l0[u] = h0[u] = l1[u] = h1[u] = _mm512_setzero_si512();
  }
  for (std::size_t t = 0; t < terms; t++) {
    for (int u = 0; u < G; u++) {
      const __m512i v = _mm512_loadu_si512(x[t] + i + 8 * u);
      const __m512i a = _mm512_loadu_si512(k0[t] + i + 8 * u);
      const __m512i b = _mm512_loadu_si512(k1[t] + i + 8 * u);
      l0[u] = _mm512_madd52lo_epu64(l0[u], v, a);
      h0[u] = _mm512_madd52hi_epu64(h0[u], v, a);
      l1[u] = _mm512_madd52lo_epu64(l1[u], v, b);
      h1[u] = _mm512_madd52hi_epu64(h1[u], v, b);
    }
  }
  __m512i r0[G], r1[G];
  for (int u = 0; u < G; u++) {
    r0[u] = k.reduce_sum(h0[u], l0[u], two52);
    r1[u] = k.reduce_sum(h1[u], l1[u], two52);
  }
  for (int u = 0; u < G; u++) {
    store_at(out0, i + 8 * u, r0[u]);
    store_at(out1, i + 8 * u, r1[u]);
  }
}

void multiply_accumulate_pair(
  const std::uint64_t *const *x, const std::uint64_t *const *k0, const std::uint64_t *const *k1, std::size_t terms,
  std::size_t n, const ModulusConstants &m, std::uint64_t *out0, std::uint64_t *out1) noexcept
{
  const Ifma k(m);
  const __m512i two52 = _mm512_set1_epi64(static_cast<long long>(m.two52));
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    accumulate_pairs<2>(k, two52, x, k0, k1, terms, i, out0, out1);
  }
  for (; i < n; i += 8) {
    accumulate_pairs<1>(k, two52, x, k0, k1, terms, i, out0, out1);
  }
}

// Products modulo primes of 53 to 61 bits, which the 52-bit halves above do
// not hold. With a = a0 + 2^52 a1 and b = b0 + 2^52 b1 (a0, b0 below 2^52,
// a1, b1 below 2^(n-52)), z = a b has floor(z / 2^52) = s + 2^52 a1 b1 where
// s = floor(a0 b0 / 2^52) + a0 b1 + a1 b0 < 2^62: one high multiply-add on
// two 64-bit products. So Barrett's t = floor(z / 2^(n-1)) comes out exactly
// as floor(s / 2^(n-53)) + a1 b1 2^(105-n), without the sixteen operations of
// a full 64 x 64-bit product. The estimate floor(t mu / 2^64), with
// mu = floor(2^(n+63) / q), is at most two below floor(z / q); it is taken
// from three 32-bit partial products without the carries of their low
// halves, which costs at most two more. So z - qhat q lies in [0, 5q), below
// 2^64 and exact from the low words alone, and subtracting 4q, 2q and q where
// they fit makes it canonical: the same word as any exact reduction.
struct Wide
{
  const __m512i mask52 = _mm512_set1_epi64((1LL << 52) - 1);
  __m512i q, q2, q4, mu, mu_hi;
  __m128i s_shift;   // n - 53
  __m128i top_shift; // 105 - n

  explicit Wide(const ModulusConstants &m) noexcept
    : q(_mm512_set1_epi64(static_cast<long long>(m.q))), q2(_mm512_set1_epi64(static_cast<long long>(m.q << 1))),
      q4(_mm512_set1_epi64(static_cast<long long>(m.q << 2))),
      mu(_mm512_set1_epi64(static_cast<long long>(m.barrett))),
      mu_hi(_mm512_set1_epi64(static_cast<long long>(m.barrett >> 32))), s_shift(_mm_cvtsi32_si128(m.bits - 53)),
      top_shift(_mm_cvtsi32_si128(105 - m.bits))
  {}

  inline __m512i reduce(__m512i x) const noexcept
  {
    return _mm512_min_epu64(x, _mm512_sub_epi64(x, q));
  }

  inline __m512i multiply(__m512i x, __m512i y) const noexcept
  {
    const __m512i x0 = _mm512_and_si512(x, mask52);
    const __m512i x1 = _mm512_srli_epi64(x, 52);
    const __m512i y0 = _mm512_and_si512(y, mask52);
    const __m512i y1 = _mm512_srli_epi64(y, 52);
    const __m512i cross = _mm512_add_epi64(_mm512_mullo_epi64(x0, y1), _mm512_mullo_epi64(x1, y0));
    const __m512i s = _mm512_madd52hi_epu64(cross, x0, y0);
    const __m512i t =
      _mm512_add_epi64(_mm512_srl_epi64(s, s_shift), _mm512_sll_epi64(_mm512_mul_epu32(x1, y1), top_shift));
    const __m512i t_hi = _mm512_srli_epi64(t, 32);
    const __m512i estimate = _mm512_add_epi64(
      _mm512_mul_epu32(t_hi, mu_hi),
      _mm512_add_epi64(
        _mm512_srli_epi64(_mm512_mul_epu32(t_hi, mu), 32), _mm512_srli_epi64(_mm512_mul_epu32(t, mu_hi), 32)));
    __m512i r = _mm512_sub_epi64(_mm512_mullo_epi64(x, y), _mm512_mullo_epi64(estimate, q));
    r = _mm512_min_epu64(r, _mm512_sub_epi64(r, q4));
    r = _mm512_min_epu64(r, _mm512_sub_epi64(r, q2));
    return _mm512_min_epu64(r, _mm512_sub_epi64(r, q));
  }
};

void multiply_wide(const std::uint64_t *a, const std::uint64_t *b, std::size_t n, const ModulusConstants &m,
                   std::uint64_t *out) noexcept
{
  multiply_with<Wide>(a, b, n, m, out);
}

void ciphertext_product_wide(const std::uint64_t *a0, const std::uint64_t *a1, const std::uint64_t *b0,
                             const std::uint64_t *b1, std::size_t n, const ModulusConstants &m, std::uint64_t *c0,
                             std::uint64_t *c1, std::uint64_t *c2) noexcept
{
  ciphertext_product_with<Wide>(a0, a1, b0, b1, n, m, c0, c1, c2);
}

} // namespace

const Table *avx512ifma_table() noexcept
{
  static const Table kernels{ 8,       nullptr,      nullptr, nullptr, &multiply, &multiply_add,
                              nullptr, &ciphertext_product, nullptr, &multiply_accumulate_pair, &multiply_wide,
                              &ciphertext_product_wide, nullptr };
  return &kernels;
}

} // namespace kernels
} // namespace util
} // namespace seal

#else

namespace seal {
namespace util {
namespace kernels {

const Table *avx512ifma_table() noexcept
{
  return nullptr;
}

} // namespace kernels
} // namespace util
} // namespace seal

#endif
