// The element-wise kernels for AVX-512F with DQ; this file is compiled for
// that instruction set and runs only after the dispatcher has checked the
// processor.

#include "seal/util/elementwise_impl.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512DQ__)

#include "seal/util/elementwise_simd.h"

#include <immintrin.h>

// GCC 12 takes the intrinsics' deliberately undefined start values for
// uninitialised reads.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace seal {
namespace util {
namespace kernels {
namespace {

struct Avx512
{
  using Reg = __m512i;
  static constexpr std::size_t lanes = 8;

  static inline Reg load(const std::uint64_t *p) noexcept
  {
    return _mm512_loadu_si512(p);
  }
  static inline void store(std::uint64_t *p, Reg x) noexcept
  {
    _mm512_storeu_si512(p, x);
  }
  static inline Reg set1(std::uint64_t x) noexcept
  {
    return _mm512_set1_epi64(static_cast<long long>(x));
  }
  static inline Reg add(Reg a, Reg b) noexcept
  {
    return _mm512_add_epi64(a, b);
  }
  static inline Reg sub(Reg a, Reg b) noexcept
  {
    return _mm512_sub_epi64(a, b);
  }
  static inline Reg bor(Reg a, Reg b) noexcept
  {
    return _mm512_or_si512(a, b);
  }
  static inline Reg sll(Reg a, int count) noexcept
  {
    return _mm512_sll_epi64(a, _mm_cvtsi32_si128(count));
  }
  static inline Reg srl(Reg a, int count) noexcept
  {
    return _mm512_srl_epi64(a, _mm_cvtsi32_si128(count));
  }
  // x - m wraps above x exactly when x < m.
  static inline Reg reduce(Reg x, Reg m) noexcept
  {
    return _mm512_min_epu64(x, _mm512_sub_epi64(x, m));
  }
  // x + (x > t ? a : 0).
  static inline Reg add_if_above(Reg x, Reg t, Reg a) noexcept
  {
    return _mm512_mask_add_epi64(x, _mm512_cmpgt_epu64_mask(x, t), x, a);
  }
  static inline void mul_full(Reg a, Reg b, Reg &hi, Reg &lo) noexcept
  {
    const Reg mask = _mm512_set1_epi64(0xffffffffLL);
    const Reg a_hi = _mm512_srli_epi64(a, 32);
    const Reg b_hi = _mm512_srli_epi64(b, 32);
    const Reg ll = _mm512_mul_epu32(a, b);
    const Reg hl = _mm512_mul_epu32(a_hi, b);
    const Reg lh = _mm512_mul_epu32(a, b_hi);
    const Reg hh = _mm512_mul_epu32(a_hi, b_hi);
    const Reg mid = _mm512_add_epi64(hl, _mm512_srli_epi64(ll, 32));
    const Reg mid2 = _mm512_add_epi64(lh, _mm512_and_si512(mid, mask));
    hi = _mm512_add_epi64(_mm512_add_epi64(hh, _mm512_srli_epi64(mid, 32)), _mm512_srli_epi64(mid2, 32));
    lo = _mm512_or_si512(_mm512_slli_epi64(mid2, 32), _mm512_and_si512(ll, mask));
  }
  // Once inlined, the unused low half costs nothing.
  static inline Reg mulhi(Reg a, Reg b) noexcept
  {
    Reg hi, lo;
    mul_full(a, b, hi, lo);
    return hi;
  }
  static inline Reg mul_lo(Reg a, Reg b) noexcept
  {
    return _mm512_mullo_epi64(a, b);
  }
  static inline void add_carry(Reg &hi, Reg &lo, Reg c) noexcept
  {
    const Reg sum = _mm512_add_epi64(lo, c);
    const __mmask8 wrapped = _mm512_cmplt_epu64_mask(sum, c);
    hi = _mm512_mask_add_epi64(hi, wrapped, hi, _mm512_set1_epi64(1));
    lo = sum;
  }
};

} // namespace

const Table *avx512_table() noexcept
{
  return Simd<Avx512>::table();
}

} // namespace kernels
} // namespace util
} // namespace seal

#else

namespace seal {
namespace util {
namespace kernels {

const Table *avx512_table() noexcept
{
  return nullptr;
}

} // namespace kernels
} // namespace util
} // namespace seal

#endif
