// The transforms with AVX-512's 52-bit multiply-add, for primes of at most 50
// bits; compiled for AVX-512 IFMA and run only after the dispatcher has
// checked the processor.

#include "seal/util/ntt_impl.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512IFMA__)

#include "seal/util/ntt_simd.h"

namespace seal {
namespace util {
namespace ntt_kernels {
namespace {

// Shoup's product y * w mod q in [0, 2q) with the same 64-bit quotient as the
// portable code, so lazy words agree. With y < 4q < 2^52 and the quotient
// split as wq = wq_hi 2^52 + wq_lo:
//   y wq = (y wq_hi + A_hi) 2^52 + A_lo, where y wq_lo = A_hi 2^52 + A_lo,
// and as A_lo < 2^52, floor(y wq / 2^64) = floor((y wq_hi + A_hi) / 2^12).
// The remainder w y - hi q lies in [0, 2q), below 2^52, so its low 52 bits
// are all of it.
struct ShoupIfma
{
  struct Prepared
  {
    __m512i w;
    __m512i wq_lo;
    __m512i wq_hi;
  };

  static inline Prepared prepare(__m512i w, __m512i wq) noexcept
  {
    return { w, _mm512_and_si512(wq, _mm512_set1_epi64((1LL << 52) - 1)), _mm512_srli_epi64(wq, 52) };
  }

  static inline __m512i mul(__m512i y, const Prepared &p, __m512i q) noexcept
  {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i a_hi = _mm512_madd52hi_epu64(zero, y, p.wq_lo);
    const __m512i s_lo = _mm512_madd52lo_epu64(a_hi, y, p.wq_hi);
    const __m512i s_hi = _mm512_madd52hi_epu64(zero, y, p.wq_hi);
    const __m512i hi = _mm512_add_epi64(_mm512_slli_epi64(s_hi, 40), _mm512_srli_epi64(s_lo, 12));
    const __m512i r = _mm512_sub_epi64(_mm512_madd52lo_epu64(zero, p.w, y), _mm512_madd52lo_epu64(zero, hi, q));
    return _mm512_and_si512(r, _mm512_set1_epi64((1LL << 52) - 1));
  }
};

// Shoup's product with a 52-bit quotient wq = floor(w 2^52 / q): for y < 2^52
// the estimate floor(y wq / 2^52) is at most one below floor(y w / q), so
// w y - estimate q lies in [0, 2q) as well, below 2^52.
struct ShoupIfma52
{
  struct Prepared
  {
    __m512i w;
    __m512i wq;
  };

  static inline Prepared prepare(__m512i w, __m512i wq) noexcept
  {
    return { w, wq };
  }

  static inline __m512i mul(__m512i y, const Prepared &p, __m512i q) noexcept
  {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i estimate = _mm512_madd52hi_epu64(zero, y, p.wq);
    const __m512i r = _mm512_sub_epi64(_mm512_madd52lo_epu64(zero, p.w, y), _mm512_madd52lo_epu64(zero, estimate, q));
    return _mm512_and_si512(r, _mm512_set1_epi64((1LL << 52) - 1));
  }
};

} // namespace

const Transforms *avx512ifma_transforms() noexcept
{
  return transforms_of<ShoupIfma>();
}

const Transforms *avx512ifma52_transforms() noexcept
{
  return transforms_of<ShoupIfma52>();
}

} // namespace ntt_kernels
} // namespace util
} // namespace seal

#else

namespace seal {
namespace util {
namespace ntt_kernels {

const Transforms *avx512ifma_transforms() noexcept
{
  return nullptr;
}

const Transforms *avx512ifma52_transforms() noexcept
{
  return nullptr;
}

} // namespace ntt_kernels
} // namespace util
} // namespace seal

#endif
