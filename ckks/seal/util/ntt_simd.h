#pragma once

// The AVX-512 transforms, written once over the Shoup multiplication M and
// instantiated by translation units compiled for AVX-512F/DQ and for AVX-512
// IFMA. Eight butterflies per instruction with exactly the arithmetic of the
// portable transforms, so lazy outputs agree word for word. Conditional
// subtractions use the unsigned minimum: x - m wraps above x exactly when
// x < m. Everything has internal linkage (see elementwise_impl.h).

#include "seal/util/ntt_impl.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// GCC 12 takes the intrinsics' deliberately undefined start values for
// uninitialised reads.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace seal {
namespace util {
namespace ntt_kernels {
namespace {

inline __m512i reduce_once(__m512i x, __m512i m) noexcept
{
  return _mm512_min_epu64(x, _mm512_sub_epi64(x, m));
}

template <class M>
inline void forward_butterfly(__m512i &x, __m512i &y, const typename M::Prepared &w, __m512i q, __m512i q2) noexcept
{
  const __m512i u = reduce_once(x, q2);
  const __m512i v = M::mul(y, w, q);
  x = _mm512_add_epi64(u, v);
  y = _mm512_add_epi64(_mm512_sub_epi64(u, v), q2);
}

template <class M>
inline void inverse_butterfly(__m512i &x, __m512i &y, const typename M::Prepared &w, __m512i q, __m512i q2) noexcept
{
  const __m512i u = x;
  const __m512i v = y;
  x = reduce_once(_mm512_add_epi64(u, v), q2);
  y = M::mul(_mm512_add_epi64(_mm512_sub_epi64(u, v), q2), w, q);
}

// Index vectors that split 16 words (a then b) into the x and y halves of the
// butterflies of a stage with the given half width, and join them back.
struct Shuffle
{
  __m512i x;
  __m512i y;
  __m512i lo;
  __m512i hi;
};

inline Shuffle shuffle_for(std::size_t half) noexcept
{
  if (half == 4) {
    return { _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11), _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15),
             _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11), _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15) };
  }
  if (half == 2) {
    return { _mm512_setr_epi64(0, 1, 4, 5, 8, 9, 12, 13), _mm512_setr_epi64(2, 3, 6, 7, 10, 11, 14, 15),
             _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15) };
  }
  return { _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15),
           _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11), _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15) };
}

// The roots (operand and quotient) of the butterflies of 16 words at a stage
// with half width 4, 2 or 1: 2, 4 or 8 consecutive table entries.
inline void narrow_roots(const Root *roots, std::size_t half, __m512i &w, __m512i &wq) noexcept
{
  const long long *words = reinterpret_cast<const long long *>(roots);
  if (half == 4) {
    w = _mm512_inserti64x4(_mm512_set1_epi64(words[0]), _mm256_set1_epi64x(words[2]), 1);
    wq = _mm512_inserti64x4(_mm512_set1_epi64(words[1]), _mm256_set1_epi64x(words[3]), 1);
  } else if (half == 2) {
    const __m512i r = _mm512_loadu_si512(words);
    w = _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 0, 2, 2, 4, 4, 6, 6), r);
    wq = _mm512_permutexvar_epi64(_mm512_setr_epi64(1, 1, 3, 3, 5, 5, 7, 7), r);
  } else {
    const __m512i r0 = _mm512_loadu_si512(words);
    const __m512i r1 = _mm512_loadu_si512(words + 8);
    w = _mm512_permutex2var_epi64(r0, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), r1);
    wq = _mm512_permutex2var_epi64(r0, _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), r1);
  }
}

template <class M>
inline typename M::Prepared broadcast_root(const Root &root) noexcept
{
  return M::prepare(_mm512_set1_epi64(static_cast<long long>(root.operand)),
                    _mm512_set1_epi64(static_cast<long long>(root.quotient)));
}

template <class M>
void forward_transform(std::uint64_t *operand, std::size_t n, std::uint64_t modulus, const Root *roots,
                       bool canonical) noexcept
{
  const __m512i q = _mm512_set1_epi64(static_cast<long long>(modulus));
  const __m512i q2 = _mm512_set1_epi64(static_cast<long long>(modulus << 1));

  std::size_t root_index = 1;
  std::size_t blocks = 1;
  std::size_t half = n >> 1;
  // Two stages per pass over the words while both are wide: each word is
  // loaded and stored once for the pair, halving the traffic with the
  // second-level cache. Every butterfly sees the same inputs as stage by
  // stage, so the words are the same.
  for (; half >= 16; blocks <<= 2, half >>= 2) {
    const std::size_t quarter = half >> 1;
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 2 * half) {
      const typename M::Prepared w = broadcast_root<M>(roots[root_index + b]);
      const typename M::Prepared w0 = broadcast_root<M>(roots[root_index + blocks + 2 * b]);
      const typename M::Prepared w1 = broadcast_root<M>(roots[root_index + blocks + 2 * b + 1]);
      std::uint64_t *p0 = block;
      std::uint64_t *p1 = block + quarter;
      std::uint64_t *p2 = block + half;
      std::uint64_t *p3 = block + half + quarter;
      for (std::size_t j = 0; j < quarter; j += 8) {
        __m512i x0 = _mm512_loadu_si512(p0 + j);
        __m512i x1 = _mm512_loadu_si512(p1 + j);
        __m512i x2 = _mm512_loadu_si512(p2 + j);
        __m512i x3 = _mm512_loadu_si512(p3 + j);
        forward_butterfly<M>(x0, x2, w, q, q2);
        forward_butterfly<M>(x1, x3, w, q, q2);
        forward_butterfly<M>(x0, x1, w0, q, q2);
        forward_butterfly<M>(x2, x3, w1, q, q2);
        _mm512_storeu_si512(p0 + j, x0);
        _mm512_storeu_si512(p1 + j, x1);
        _mm512_storeu_si512(p2 + j, x2);
        _mm512_storeu_si512(p3 + j, x3);
      }
    }
    root_index += 3 * blocks;
  }
  for (; half >= 8; blocks <<= 1, half >>= 1) {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 2 * half) {
      const typename M::Prepared w = broadcast_root<M>(roots[root_index]);
      root_index++;
      std::uint64_t *xp = block;
      std::uint64_t *yp = block + half;
      for (std::size_t j = 0; j < half; j += 8) {
        __m512i x = _mm512_loadu_si512(xp + j);
        __m512i y = _mm512_loadu_si512(yp + j);
        forward_butterfly<M>(x, y, w, q, q2);
        _mm512_storeu_si512(xp + j, x);
        _mm512_storeu_si512(yp + j, y);
      }
    }
  }
  // Half widths 4, 2 and 1: sixteen words hold 16 / (2 half) whole blocks.
  for (; half >= 1; half >>= 1) {
    const Shuffle s = shuffle_for(half);
    const std::size_t roots_per_step = 8 / half;
    const bool last = canonical && half == 1;
    for (std::size_t k = 0; k < n; k += 16, root_index += roots_per_step) {
      const __m512i a = _mm512_loadu_si512(operand + k);
      const __m512i b = _mm512_loadu_si512(operand + k + 8);
      __m512i x = _mm512_permutex2var_epi64(a, s.x, b);
      __m512i y = _mm512_permutex2var_epi64(a, s.y, b);
      __m512i w, wq;
      narrow_roots(roots + root_index, half, w, wq);
      forward_butterfly<M>(x, y, M::prepare(w, wq), q, q2);
      if (last) {
        x = reduce_once(reduce_once(x, q2), q);
        y = reduce_once(reduce_once(y, q2), q);
      }
      _mm512_storeu_si512(operand + k, _mm512_permutex2var_epi64(x, s.lo, y));
      _mm512_storeu_si512(operand + k + 8, _mm512_permutex2var_epi64(x, s.hi, y));
    }
  }
}

template <class M>
void inverse_transform(std::uint64_t *operand, std::size_t n, std::uint64_t modulus, const Root *roots, Root scale,
                       Root root_scale, bool canonical) noexcept
{
  const __m512i q = _mm512_set1_epi64(static_cast<long long>(modulus));
  const __m512i q2 = _mm512_set1_epi64(static_cast<long long>(modulus << 1));

  std::size_t root_index = 1;
  std::size_t half = 1;
  for (; half <= 4; half <<= 1) {
    const Shuffle s = shuffle_for(half);
    const std::size_t roots_per_step = 8 / half;
    for (std::size_t k = 0; k < n; k += 16, root_index += roots_per_step) {
      const __m512i a = _mm512_loadu_si512(operand + k);
      const __m512i b = _mm512_loadu_si512(operand + k + 8);
      __m512i x = _mm512_permutex2var_epi64(a, s.x, b);
      __m512i y = _mm512_permutex2var_epi64(a, s.y, b);
      __m512i w, wq;
      narrow_roots(roots + root_index, half, w, wq);
      inverse_butterfly<M>(x, y, M::prepare(w, wq), q, q2);
      _mm512_storeu_si512(operand + k, _mm512_permutex2var_epi64(x, s.lo, y));
      _mm512_storeu_si512(operand + k + 8, _mm512_permutex2var_epi64(x, s.hi, y));
    }
  }
  std::size_t blocks = n / (2 * half);
  // Two stages per pass while the second is not the last (see the forward
  // transform).
  for (; blocks >= 4; blocks >>= 2, half <<= 2) {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks / 2; b++, block += 4 * half) {
      const typename M::Prepared w0 = broadcast_root<M>(roots[root_index + 2 * b]);
      const typename M::Prepared w1 = broadcast_root<M>(roots[root_index + 2 * b + 1]);
      const typename M::Prepared w = broadcast_root<M>(roots[root_index + blocks + b]);
      std::uint64_t *p0 = block;
      std::uint64_t *p1 = block + half;
      std::uint64_t *p2 = block + 2 * half;
      std::uint64_t *p3 = block + 3 * half;
      for (std::size_t j = 0; j < half; j += 8) {
        __m512i x0 = _mm512_loadu_si512(p0 + j);
        __m512i x1 = _mm512_loadu_si512(p1 + j);
        __m512i x2 = _mm512_loadu_si512(p2 + j);
        __m512i x3 = _mm512_loadu_si512(p3 + j);
        inverse_butterfly<M>(x0, x1, w0, q, q2);
        inverse_butterfly<M>(x2, x3, w1, q, q2);
        inverse_butterfly<M>(x0, x2, w, q, q2);
        inverse_butterfly<M>(x1, x3, w, q, q2);
        _mm512_storeu_si512(p0 + j, x0);
        _mm512_storeu_si512(p1 + j, x1);
        _mm512_storeu_si512(p2 + j, x2);
        _mm512_storeu_si512(p3 + j, x3);
      }
    }
    root_index += blocks + blocks / 2;
  }
  for (; blocks > 1; blocks >>= 1, half <<= 1) {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 2 * half) {
      const typename M::Prepared w = broadcast_root<M>(roots[root_index]);
      root_index++;
      std::uint64_t *xp = block;
      std::uint64_t *yp = block + half;
      for (std::size_t j = 0; j < half; j += 8) {
        __m512i x = _mm512_loadu_si512(xp + j);
        __m512i y = _mm512_loadu_si512(yp + j);
        inverse_butterfly<M>(x, y, w, q, q2);
        _mm512_storeu_si512(xp + j, x);
        _mm512_storeu_si512(yp + j, y);
      }
    }
  }

  // The last stage also scales by N^-1.
  const typename M::Prepared sw = broadcast_root<M>(scale);
  const typename M::Prepared rw = broadcast_root<M>(root_scale);
  const std::size_t last_half = n >> 1;
  std::uint64_t *xp = operand;
  std::uint64_t *yp = operand + last_half;
  for (std::size_t j = 0; j < last_half; j += 8) {
    const __m512i u = _mm512_loadu_si512(xp + j);
    const __m512i v = _mm512_loadu_si512(yp + j);
    const __m512i sum = reduce_once(_mm512_add_epi64(u, v), q2);
    const __m512i diff = _mm512_add_epi64(_mm512_sub_epi64(u, v), q2);
    __m512i out_x = M::mul(sum, sw, q);
    __m512i out_y = M::mul(diff, rw, q);
    if (canonical) {
      out_x = reduce_once(out_x, q);
      out_y = reduce_once(out_y, q);
    }
    _mm512_storeu_si512(xp + j, out_x);
    _mm512_storeu_si512(yp + j, out_y);
  }
}

template <class M>
const Transforms *transforms_of() noexcept
{
  static const Transforms kernels{ &forward_transform<M>, &inverse_transform<M> };
  return &kernels;
}

} // namespace
} // namespace ntt_kernels
} // namespace util
} // namespace seal
