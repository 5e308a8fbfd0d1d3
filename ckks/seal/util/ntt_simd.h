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
#include <type_traits>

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

// Each loop below keeps several independent butterflies in flight: one chain
// of dependent products per iteration leaves the vector pipes idle waiting on
// latencies. The butterflies and their inputs are those of the stage by stage
// order, so the words are the same.

// Words shared by the transforms' narrow stages: within sixteen words, the
// index vectors that move between the layouts of half widths 8, 4, 2 and 1
// (x holds the first word of each butterfly, y the second).
struct NarrowLayouts
{
  // Half width 8 (x = words 0-7, y = 8-15) to 4 and back.
  __m512i to4_x = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
  __m512i to4_y = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
  // Half width 4 to 2, and 2 to 4: the same exchange.
  __m512i swap2_x = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  __m512i swap2_y = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  // Half width 1 (x = even words, y = odd ones) to the words in order.
  __m512i from1_lo = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
  __m512i from1_hi = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
  // The words in order to half width 1.
  __m512i to1_x = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
  __m512i to1_y = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
};

inline void exchange(__m512i &x, __m512i &y, __m512i index_x, __m512i index_y) noexcept
{
  const __m512i a = x;
  x = _mm512_permutex2var_epi64(a, index_x, y);
  y = _mm512_permutex2var_epi64(a, index_y, y);
}

// Between half widths 2 and 1, either way: the first words of each pair of
// lanes into x, the second ones into y.
inline void unpack(__m512i &x, __m512i &y) noexcept
{
  const __m512i a = x;
  x = _mm512_unpacklo_epi64(a, y);
  y = _mm512_unpackhi_epi64(a, y);
}

template <class M>
inline typename M::Prepared narrow_root(const Root *roots, std::size_t half) noexcept
{
  __m512i w, wq;
  narrow_roots(roots, half, w, wq);
  return M::prepare(w, wq);
}

// Two stages over the four quarters of a block (p[0..3], `quarter` words
// each), U vectors of each quarter at a time: stages(x, U) transforms the
// registers, x[k][u] holding vector u of quarter k (U comes as a compile-time
// constant). Returns the words done, a multiple of 8 U.
template <int U, class Stages>
inline std::size_t over_quarters(std::uint64_t *const (&p)[4], std::size_t quarter, Stages stages) noexcept
{
  std::size_t j = 0;
  for (; j + 8 * U <= quarter; j += 8 * U) {
    __m512i x[4][U];
    for (int k = 0; k < 4; k++) {
      for (int u = 0; u < U; u++) {
        x[k][u] = _mm512_loadu_si512(p[k] + j + 8 * u);
      }
    }
    stages(x, std::integral_constant<int, U>{});
    for (int k = 0; k < 4; k++) {
      for (int u = 0; u < U; u++) {
        _mm512_storeu_si512(p[k] + j + 8 * u, x[k][u]);
      }
    }
  }
  return j;
}

// Vectors per quarter in a group of the two-stage passes: four keep the
// pipes busy; eight run out of registers.
constexpr int quarter_group = 4;

// Both calls of over_quarters for one block.
template <class Stages>
inline void two_stages(std::uint64_t *block, std::size_t quarter, Stages stages) noexcept
{
  std::uint64_t *const p[4] = { block, block + quarter, block + 2 * quarter, block + 3 * quarter };
  const std::size_t done = over_quarters<quarter_group>(p, quarter, stages);
  std::uint64_t *const rest[4] = { p[0] + done, p[1] + done, p[2] + done, p[3] + done };
  over_quarters<1>(rest, quarter - done, stages);
}

// The last four forward stages (half widths 8, 4, 2, 1) of G groups of
// sixteen words, kept in registers: `group` is the index of the first.
template <class M, int G>
inline void forward_narrow_stages(
  std::uint64_t *operand, std::size_t n, std::size_t group, const Root *roots, bool canonical,
  const NarrowLayouts &l, __m512i q, __m512i q2) noexcept
{
  __m512i x[G], y[G];
  for (int i = 0; i < G; i++) {
    x[i] = _mm512_loadu_si512(operand + 16 * (group + i));
    y[i] = _mm512_loadu_si512(operand + 16 * (group + i) + 8);
  }
  for (int i = 0; i < G; i++) {
    forward_butterfly<M>(x[i], y[i], broadcast_root<M>(roots[n / 16 + group + i]), q, q2);
    exchange(x[i], y[i], l.to4_x, l.to4_y);
  }
  for (int i = 0; i < G; i++) {
    forward_butterfly<M>(x[i], y[i], narrow_root<M>(roots + n / 8 + 2 * (group + i), 4), q, q2);
    exchange(x[i], y[i], l.swap2_x, l.swap2_y);
  }
  for (int i = 0; i < G; i++) {
    forward_butterfly<M>(x[i], y[i], narrow_root<M>(roots + n / 4 + 4 * (group + i), 2), q, q2);
    unpack(x[i], y[i]);
  }
  for (int i = 0; i < G; i++) {
    forward_butterfly<M>(x[i], y[i], narrow_root<M>(roots + n / 2 + 8 * (group + i), 1), q, q2);
    if (canonical) {
      x[i] = reduce_once(reduce_once(x[i], q2), q);
      y[i] = reduce_once(reduce_once(y[i], q2), q);
    }
    _mm512_storeu_si512(operand + 16 * (group + i), _mm512_permutex2var_epi64(x[i], l.from1_lo, y[i]));
    _mm512_storeu_si512(operand + 16 * (group + i) + 8, _mm512_permutex2var_epi64(x[i], l.from1_hi, y[i]));
  }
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
  // second-level cache.
  for (; half >= 32; blocks <<= 2, half >>= 2) {
    const std::size_t quarter = half >> 1;
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 2 * half) {
      const typename M::Prepared w = broadcast_root<M>(roots[root_index + b]);
      const typename M::Prepared w0 = broadcast_root<M>(roots[root_index + blocks + 2 * b]);
      const typename M::Prepared w1 = broadcast_root<M>(roots[root_index + blocks + 2 * b + 1]);
      two_stages(block, quarter, [&](auto &x, auto vectors) {
        for (int u = 0; u < vectors; u++) {
          forward_butterfly<M>(x[0][u], x[2][u], w, q, q2);
          forward_butterfly<M>(x[1][u], x[3][u], w, q, q2);
        }
        for (int u = 0; u < vectors; u++) {
          forward_butterfly<M>(x[0][u], x[1][u], w0, q, q2);
          forward_butterfly<M>(x[2][u], x[3][u], w1, q, q2);
        }
      });
    }
    root_index += 3 * blocks;
  }
  // At most one wide stage is left, with half width 16.
  if (half == 16) {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 32) {
      const typename M::Prepared w = broadcast_root<M>(roots[root_index + b]);
      __m512i x0 = _mm512_loadu_si512(block);
      __m512i x1 = _mm512_loadu_si512(block + 8);
      __m512i y0 = _mm512_loadu_si512(block + 16);
      __m512i y1 = _mm512_loadu_si512(block + 24);
      forward_butterfly<M>(x0, y0, w, q, q2);
      forward_butterfly<M>(x1, y1, w, q, q2);
      _mm512_storeu_si512(block, x0);
      _mm512_storeu_si512(block + 8, x1);
      _mm512_storeu_si512(block + 16, y0);
      _mm512_storeu_si512(block + 24, y1);
    }
  }
  const NarrowLayouts layouts;
  const std::size_t groups = n / 16;
  std::size_t group = 0;
  for (; group + 4 <= groups; group += 4) {
    forward_narrow_stages<M, 4>(operand, n, group, roots, canonical, layouts, q, q2);
  }
  for (; group < groups; group++) {
    forward_narrow_stages<M, 1>(operand, n, group, roots, canonical, layouts, q, q2);
  }
}

// The first three or four inverse stages (half widths 1, 2, 4 and, with
// `with_8`, 8) of G groups of sixteen words, kept in registers.
template <class M, int G, bool with_8>
inline void inverse_narrow_stages(
  std::uint64_t *operand, std::size_t n, std::size_t group, const Root *roots, const NarrowLayouts &l, __m512i q,
  __m512i q2) noexcept
{
  __m512i x[G], y[G];
  for (int i = 0; i < G; i++) {
    x[i] = _mm512_loadu_si512(operand + 16 * (group + i));
    y[i] = _mm512_loadu_si512(operand + 16 * (group + i) + 8);
    exchange(x[i], y[i], l.to1_x, l.to1_y);
  }
  for (int i = 0; i < G; i++) {
    inverse_butterfly<M>(x[i], y[i], narrow_root<M>(roots + 1 + 8 * (group + i), 1), q, q2);
    unpack(x[i], y[i]);
  }
  for (int i = 0; i < G; i++) {
    inverse_butterfly<M>(x[i], y[i], narrow_root<M>(roots + 1 + n / 2 + 4 * (group + i), 2), q, q2);
    exchange(x[i], y[i], l.swap2_x, l.swap2_y);
  }
  for (int i = 0; i < G; i++) {
    inverse_butterfly<M>(x[i], y[i], narrow_root<M>(roots + 1 + n / 2 + n / 4 + 2 * (group + i), 4), q, q2);
    exchange(x[i], y[i], l.to4_x, l.to4_y);
  }
  if (with_8) {
    for (int i = 0; i < G; i++) {
      inverse_butterfly<M>(x[i], y[i], broadcast_root<M>(roots[1 + n / 2 + n / 4 + n / 8 + group + i]), q, q2);
    }
  }
  for (int i = 0; i < G; i++) {
    _mm512_storeu_si512(operand + 16 * (group + i), x[i]);
    _mm512_storeu_si512(operand + 16 * (group + i) + 8, y[i]);
  }
}

// One inverse stage over x and y (`half` words each).
template <class M, int U>
inline std::size_t inverse_one_stage(
  std::uint64_t *xp, std::uint64_t *yp, std::size_t half, const typename M::Prepared &w, __m512i q,
  __m512i q2) noexcept
{
  std::size_t j = 0;
  for (; j + 8 * U <= half; j += 8 * U) {
    __m512i x[U], y[U];
    for (int u = 0; u < U; u++) {
      x[u] = _mm512_loadu_si512(xp + j + 8 * u);
      y[u] = _mm512_loadu_si512(yp + j + 8 * u);
    }
    for (int u = 0; u < U; u++) {
      inverse_butterfly<M>(x[u], y[u], w, q, q2);
    }
    for (int u = 0; u < U; u++) {
      _mm512_storeu_si512(xp + j + 8 * u, x[u]);
      _mm512_storeu_si512(yp + j + 8 * u, y[u]);
    }
  }
  return j;
}

// The last inverse stage, which also scales by N^-1.
template <class M, int U>
inline std::size_t inverse_last_stage(
  std::uint64_t *xp, std::uint64_t *yp, std::size_t half, const typename M::Prepared &sw,
  const typename M::Prepared &rw, bool canonical, __m512i q, __m512i q2) noexcept
{
  std::size_t j = 0;
  for (; j + 8 * U <= half; j += 8 * U) {
    __m512i x[U], y[U];
    for (int u = 0; u < U; u++) {
      const __m512i a = _mm512_loadu_si512(xp + j + 8 * u);
      const __m512i b = _mm512_loadu_si512(yp + j + 8 * u);
      const __m512i sum = reduce_once(_mm512_add_epi64(a, b), q2);
      const __m512i diff = _mm512_add_epi64(_mm512_sub_epi64(a, b), q2);
      x[u] = M::mul(sum, sw, q);
      y[u] = M::mul(diff, rw, q);
    }
    for (int u = 0; u < U; u++) {
      if (canonical) {
        x[u] = reduce_once(x[u], q);
        y[u] = reduce_once(y[u], q);
      }
      _mm512_storeu_si512(xp + j + 8 * u, x[u]);
      _mm512_storeu_si512(yp + j + 8 * u, y[u]);
    }
  }
  return j;
}

template <class M>
void inverse_transform(std::uint64_t *operand, std::size_t n, std::uint64_t modulus, const Root *roots, Root scale,
                       Root root_scale, bool canonical) noexcept
{
  const __m512i q = _mm512_set1_epi64(static_cast<long long>(modulus));
  const __m512i q2 = _mm512_set1_epi64(static_cast<long long>(modulus << 1));

  // The stage of half width 8 joins the narrow ones unless it is the last.
  const NarrowLayouts layouts;
  const std::size_t groups = n / 16;
  const bool with_8 = n > 16;
  std::size_t group = 0;
  if (with_8) {
    for (; group + 4 <= groups; group += 4) {
      inverse_narrow_stages<M, 4, true>(operand, n, group, roots, layouts, q, q2);
    }
    for (; group < groups; group++) {
      inverse_narrow_stages<M, 1, true>(operand, n, group, roots, layouts, q, q2);
    }
  } else {
    inverse_narrow_stages<M, 1, false>(operand, n, 0, roots, layouts, q, q2);
  }

  std::size_t half = with_8 ? 16 : 8;
  std::size_t root_index = 1 + n / 2 + n / 4 + n / 8 + (with_8 ? n / 16 : 0);
  std::size_t blocks = n / (2 * half);
  // Two stages per pass while the second is not the last (see the forward
  // transform).
  for (; blocks >= 4; blocks >>= 2, half <<= 2) {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks / 2; b++, block += 4 * half) {
      const typename M::Prepared w0 = broadcast_root<M>(roots[root_index + 2 * b]);
      const typename M::Prepared w1 = broadcast_root<M>(roots[root_index + 2 * b + 1]);
      const typename M::Prepared w = broadcast_root<M>(roots[root_index + blocks + b]);
      two_stages(block, half, [&](auto &x, auto vectors) {
        for (int u = 0; u < vectors; u++) {
          inverse_butterfly<M>(x[0][u], x[1][u], w0, q, q2);
          inverse_butterfly<M>(x[2][u], x[3][u], w1, q, q2);
        }
        for (int u = 0; u < vectors; u++) {
          inverse_butterfly<M>(x[0][u], x[2][u], w, q, q2);
          inverse_butterfly<M>(x[1][u], x[3][u], w, q, q2);
        }
      });
    }
    root_index += blocks + blocks / 2;
  }
  for (; blocks > 1; blocks >>= 1, half <<= 1) {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 2 * half) {
      const typename M::Prepared w = broadcast_root<M>(roots[root_index]);
      root_index++;
      const std::size_t done = inverse_one_stage<M, 4>(block, block + half, half, w, q, q2);
      inverse_one_stage<M, 1>(block + done, block + half + done, half - done, w, q, q2);
    }
  }

  const typename M::Prepared sw = broadcast_root<M>(scale);
  const typename M::Prepared rw = broadcast_root<M>(root_scale);
  const std::size_t last_half = n >> 1;
  const std::size_t done = inverse_last_stage<M, 4>(operand, operand + last_half, last_half, sw, rw, canonical, q, q2);
  inverse_last_stage<M, 1>(
    operand + done, operand + last_half + done, last_half - done, sw, rw, canonical, q, q2);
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
