// The AVX-512F/DQ transforms; compiled for that instruction set and run only
// after the dispatcher has checked the processor.

#include "seal/util/ntt_impl.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512DQ__)

#include "seal/util/ntt_simd.h"

namespace seal {
namespace util {
namespace ntt_kernels {
namespace {

// Shoup's product y * w mod q in [0, 2q). There is no 64x64 high multiply,
// so the quotient's high word is assembled from four 32x32 products. Those
// read only the low half of each word, so the high halves are brought down by
// swapping the halves, which runs on every vector pipe, not by a shift, which
// competes with the products for two of them.
inline __m512i high_halves_down(__m512i x) noexcept
{
  return _mm512_shuffle_epi32(x, _MM_PERM_CDAB);
}

struct ShoupAvx512
{
  struct Prepared
  {
    __m512i w;
    __m512i wq;
    __m512i wq_hi;
  };

  static inline Prepared prepare(__m512i w, __m512i wq) noexcept
  {
    return { w, wq, high_halves_down(wq) };
  }

  static inline __m512i mul(__m512i y, const Prepared &p, __m512i q) noexcept
  {
    const __m512i low_mask = _mm512_set1_epi64(0xffffffffLL);
    const __m512i y_hi = high_halves_down(y);
    const __m512i ll = _mm512_mul_epu32(y, p.wq);
    const __m512i hl = _mm512_mul_epu32(y_hi, p.wq);
    const __m512i lh = _mm512_mul_epu32(y, p.wq_hi);
    const __m512i hh = _mm512_mul_epu32(y_hi, p.wq_hi);
    const __m512i t = _mm512_add_epi64(hl, _mm512_srli_epi64(ll, 32));
    const __m512i u = _mm512_add_epi64(lh, _mm512_and_si512(t, low_mask));
    const __m512i hi =
      _mm512_add_epi64(_mm512_add_epi64(hh, _mm512_srli_epi64(t, 32)), _mm512_srli_epi64(u, 32));
    return _mm512_sub_epi64(_mm512_mullo_epi64(p.w, y), _mm512_mullo_epi64(hi, q));
  }
};

// For the transforms with canonical outputs, whose intermediate words may
// differ: the quotient's high word without the low product and the carries
// of the middle ones is at most two below the exact one, so w y - hi q lies
// in [0, 4q); one conditional subtraction of 2q restores [0, 2q). One 32x32
// product and three other steps fewer than the exact form, one subtraction
// more.
struct ShoupAvx512Canonical
{
  using Prepared = ShoupAvx512::Prepared;

  static inline Prepared prepare(__m512i w, __m512i wq) noexcept
  {
    return ShoupAvx512::prepare(w, wq);
  }

  static inline __m512i mul(__m512i y, const Prepared &p, __m512i q) noexcept
  {
    const __m512i y_hi = high_halves_down(y);
    const __m512i hl = _mm512_mul_epu32(y_hi, p.wq);
    const __m512i lh = _mm512_mul_epu32(y, p.wq_hi);
    const __m512i hh = _mm512_mul_epu32(y_hi, p.wq_hi);
    const __m512i hi =
      _mm512_add_epi64(hh, _mm512_add_epi64(_mm512_srli_epi64(hl, 32), _mm512_srli_epi64(lh, 32)));
    const __m512i r = _mm512_sub_epi64(_mm512_mullo_epi64(p.w, y), _mm512_mullo_epi64(hi, q));
    const __m512i q2 = _mm512_add_epi64(q, q);
    return _mm512_min_epu64(r, _mm512_sub_epi64(r, q2));
  }
};

} // namespace

const Transforms *avx512_transforms() noexcept
{
  return transforms_of<ShoupAvx512>();
}

const Transforms *avx512_canonical_transforms() noexcept
{
  return transforms_of<ShoupAvx512Canonical>();
}

} // namespace ntt_kernels
} // namespace util
} // namespace seal

#else

namespace seal {
namespace util {
namespace ntt_kernels {

const Transforms *avx512_transforms() noexcept
{
  return nullptr;
}

const Transforms *avx512_canonical_transforms() noexcept
{
  return nullptr;
}

} // namespace ntt_kernels
} // namespace util
} // namespace seal

#endif
