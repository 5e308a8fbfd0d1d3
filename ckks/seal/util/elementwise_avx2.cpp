// The element-wise kernels for AVX2; this file is compiled with -mavx2 and
// runs only after the dispatcher has checked the processor.

#include "seal/util/elementwise_impl.h"

#if defined(__x86_64__) && defined(__AVX2__)

#include "seal/util/elementwise_simd.h"

#include <immintrin.h>

namespace seal {
namespace util {
namespace kernels {
namespace {

struct Avx2
{
  using Reg = __m256i;
  static constexpr std::size_t lanes = 4;

  static inline Reg load(const std::uint64_t *p) noexcept
  {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  }
  static inline void store(std::uint64_t *p, Reg x) noexcept
  {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), x);
  }
  static inline Reg set1(std::uint64_t x) noexcept
  {
    return _mm256_set1_epi64x(static_cast<long long>(x));
  }
  static inline Reg add(Reg a, Reg b) noexcept
  {
    return _mm256_add_epi64(a, b);
  }
  static inline Reg sub(Reg a, Reg b) noexcept
  {
    return _mm256_sub_epi64(a, b);
  }
  static inline Reg bor(Reg a, Reg b) noexcept
  {
    return _mm256_or_si256(a, b);
  }
  static inline Reg sll(Reg a, int count) noexcept
  {
    return _mm256_sll_epi64(a, _mm_cvtsi32_si128(count));
  }
  static inline Reg srl(Reg a, int count) noexcept
  {
    return _mm256_srl_epi64(a, _mm_cvtsi32_si128(count));
  }
  // Values below 2^63, so the signed comparison orders them.
  static inline Reg reduce(Reg x, Reg m) noexcept
  {
    const Reg below = _mm256_cmpgt_epi64(m, x);
    return _mm256_sub_epi64(x, _mm256_andnot_si256(below, m));
  }
  // x + (x > t ? a : 0) for x and t below 2^63.
  static inline Reg add_if_above(Reg x, Reg t, Reg a) noexcept
  {
    return _mm256_add_epi64(x, _mm256_and_si256(_mm256_cmpgt_epi64(x, t), a));
  }
  static inline void mul_full(Reg a, Reg b, Reg &hi, Reg &lo) noexcept
  {
    const Reg mask = _mm256_set1_epi64x(0xffffffffLL);
    const Reg a_hi = _mm256_srli_epi64(a, 32);
    const Reg b_hi = _mm256_srli_epi64(b, 32);
    const Reg ll = _mm256_mul_epu32(a, b);
    const Reg hl = _mm256_mul_epu32(a_hi, b);
    const Reg lh = _mm256_mul_epu32(a, b_hi);
    const Reg hh = _mm256_mul_epu32(a_hi, b_hi);
    const Reg mid = _mm256_add_epi64(hl, _mm256_srli_epi64(ll, 32));
    const Reg mid2 = _mm256_add_epi64(lh, _mm256_and_si256(mid, mask));
    hi = _mm256_add_epi64(_mm256_add_epi64(hh, _mm256_srli_epi64(mid, 32)), _mm256_srli_epi64(mid2, 32));
    lo = _mm256_or_si256(_mm256_slli_epi64(mid2, 32), _mm256_and_si256(ll, mask));
  }
  static inline Reg mulhi(Reg a, Reg b) noexcept
  {
    Reg hi, lo;
    mul_full(a, b, hi, lo);
    return hi;
  }
  static inline Reg mul_lo(Reg a, Reg b) noexcept
  {
    const Reg ll = _mm256_mul_epu32(a, b);
    const Reg cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), b),
                                       _mm256_mul_epu32(a, _mm256_srli_epi64(b, 32)));
    return _mm256_add_epi64(ll, _mm256_slli_epi64(cross, 32));
  }
  // (hi, lo) += c with the carry into hi.
  static inline void add_carry(Reg &hi, Reg &lo, Reg c) noexcept
  {
    const Reg sign = _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ULL));
    const Reg sum = _mm256_add_epi64(lo, c);
    // sum < c (unsigned) exactly when the addition wrapped.
    const Reg wrapped = _mm256_cmpgt_epi64(_mm256_xor_si256(c, sign), _mm256_xor_si256(sum, sign));
    hi = _mm256_sub_epi64(hi, wrapped);
    lo = sum;
  }
};

} // namespace

const Table *avx2_table() noexcept
{
  return Simd<Avx2>::table();
}

} // namespace kernels
} // namespace util
} // namespace seal

#else

namespace seal {
namespace util {
namespace kernels {

const Table *avx2_table() noexcept
{
  return nullptr;
}

} // namespace kernels
} // namespace util
} // namespace seal

#endif
