#include "seal/util/ntt.h"

#include "seal/util/common.h"
#include "seal/util/elementwise.h"
#include "seal/util/numth.h"

#include <atomic>
#include <stdexcept>

#if defined(__x86_64__) && defined(__GNUC__)
#define VANTELIS_NTT_AVX512 1
#include <immintrin.h>
#endif

namespace seal {
namespace util {

NTTTables::NTTTables(int coeff_count_power, const Modulus &modulus, MemoryPoolHandle pool)
    : coeff_count_power_(coeff_count_power), modulus_(modulus)
{
  if (!pool)
  {
    throw std::invalid_argument("pool is uninitialized");
  }
  if (coeff_count_power < get_power_of_two(SEAL_POLY_MOD_DEGREE_MIN) ||
      coeff_count_power > get_power_of_two(SEAL_POLY_MOD_DEGREE_MAX))
  {
    throw std::invalid_argument("coeff_count_power out of range");
  }
  coeff_count_ = std::size_t(1) << coeff_count_power;
  if (!try_minimal_primitive_root(2 * coeff_count_, modulus_, root_))
  {
    throw std::invalid_argument("invalid modulus");
  }
  std::uint64_t inverse_root;
  if (!try_invert_uint_mod(root_, modulus_, inverse_root))
  {
    throw std::invalid_argument("invalid modulus");
  }

  auto tables = std::make_shared<Tables>();
  tables->root_powers.resize(coeff_count_);
  tables->inv_root_powers.resize(coeff_count_);

  // Forward: psi^i at rev(i). Inverse: psi^-i at rev(i - 1) + 1.
  MultiplyUIntModOperand root_operand;
  root_operand.set(root_, modulus_);
  MultiplyUIntModOperand inverse_root_operand;
  inverse_root_operand.set(inverse_root, modulus_);
  std::uint64_t power = 1;
  std::uint64_t inverse_power = inverse_root;
  tables->root_powers[0].set(1, modulus_);
  tables->inv_root_powers[0].set(1, modulus_);
  for (std::size_t i = 1; i < coeff_count_; i++)
  {
    power = multiply_uint_mod(power, root_operand, modulus_);
    tables->root_powers[reverse_bits(i, coeff_count_power_)].set(power, modulus_);
    tables->inv_root_powers[reverse_bits(i - 1, coeff_count_power_) + 1].set(inverse_power, modulus_);
    inverse_power = multiply_uint_mod(inverse_power, inverse_root_operand, modulus_);
  }

  std::uint64_t inverse_degree;
  if (!try_invert_uint_mod(static_cast<std::uint64_t>(coeff_count_) % modulus_.value(), modulus_, inverse_degree))
  {
    throw std::invalid_argument("invalid modulus");
  }
  inv_degree_modulo_.set(inverse_degree, modulus_);
  inv_root_times_inv_degree_.set(
      multiply_uint_mod(tables->inv_root_powers[coeff_count_ - 1].operand, inverse_degree, modulus_), modulus_);
  data_ = std::move(tables);
}

namespace {

// y * w mod q left in [0, 2q) for any 64-bit y (Shoup's method with the
// precomputed quotient of w).
inline std::uint64_t mul_shoup_lazy(
    std::uint64_t y, std::uint64_t operand, std::uint64_t quotient, std::uint64_t modulus) noexcept
{
  std::uint64_t hi = static_cast<std::uint64_t>((static_cast<unsigned __int128>(y) * quotient) >> 64);
  return operand * y - hi * modulus;
}

// One Cooley-Tukey butterfly on [0, 4q) inputs, leaving [0, 4q) outputs.
inline void forward_butterfly(
    std::uint64_t &x, std::uint64_t &y, std::uint64_t operand, std::uint64_t quotient, std::uint64_t modulus,
    std::uint64_t two_times_modulus) noexcept
{
  std::uint64_t u = x;
  u -= (u >= two_times_modulus) ? two_times_modulus : 0;
  std::uint64_t v = mul_shoup_lazy(y, operand, quotient, modulus);
  x = u + v;
  y = u - v + two_times_modulus;
}

// One Gentleman-Sande butterfly on [0, 2q) inputs, leaving [0, 2q) outputs.
inline void inverse_butterfly(
    std::uint64_t &x, std::uint64_t &y, std::uint64_t operand, std::uint64_t quotient, std::uint64_t modulus,
    std::uint64_t two_times_modulus) noexcept
{
  std::uint64_t u = x;
  std::uint64_t v = y;
  std::uint64_t sum = u + v;
  sum -= (sum >= two_times_modulus) ? two_times_modulus : 0;
  x = sum;
  y = mul_shoup_lazy(u - v + two_times_modulus, operand, quotient, modulus);
}

// [0, 4q) to [0, q).
inline std::uint64_t reduce_from_four(std::uint64_t value, std::uint64_t modulus, std::uint64_t two_times_modulus) noexcept
{
  value -= (value >= two_times_modulus) ? two_times_modulus : 0;
  return value - ((value >= modulus) ? modulus : 0);
}

// The forward transform. Wide stages run four independent butterflies per
// step so that their multiplications overlap; the last two stages, with one
// root per two or four words, are written out so that the root loads do not
// dominate. With Canonical the last stage also makes its outputs canonical.
template <bool Canonical>
void forward_transform(std::uint64_t *operand, const NTTTables &tables)
{
  const std::uint64_t modulus = tables.modulus().value();
  const std::uint64_t two_times_modulus = modulus << 1;
  const MultiplyUIntModOperand *roots = tables.get_from_root_powers();
  const std::size_t n = tables.coeff_count();

  std::size_t root_index = 1;
  std::size_t blocks = 1;
  std::size_t half = n >> 1;
  for (; half >= 4; blocks <<= 1, half >>= 1)
  {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 2 * half)
    {
      const std::uint64_t w = roots[root_index].operand;
      const std::uint64_t wq = roots[root_index].quotient;
      root_index++;
      std::uint64_t *x = block;
      std::uint64_t *y = block + half;
      for (std::size_t j = 0; j < half; j += 4)
      {
        forward_butterfly(x[j], y[j], w, wq, modulus, two_times_modulus);
        forward_butterfly(x[j + 1], y[j + 1], w, wq, modulus, two_times_modulus);
        forward_butterfly(x[j + 2], y[j + 2], w, wq, modulus, two_times_modulus);
        forward_butterfly(x[j + 3], y[j + 3], w, wq, modulus, two_times_modulus);
      }
    }
  }
  if (half == 2)
  {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 4)
    {
      const std::uint64_t w = roots[root_index].operand;
      const std::uint64_t wq = roots[root_index].quotient;
      root_index++;
      forward_butterfly(block[0], block[2], w, wq, modulus, two_times_modulus);
      forward_butterfly(block[1], block[3], w, wq, modulus, two_times_modulus);
    }
    blocks <<= 1;
    half = 1;
  }
  if (half == 1)
  {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 2)
    {
      const std::uint64_t w = roots[root_index].operand;
      const std::uint64_t wq = roots[root_index].quotient;
      root_index++;
      forward_butterfly(block[0], block[1], w, wq, modulus, two_times_modulus);
      if (Canonical)
      {
        block[0] = reduce_from_four(block[0], modulus, two_times_modulus);
        block[1] = reduce_from_four(block[1], modulus, two_times_modulus);
      }
    }
  }
}

// The inverse transform; the last stage folds in N^-1 and, with Canonical,
// makes its outputs canonical.
template <bool Canonical>
void inverse_transform(
    std::uint64_t *operand, const NTTTables &tables, const MultiplyUIntModOperand &scale,
    const MultiplyUIntModOperand &root_scale)
{
  const std::uint64_t modulus = tables.modulus().value();
  const std::uint64_t two_times_modulus = modulus << 1;
  const MultiplyUIntModOperand *roots = tables.get_from_inv_root_powers();
  const std::size_t n = tables.coeff_count();

  std::size_t root_index = 1;
  std::size_t blocks = n >> 1;
  std::size_t half = 1;
  if (blocks > 1)
  {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 2)
    {
      const std::uint64_t w = roots[root_index].operand;
      const std::uint64_t wq = roots[root_index].quotient;
      root_index++;
      inverse_butterfly(block[0], block[1], w, wq, modulus, two_times_modulus);
    }
    blocks >>= 1;
    half = 2;
  }
  if (blocks > 1)
  {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 4)
    {
      const std::uint64_t w = roots[root_index].operand;
      const std::uint64_t wq = roots[root_index].quotient;
      root_index++;
      inverse_butterfly(block[0], block[2], w, wq, modulus, two_times_modulus);
      inverse_butterfly(block[1], block[3], w, wq, modulus, two_times_modulus);
    }
    blocks >>= 1;
    half = 4;
  }
  for (; blocks > 1; blocks >>= 1, half <<= 1)
  {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 2 * half)
    {
      const std::uint64_t w = roots[root_index].operand;
      const std::uint64_t wq = roots[root_index].quotient;
      root_index++;
      std::uint64_t *x = block;
      std::uint64_t *y = block + half;
      for (std::size_t j = 0; j < half; j += 4)
      {
        inverse_butterfly(x[j], y[j], w, wq, modulus, two_times_modulus);
        inverse_butterfly(x[j + 1], y[j + 1], w, wq, modulus, two_times_modulus);
        inverse_butterfly(x[j + 2], y[j + 2], w, wq, modulus, two_times_modulus);
        inverse_butterfly(x[j + 3], y[j + 3], w, wq, modulus, two_times_modulus);
      }
    }
  }

  // The last stage also scales by N^-1.
  const std::size_t last_half = n >> 1;
  std::uint64_t *x = operand;
  std::uint64_t *y = operand + last_half;
  for (std::size_t j = 0; j < last_half; j++)
  {
    std::uint64_t u = x[j];
    std::uint64_t v = y[j];
    std::uint64_t sum = u + v;
    sum -= (sum >= two_times_modulus) ? two_times_modulus : 0;
    std::uint64_t diff = u - v + two_times_modulus;
    std::uint64_t out_x = mul_shoup_lazy(sum, scale.operand, scale.quotient, modulus);
    std::uint64_t out_y = mul_shoup_lazy(diff, root_scale.operand, root_scale.quotient, modulus);
    if (Canonical)
    {
      out_x -= (out_x >= modulus) ? modulus : 0;
      out_y -= (out_y >= modulus) ? modulus : 0;
    }
    x[j] = out_x;
    y[j] = out_y;
  }
}


#ifdef VANTELIS_NTT_AVX512

// AVX-512 kernels: eight butterflies per instruction with exactly the
// arithmetic of the portable ones above, so lazy outputs agree word for word.
// There is no 64x64 high multiply, so the Shoup quotient is assembled from
// four 32x32 products. Conditional subtractions use the unsigned minimum:
// x - m wraps above x exactly when x < m.
#define VANTELIS_AVX512 __attribute__((target("avx512f,avx512dq")))

// GCC 12 takes the intrinsics' deliberately undefined start values for
// uninitialised reads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

VANTELIS_AVX512 inline __m512i mulhi_epu64(__m512i a, __m512i b, __m512i b_hi) noexcept
{
  const __m512i low_mask = _mm512_set1_epi64(0xffffffffLL);
  const __m512i a_hi = _mm512_srli_epi64(a, 32);
  const __m512i ll = _mm512_mul_epu32(a, b);
  const __m512i hl = _mm512_mul_epu32(a_hi, b);
  const __m512i lh = _mm512_mul_epu32(a, b_hi);
  const __m512i hh = _mm512_mul_epu32(a_hi, b_hi);
  const __m512i t = _mm512_add_epi64(hl, _mm512_srli_epi64(ll, 32));
  const __m512i u = _mm512_add_epi64(lh, _mm512_and_si512(t, low_mask));
  return _mm512_add_epi64(_mm512_add_epi64(hh, _mm512_srli_epi64(t, 32)), _mm512_srli_epi64(u, 32));
}

VANTELIS_AVX512 inline __m512i reduce_once(__m512i x, __m512i m) noexcept
{
  return _mm512_min_epu64(x, _mm512_sub_epi64(x, m));
}

// y * w mod q in [0, 2q); wq_hi is wq >> 32.
VANTELIS_AVX512 inline __m512i mul_shoup_lazy_avx512(
  __m512i y, __m512i w, __m512i wq, __m512i wq_hi, __m512i q) noexcept
{
  const __m512i hi = mulhi_epu64(y, wq, wq_hi);
  return _mm512_sub_epi64(_mm512_mullo_epi64(w, y), _mm512_mullo_epi64(hi, q));
}

VANTELIS_AVX512 inline void forward_butterfly_avx512(
  __m512i &x, __m512i &y, __m512i w, __m512i wq, __m512i wq_hi, __m512i q, __m512i q2) noexcept
{
  const __m512i u = reduce_once(x, q2);
  const __m512i v = mul_shoup_lazy_avx512(y, w, wq, wq_hi, q);
  x = _mm512_add_epi64(u, v);
  y = _mm512_add_epi64(_mm512_sub_epi64(u, v), q2);
}

VANTELIS_AVX512 inline void inverse_butterfly_avx512(
  __m512i &x, __m512i &y, __m512i w, __m512i wq, __m512i wq_hi, __m512i q, __m512i q2) noexcept
{
  const __m512i u = x;
  const __m512i v = y;
  x = reduce_once(_mm512_add_epi64(u, v), q2);
  y = mul_shoup_lazy_avx512(_mm512_add_epi64(_mm512_sub_epi64(u, v), q2), w, wq, wq_hi, q);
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

VANTELIS_AVX512 inline Shuffle shuffle_for(std::size_t half) noexcept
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
VANTELIS_AVX512 inline void narrow_roots(
  const MultiplyUIntModOperand *roots, std::size_t half, __m512i &w, __m512i &wq) noexcept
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

static_assert(sizeof(MultiplyUIntModOperand) == 2 * sizeof(std::uint64_t), "roots are operand, quotient pairs");

template <bool Canonical>
VANTELIS_AVX512 void forward_transform_avx512(std::uint64_t *operand, const NTTTables &tables)
{
  const std::uint64_t modulus = tables.modulus().value();
  const __m512i q = _mm512_set1_epi64(static_cast<long long>(modulus));
  const __m512i q2 = _mm512_set1_epi64(static_cast<long long>(modulus << 1));
  const MultiplyUIntModOperand *roots = tables.get_from_root_powers();
  const std::size_t n = tables.coeff_count();

  std::size_t root_index = 1;
  std::size_t blocks = 1;
  std::size_t half = n >> 1;
  for (; half >= 8; blocks <<= 1, half >>= 1) {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 2 * half) {
      const __m512i w = _mm512_set1_epi64(static_cast<long long>(roots[root_index].operand));
      const __m512i wq = _mm512_set1_epi64(static_cast<long long>(roots[root_index].quotient));
      const __m512i wq_hi = _mm512_srli_epi64(wq, 32);
      root_index++;
      std::uint64_t *xp = block;
      std::uint64_t *yp = block + half;
      for (std::size_t j = 0; j < half; j += 8) {
        __m512i x = _mm512_loadu_si512(xp + j);
        __m512i y = _mm512_loadu_si512(yp + j);
        forward_butterfly_avx512(x, y, w, wq, wq_hi, q, q2);
        _mm512_storeu_si512(xp + j, x);
        _mm512_storeu_si512(yp + j, y);
      }
    }
  }
  // Half widths 4, 2 and 1: sixteen words hold 16 / (2 half) whole blocks.
  for (; half >= 1; half >>= 1) {
    const Shuffle s = shuffle_for(half);
    const std::size_t roots_per_step = 8 / half;
    for (std::size_t k = 0; k < n; k += 16, root_index += roots_per_step) {
      const __m512i a = _mm512_loadu_si512(operand + k);
      const __m512i b = _mm512_loadu_si512(operand + k + 8);
      __m512i x = _mm512_permutex2var_epi64(a, s.x, b);
      __m512i y = _mm512_permutex2var_epi64(a, s.y, b);
      __m512i w, wq;
      narrow_roots(roots + root_index, half, w, wq);
      forward_butterfly_avx512(x, y, w, wq, _mm512_srli_epi64(wq, 32), q, q2);
      if (Canonical && half == 1) {
        x = reduce_once(reduce_once(x, q2), q);
        y = reduce_once(reduce_once(y, q2), q);
      }
      _mm512_storeu_si512(operand + k, _mm512_permutex2var_epi64(x, s.lo, y));
      _mm512_storeu_si512(operand + k + 8, _mm512_permutex2var_epi64(x, s.hi, y));
    }
  }
}

template <bool Canonical>
VANTELIS_AVX512 void inverse_transform_avx512(
  std::uint64_t *operand, const NTTTables &tables, const MultiplyUIntModOperand &scale,
  const MultiplyUIntModOperand &root_scale)
{
  const std::uint64_t modulus = tables.modulus().value();
  const __m512i q = _mm512_set1_epi64(static_cast<long long>(modulus));
  const __m512i q2 = _mm512_set1_epi64(static_cast<long long>(modulus << 1));
  const MultiplyUIntModOperand *roots = tables.get_from_inv_root_powers();
  const std::size_t n = tables.coeff_count();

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
      inverse_butterfly_avx512(x, y, w, wq, _mm512_srli_epi64(wq, 32), q, q2);
      _mm512_storeu_si512(operand + k, _mm512_permutex2var_epi64(x, s.lo, y));
      _mm512_storeu_si512(operand + k + 8, _mm512_permutex2var_epi64(x, s.hi, y));
    }
  }
  for (std::size_t blocks = n / (2 * half); blocks > 1; blocks >>= 1, half <<= 1) {
    std::uint64_t *block = operand;
    for (std::size_t b = 0; b < blocks; b++, block += 2 * half) {
      const __m512i w = _mm512_set1_epi64(static_cast<long long>(roots[root_index].operand));
      const __m512i wq = _mm512_set1_epi64(static_cast<long long>(roots[root_index].quotient));
      const __m512i wq_hi = _mm512_srli_epi64(wq, 32);
      root_index++;
      std::uint64_t *xp = block;
      std::uint64_t *yp = block + half;
      for (std::size_t j = 0; j < half; j += 8) {
        __m512i x = _mm512_loadu_si512(xp + j);
        __m512i y = _mm512_loadu_si512(yp + j);
        inverse_butterfly_avx512(x, y, w, wq, wq_hi, q, q2);
        _mm512_storeu_si512(xp + j, x);
        _mm512_storeu_si512(yp + j, y);
      }
    }
  }

  // The last stage also scales by N^-1.
  const __m512i sw = _mm512_set1_epi64(static_cast<long long>(scale.operand));
  const __m512i swq = _mm512_set1_epi64(static_cast<long long>(scale.quotient));
  const __m512i swq_hi = _mm512_srli_epi64(swq, 32);
  const __m512i rw = _mm512_set1_epi64(static_cast<long long>(root_scale.operand));
  const __m512i rwq = _mm512_set1_epi64(static_cast<long long>(root_scale.quotient));
  const __m512i rwq_hi = _mm512_srli_epi64(rwq, 32);
  const std::size_t last_half = n >> 1;
  std::uint64_t *xp = operand;
  std::uint64_t *yp = operand + last_half;
  for (std::size_t j = 0; j < last_half; j += 8) {
    const __m512i u = _mm512_loadu_si512(xp + j);
    const __m512i v = _mm512_loadu_si512(yp + j);
    const __m512i sum = reduce_once(_mm512_add_epi64(u, v), q2);
    const __m512i diff = _mm512_add_epi64(_mm512_sub_epi64(u, v), q2);
    __m512i out_x = mul_shoup_lazy_avx512(sum, sw, swq, swq_hi, q);
    __m512i out_y = mul_shoup_lazy_avx512(diff, rw, rwq, rwq_hi, q);
    if (Canonical) {
      out_x = reduce_once(out_x, q);
      out_y = reduce_once(out_y, q);
    }
    _mm512_storeu_si512(xp + j, out_x);
    _mm512_storeu_si512(yp + j, out_y);
  }
}

#pragma GCC diagnostic pop
#undef VANTELIS_AVX512

bool cpu_has_avx512() noexcept
{
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}
#else
bool cpu_has_avx512() noexcept
{
  return false;
}

template <bool Canonical>
void forward_transform_avx512(std::uint64_t *operand, const NTTTables &tables)
{
  forward_transform<Canonical>(operand, tables);
}

template <bool Canonical>
void inverse_transform_avx512(
  std::uint64_t *operand, const NTTTables &tables, const MultiplyUIntModOperand &scale,
  const MultiplyUIntModOperand &root_scale)
{
  inverse_transform<Canonical>(operand, tables, scale, root_scale);
}
#endif

std::atomic<bool> &avx512_enabled() noexcept
{
  static std::atomic<bool> enabled(cpu_has_avx512());
  return enabled;
}

// The vector kernels handle sixteen words at a time.
inline bool use_avx512(const NTTTables &tables) noexcept
{
  return tables.coeff_count() >= 16 && avx512_enabled().load(std::memory_order_relaxed) &&
         static_cast<int>(kernel_path()) >= static_cast<int>(KernelPath::avx512);
}

} // namespace

bool set_ntt_vector_kernels(bool enabled) noexcept
{
  const bool active = enabled && cpu_has_avx512();
  avx512_enabled().store(active);
  return active;
}

bool ntt_vector_kernels_active() noexcept
{
  return avx512_enabled().load();
}

void ntt_negacyclic_harvey_lazy(std::uint64_t *operand, const NTTTables &tables)
{
  if (use_avx512(tables)) {
    forward_transform_avx512<false>(operand, tables);
  } else {
    forward_transform<false>(operand, tables);
  }
}

void ntt_negacyclic_harvey(std::uint64_t *operand, const NTTTables &tables)
{
  if (use_avx512(tables)) {
    forward_transform_avx512<true>(operand, tables);
  } else {
    forward_transform<true>(operand, tables);
  }
}

void inverse_ntt_negacyclic_harvey_lazy(std::uint64_t *operand, const NTTTables &tables)
{
  if (use_avx512(tables)) {
    inverse_transform_avx512<false>(operand, tables, tables.inv_degree_modulo_, tables.inv_root_times_inv_degree_);
  } else {
    inverse_transform<false>(operand, tables, tables.inv_degree_modulo_, tables.inv_root_times_inv_degree_);
  }
}

void inverse_ntt_negacyclic_harvey(std::uint64_t *operand, const NTTTables &tables)
{
  if (use_avx512(tables)) {
    inverse_transform_avx512<true>(operand, tables, tables.inv_degree_modulo_, tables.inv_root_times_inv_degree_);
  } else {
    inverse_transform<true>(operand, tables, tables.inv_degree_modulo_, tables.inv_root_times_inv_degree_);
  }
}

void ntt_negacyclic_harvey(std::uint64_t *operand, std::size_t coeff_modulus_size, const NTTTables *tables)
{
  for (std::size_t j = 0; j < coeff_modulus_size; j++)
  {
    ntt_negacyclic_harvey(operand + j * tables[j].coeff_count(), tables[j]);
  }
}

void inverse_ntt_negacyclic_harvey(std::uint64_t *operand, std::size_t coeff_modulus_size, const NTTTables *tables)
{
  for (std::size_t j = 0; j < coeff_modulus_size; j++)
  {
    inverse_ntt_negacyclic_harvey(operand + j * tables[j].coeff_count(), tables[j]);
  }
}

} // namespace util
} // namespace seal
