#include "seal/ckks.h"

#include "seal/util/common.h"
#include "seal/util/ntt.h"
#include "seal/util/polyarithsmallmod.h"
#include "seal/util/scratch.h"
#include "seal/util/uintarith.h"
#include "seal/util/uintarithsmallmod.h"
#include "seal/util/uintcore.h"
#include "seal/valcheck.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The results must be bit-exact: every floating-point operation below is
// written out in a fixed order, and this unit is built without FMA
// contraction or fast-math.

namespace seal {
namespace {

using complex_t = std::complex<double>;

inline complex_t scale_by(const complex_t &x, double s) noexcept
{
  return complex_t(x.real() * s, x.imag() * s);
}

#if defined(__SSE2__)

// The transforms below hold one complex value per SSE2 register (real part
// in the low lane). Each lane performs exactly the scalar operations of the
// plain formulas, (x + y), (x - y) and (ac - bd, ad + bc), where ac - bd is
// computed as ac + (-(bd)): IEEE subtraction is that addition, and addition
// commutes, so the results are the same bits as the scalar code's.

inline __m128d complex_mul(__m128d x, __m128d root_real, __m128d root_imag) noexcept
{
  const __m128d negate_low = _mm_set_pd(0.0, -0.0);
  __m128d t1 = _mm_mul_pd(x, root_real);                // (a c, b c)
  __m128d swapped = _mm_shuffle_pd(x, x, 1);            // (b, a)
  __m128d t2 = _mm_mul_pd(swapped, root_imag);          // (b d, a d)
  return _mm_add_pd(t1, _mm_xor_pd(t2, negate_low));    // (a c - b d, b c + a d)
}

/// Forward transform in place (the loop of the integer NTT, on complex values).
void transform_to_rev(complex_t *values, std::size_t n, const complex_t *roots)
{
  double *v = reinterpret_cast<double *>(values);
  std::size_t root_index = 1;
  for (std::size_t blocks = 1, half = n >> 1; blocks < n; blocks <<= 1, half >>= 1)
  {
    double *block = v;
    for (std::size_t b = 0; b < blocks; b++, block += 4 * half)
    {
      const __m128d root_real = _mm_set1_pd(roots[root_index].real());
      const __m128d root_imag = _mm_set1_pd(roots[root_index].imag());
      root_index++;
      double *xs = block;
      double *ys = block + 2 * half;
      for (std::size_t j = 0; j < half; j++)
      {
        __m128d x = _mm_loadu_pd(xs + 2 * j);
        __m128d y = complex_mul(_mm_loadu_pd(ys + 2 * j), root_real, root_imag);
        _mm_storeu_pd(xs + 2 * j, _mm_add_pd(x, y));
        _mm_storeu_pd(ys + 2 * j, _mm_sub_pd(x, y));
      }
    }
  }
}

/// Inverse transform in place; the last stage also multiplies by scalar.
void transform_from_rev(complex_t *values, std::size_t n, const complex_t *roots, double scalar)
{
  double *v = reinterpret_cast<double *>(values);
  std::size_t root_index = 1;
  for (std::size_t blocks = n >> 1, half = 1; blocks > 1; blocks >>= 1, half <<= 1)
  {
    double *block = v;
    for (std::size_t b = 0; b < blocks; b++, block += 4 * half)
    {
      const __m128d root_real = _mm_set1_pd(roots[root_index].real());
      const __m128d root_imag = _mm_set1_pd(roots[root_index].imag());
      root_index++;
      double *xs = block;
      double *ys = block + 2 * half;
      for (std::size_t j = 0; j < half; j++)
      {
        __m128d x = _mm_loadu_pd(xs + 2 * j);
        __m128d y = _mm_loadu_pd(ys + 2 * j);
        _mm_storeu_pd(xs + 2 * j, _mm_add_pd(x, y));
        _mm_storeu_pd(ys + 2 * j, complex_mul(_mm_sub_pd(x, y), root_real, root_imag));
      }
    }
  }
  const complex_t scaled_root = scale_by(roots[root_index], scalar);
  const __m128d root_real = _mm_set1_pd(scaled_root.real());
  const __m128d root_imag = _mm_set1_pd(scaled_root.imag());
  const __m128d scale = _mm_set1_pd(scalar);
  const std::size_t half = n >> 1;
  double *xs = v;
  double *ys = v + 2 * half;
  for (std::size_t j = 0; j < half; j++)
  {
    __m128d x = _mm_loadu_pd(xs + 2 * j);
    __m128d y = _mm_loadu_pd(ys + 2 * j);
    _mm_storeu_pd(xs + 2 * j, _mm_mul_pd(_mm_add_pd(x, y), scale));
    _mm_storeu_pd(ys + 2 * j, complex_mul(_mm_sub_pd(x, y), root_real, root_imag));
  }
}

#else

inline complex_t add(const complex_t &x, const complex_t &y) noexcept
{
  return complex_t(x.real() + y.real(), x.imag() + y.imag());
}

inline complex_t sub(const complex_t &x, const complex_t &y) noexcept
{
  return complex_t(x.real() - y.real(), x.imag() - y.imag());
}

inline complex_t mul(const complex_t &x, const complex_t &y) noexcept
{
  double a = x.real();
  double b = x.imag();
  double c = y.real();
  double d = y.imag();
  return complex_t(a * c - b * d, a * d + b * c);
}

/// Forward transform in place (the loop of the integer NTT, on complex values).
void transform_to_rev(complex_t *values, std::size_t n, const complex_t *roots)
{
  std::size_t root_index = 1;
  for (std::size_t blocks = 1, half = n >> 1; blocks < n; blocks <<= 1, half >>= 1)
  {
    complex_t *block = values;
    for (std::size_t b = 0; b < blocks; b++, block += 2 * half)
    {
      const complex_t r = roots[root_index++];
      for (std::size_t j = 0; j < half; j++)
      {
        complex_t x = block[j];
        complex_t y = mul(block[j + half], r);
        block[j] = add(x, y);
        block[j + half] = sub(x, y);
      }
    }
  }
}

/// Inverse transform in place; the last stage also multiplies by scalar.
void transform_from_rev(complex_t *values, std::size_t n, const complex_t *roots, double scalar)
{
  std::size_t root_index = 1;
  for (std::size_t blocks = n >> 1, half = 1; blocks > 1; blocks >>= 1, half <<= 1)
  {
    complex_t *block = values;
    for (std::size_t b = 0; b < blocks; b++, block += 2 * half)
    {
      const complex_t r = roots[root_index++];
      for (std::size_t j = 0; j < half; j++)
      {
        complex_t x = block[j];
        complex_t y = block[j + half];
        block[j] = add(x, y);
        block[j + half] = mul(sub(x, y), r);
      }
    }
  }
  const complex_t scaled_root = scale_by(roots[root_index], scalar);
  const std::size_t half = n >> 1;
  for (std::size_t j = 0; j < half; j++)
  {
    complex_t x = values[j];
    complex_t y = values[j + half];
    values[j] = scale_by(add(x, y), scalar);
    values[j + half] = mul(sub(x, y), scaled_root);
  }
}

#endif

/// The exact residue of an integer-valued double modulo a prime.
std::uint64_t reduce_integer_double(double value, const Modulus &modulus)
{
  bool negative = value < 0;
  double magnitude = std::fabs(value);
  std::uint64_t residue;
  if (magnitude < 18446744073709551616.0)
  {
    residue = util::barrett_reduce_64(static_cast<std::uint64_t>(magnitude), modulus);
  }
  else
  {
    // magnitude = mantissa * 2^shift exactly, with a 53-bit mantissa.
    int exponent = 0;
    double fraction = std::frexp(magnitude, &exponent);
    std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    std::uint64_t power = util::exponentiate_uint_mod(2, static_cast<std::uint64_t>(exponent - 53), modulus);
    residue = util::multiply_uint_mod(util::barrett_reduce_64(mantissa, modulus), power, modulus);
  }
  return negative ? util::negate_uint_mod(residue, modulus) : residue;
}

// Below this magnitude the encoder's integer coefficients are handled as
// signed 64-bit words.
constexpr double rounded_limit = 4611686018427387904.0; // 2^62

// Rounds the real parts half away from zero (as std::round) into signed
// words, for the coefficients below rounded_limit, and finds the largest
// magnitude before rounding. False when any value is not finite; the words
// of larger coefficients are meaningless.
bool round_coefficients(const complex_t *values, std::size_t count, std::uint64_t *out, double &max_magnitude) noexcept
{
  // Four running maxima: the result is the same in any order, and the
  // chain of dependent comparisons is a quarter as long.
  double most[4] = { 0, 0, 0, 0 };
  bool finite = true;
  for (std::size_t i = 0; i < count; i++)
  {
    const double v = values[i].real();
    finite &= std::isfinite(v);
    const double magnitude = std::fabs(v);
    most[i & 3] = std::max(most[i & 3], magnitude);
    // Truncation is exact below 2^63, and so is the fraction left over;
    // from 2^52 on every double is an integer and the fraction is 0.
    std::int64_t whole = magnitude < rounded_limit ? static_cast<std::int64_t>(v) : 0;
    const double fraction = v - static_cast<double>(whole);
    whole += static_cast<std::int64_t>(fraction >= 0.5) - static_cast<std::int64_t>(fraction <= -0.5);
    out[i] = static_cast<std::uint64_t>(whole);
  }
  max_magnitude = std::max(std::max(most[0], most[1]), std::max(most[2], most[3]));
  return finite;
}

// The residues modulo one prime of signed words below 2^62 in magnitude. A
// multiple of the prime in [2^62, 2^63) makes every word non-negative without
// changing its residue, and the sums stay below 2^64.
void store_residues(const std::uint64_t *words, std::size_t count, const Modulus &modulus, std::uint64_t *out)
{
  const std::uint64_t q = modulus.value();
  const std::uint64_t bias = ((std::uint64_t(1) << 62) + q - 1) / q * q;
  for (std::size_t i = 0; i < count; i++)
  {
    out[i] = words[i] + bias;
  }
  util::modulo_poly_coeffs(out, count, modulus, out);
}

} // namespace

CKKSEncoder::CKKSEncoder(const SEALContext &context) : context_(context)
{
  if (!context_.parameters_set())
  {
    throw std::invalid_argument("encryption parameters are not set correctly");
  }
  auto &context_data = *context_.first_context_data();
  if (context_data.parms().scheme() != scheme_type::ckks)
  {
    throw std::invalid_argument("unsupported scheme");
  }
  std::size_t coeff_count = context_data.parms().poly_modulus_degree();
  slots_ = coeff_count >> 1;
  int logn = util::get_power_of_two(coeff_count);

  // Slot i sits at the FFT position of zeta^(3^i), its conjugate at zeta^(-3^i).
  matrix_reps_index_map_.resize(coeff_count);
  std::uint64_t gen = 3;
  std::uint64_t pos = 1;
  std::uint64_t m = static_cast<std::uint64_t>(coeff_count) << 1;
  for (std::size_t i = 0; i < slots_; i++)
  {
    std::uint64_t index1 = (pos - 1) >> 1;
    std::uint64_t index2 = (m - pos - 1) >> 1;
    matrix_reps_index_map_[i] = static_cast<std::size_t>(util::reverse_bits(index1, logn));
    matrix_reps_index_map_[slots_ | i] = static_cast<std::size_t>(util::reverse_bits(index2, logn));
    pos = (pos * gen) & (m - 1);
  }

  // The m-th roots of unity from a table of the first eighth, by symmetry.
  const double pi = 3.1415926535897932384626433832795028842;
  std::vector<complex_t> base(m / 8 + 1);
  for (std::size_t k = 0; k <= m / 8; k++)
  {
    double theta = 2 * pi * static_cast<double>(k) / static_cast<double>(m);
    base[k] = std::polar(1.0, theta);
  }
  auto root = [&](std::uint64_t k) {
    // Symmetries of the circle reduce every index to the first eighth.
    k &= m - 1;
    bool negate_real = false;
    bool negate_all = false;
    bool conjugate = false;
    if (k > 3 * m / 4)
    {
      k = m - k;
      conjugate = true;
    }
    if (k > m / 2)
    {
      k -= m / 2;
      negate_all = true;
    }
    if (k > m / 4)
    {
      k = m / 2 - k;
      negate_real = true;
    }
    complex_t value = k > m / 8 ? complex_t(base[m / 4 - k].imag(), base[m / 4 - k].real()) : base[k];
    if (negate_real)
    {
      value = complex_t(-value.real(), value.imag());
    }
    if (negate_all)
    {
      value = complex_t(-value.real(), -value.imag());
    }
    if (conjugate)
    {
      value = std::conj(value);
    }
    return value;
  };
  root_powers_.assign(coeff_count, complex_t(0, 0));
  inv_root_powers_.assign(coeff_count, complex_t(0, 0));
  for (std::size_t i = 1; i < coeff_count; i++)
  {
    root_powers_[i] = root(util::reverse_bits(i, logn));
    inv_root_powers_[i] = std::conj(root(util::reverse_bits(i - 1, logn) + 1));
  }
}

namespace {

inline complex_t as_slot(double value) noexcept
{
  return complex_t(value, 0);
}

inline const complex_t &as_slot(const complex_t &value) noexcept
{
  return value;
}

inline void store_slot(const complex_t &slot, double &destination) noexcept
{
  destination = slot.real();
}

inline void store_slot(const complex_t &slot, complex_t &destination) noexcept
{
  destination = slot;
}

// Writes the constant polynomial whose residue modulo each prime is
// residue_of(prime). A constant polynomial's NTT holds the constant in every
// slot, so each block is that residue throughout.
template <typename ResidueOf>
void store_constant(
    const SEALContext::ContextData &context_data, ResidueOf residue_of, double scale, Plaintext &destination)
{
  const auto &coeff_modulus = context_data.parms().coeff_modulus();
  std::size_t coeff_count = context_data.parms().poly_modulus_degree();
  Plaintext result(destination.pool());
  result.resize(coeff_count * coeff_modulus.size());
  std::uint64_t *data = result.data();
  for (std::size_t j = 0; j < coeff_modulus.size(); j++)
  {
    std::fill_n(data + j * coeff_count, coeff_count, residue_of(coeff_modulus[j]));
  }
  result.parms_id() = context_data.parms_id();
  result.scale() = scale;
  destination = std::move(result);
}

} // namespace

template <typename T>
void CKKSEncoder::encode_values(
    const T *values, std::size_t values_size, const parms_id_type &parms_id, double scale, Plaintext &destination,
    const MemoryPoolHandle &pool) const
{
  if (!context_.get_context_data(parms_id))
  {
    throw std::invalid_argument("parms_id is not valid for encryption parameters");
  }
  if (!values && values_size)
  {
    throw std::invalid_argument("values cannot be null");
  }
  if (values_size > slots_)
  {
    throw std::invalid_argument("values_size is too large");
  }
  if (!pool)
  {
    throw std::invalid_argument("pool is uninitialized");
  }
  // Each value goes with its conjugate so that the transform yields real coefficients.
  std::vector<complex_t> conj_values(slots_ << 1, complex_t(0, 0));
  for (std::size_t i = 0; i < values_size; i++)
  {
    const complex_t value = as_slot(values[i]);
    conj_values[matrix_reps_index_map_[i]] = value;
    conj_values[matrix_reps_index_map_[i + slots_]] = std::conj(value);
  }
  encode_slots(conj_values, parms_id, scale, destination);
}

void CKKSEncoder::encode_internal(
    const double *values, std::size_t values_size, const parms_id_type &parms_id, double scale,
    Plaintext &destination, MemoryPoolHandle pool) const
{
  encode_values(values, values_size, parms_id, scale, destination, pool);
}

void CKKSEncoder::encode_internal(
    const std::complex<double> *values, std::size_t values_size, const parms_id_type &parms_id, double scale,
    Plaintext &destination, MemoryPoolHandle pool) const
{
  encode_values(values, values_size, parms_id, scale, destination, pool);
}

void CKKSEncoder::encode_slots(
    std::vector<complex_t> &conj_values, const parms_id_type &parms_id, double scale, Plaintext &destination) const
{
  auto context_data = context_.get_context_data(parms_id);
  const auto &parms = context_data->parms();
  const auto &coeff_modulus = parms.coeff_modulus();
  std::size_t coeff_modulus_size = coeff_modulus.size();
  std::size_t coeff_count = parms.poly_modulus_degree();
  if (!util::product_fits_in(coeff_count, coeff_modulus_size))
  {
    throw std::logic_error("invalid parameters");
  }
  int total_bits = context_data->total_coeff_modulus_bit_count();
  if (!util::is_scale_usable(scale) || (static_cast<int>(std::log2(scale)) + 1 >= total_bits))
  {
    throw std::invalid_argument("scale out of bounds");
  }

  transform_from_rev(conj_values.data(), coeff_count, inv_root_powers_.data(), scale / static_cast<double>(coeff_count));

  // One pass finds the largest magnitude and rounds every coefficient to an
  // integer (valid while the magnitudes stay below 2^62).
  util::ScratchWords rounded(coeff_count);
  double max_coeff = 0;
  const bool finite = round_coefficients(conj_values.data(), coeff_count, rounded.get(), max_coeff);
  if (!finite)
  {
    throw std::invalid_argument("encoded values are too large");
  }
  int max_coeff_bit_count = static_cast<int>(std::ceil(std::log2(std::max(max_coeff, 1.0)))) + 1;
  if (max_coeff_bit_count >= total_bits)
  {
    throw std::invalid_argument("encoded values are too large");
  }

  // Nothing below can fail but the allocation, which leaves the destination
  // as it was: the words are written straight into its memory, and every
  // word is overwritten, so none is cleared first.
  std::uint64_t *data = destination.resize_for_overwrite(coeff_count * coeff_modulus_size);
  if (max_coeff < rounded_limit)
  {
    for (std::size_t j = 0; j < coeff_modulus_size; j++)
    {
      store_residues(rounded.get(), coeff_count, coeff_modulus[j], data + j * coeff_count);
    }
  }
  else
  {
    for (std::size_t i = 0; i < coeff_count; i++)
    {
      double coeffd = std::round(conj_values[i].real());
      for (std::size_t j = 0; j < coeff_modulus_size; j++)
      {
        data[i + j * coeff_count] = reduce_integer_double(coeffd, coeff_modulus[j]);
      }
    }
  }
  util::ntt_negacyclic_harvey(data, coeff_modulus_size, context_data->small_ntt_tables());

  destination.parms_id() = parms_id;
  destination.scale() = scale;
}

void CKKSEncoder::encode_internal(
    double value, const parms_id_type &parms_id, double scale, Plaintext &destination, MemoryPoolHandle pool) const
{
  auto context_data = context_.get_context_data(parms_id);
  if (!context_data)
  {
    throw std::invalid_argument("parms_id is not valid for encryption parameters");
  }
  if (!pool)
  {
    throw std::invalid_argument("pool is uninitialized");
  }
  const auto &parms = context_data->parms();
  const auto &coeff_modulus = parms.coeff_modulus();
  std::size_t coeff_modulus_size = coeff_modulus.size();
  std::size_t coeff_count = parms.poly_modulus_degree();
  if (!util::product_fits_in(coeff_count, coeff_modulus_size))
  {
    throw std::logic_error("invalid parameters");
  }
  int total_bits = context_data->total_coeff_modulus_bit_count();
  if (!util::is_scale_usable(scale) || (static_cast<int>(std::log2(scale)) >= total_bits))
  {
    throw std::invalid_argument("scale out of bounds");
  }

  value *= scale;
  if (!std::isfinite(value) || (value != 0 && static_cast<int>(std::log2(std::fabs(value))) + 2 >= total_bits))
  {
    throw std::invalid_argument("encoded value is too large");
  }
  double coeffd = std::round(value);
  store_constant(
      *context_data, [coeffd](const Modulus &modulus) { return reduce_integer_double(coeffd, modulus); }, scale,
      destination);
}

void CKKSEncoder::encode_internal(
    std::complex<double> value, const parms_id_type &parms_id, double scale, Plaintext &destination,
    MemoryPoolHandle pool) const
{
  std::vector<std::complex<double>> values(slots_, value);
  encode_internal(values.data(), values.size(), parms_id, scale, destination, std::move(pool));
}

void CKKSEncoder::encode_internal(std::int64_t value, const parms_id_type &parms_id, Plaintext &destination) const
{
  auto context_data = context_.get_context_data(parms_id);
  if (!context_data)
  {
    throw std::invalid_argument("parms_id is not valid for encryption parameters");
  }
  const auto &parms = context_data->parms();
  const auto &coeff_modulus = parms.coeff_modulus();
  std::size_t coeff_modulus_size = coeff_modulus.size();
  std::size_t coeff_count = parms.poly_modulus_degree();
  if (!util::product_fits_in(coeff_count, coeff_modulus_size))
  {
    throw std::logic_error("invalid parameters");
  }
  std::uint64_t magnitude =
      value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1 : static_cast<std::uint64_t>(value);
  if (util::get_significant_bit_count(magnitude) + 2 >= context_data->total_coeff_modulus_bit_count())
  {
    throw std::invalid_argument("encoded value is too large");
  }

  // Negative values wrap through 2^64 first; this equals value mod q only
  // for |value| < q, which the size check above guarantees in practice.
  auto residue_of = [value](const Modulus &modulus) {
    return value < 0 ? util::barrett_reduce_64(static_cast<std::uint64_t>(value) + modulus.value(), modulus)
                     : util::barrett_reduce_64(static_cast<std::uint64_t>(value), modulus);
  };
  store_constant(*context_data, residue_of, 1.0, destination);
}

void CKKSEncoder::decode_slots(const Plaintext &plain, std::vector<complex_t> &res) const
{
  if (!is_valid_for(plain, context_))
  {
    throw std::invalid_argument("plain is not valid for encryption parameters");
  }
  if (!plain.is_ntt_form())
  {
    throw std::invalid_argument("plain is not in NTT form");
  }
  auto context_data = context_.get_context_data(plain.parms_id());
  const auto &parms = context_data->parms();
  const auto &coeff_modulus = parms.coeff_modulus();
  std::size_t coeff_modulus_size = coeff_modulus.size();
  std::size_t coeff_count = parms.poly_modulus_degree();
  int total_bits = context_data->total_coeff_modulus_bit_count();
  double scale = plain.scale();
  if (!util::is_scale_usable(scale) || (static_cast<int>(std::log2(scale)) >= total_bits))
  {
    throw std::invalid_argument("scale out of bounds");
  }
  const std::uint64_t *modulus_words = context_data->total_coeff_modulus();
  const std::uint64_t *upper_half_threshold = context_data->upper_half_threshold();

  std::vector<std::uint64_t> residues(plain.data(), plain.data() + coeff_count * coeff_modulus_size);
  util::inverse_ntt_negacyclic_harvey(residues.data(), coeff_modulus_size, context_data->small_ntt_tables());

  // CRT: v = sum_j [x_j * (Q/q_j)^-1 mod q_j] * (Q/q_j) mod Q.
  std::size_t words = coeff_modulus_size;
  std::vector<std::uint64_t> punctured(words * words, 0);
  std::vector<util::MultiplyUIntModOperand> inv_punctured(words);
  for (std::size_t j = 0; j < words; j++)
  {
    std::uint64_t *product = punctured.data() + j * words;
    product[0] = 1;
    std::vector<std::uint64_t> scratch(words);
    for (std::size_t k = 0; k < words; k++)
    {
      if (k != j)
      {
        util::multiply_uint(product, words, coeff_modulus[k].value(), words, scratch.data());
        std::copy(scratch.begin(), scratch.end(), product);
      }
    }
    std::uint64_t inverse = 0;
    util::try_invert_uint_mod(util::modulo_uint(product, words, coeff_modulus[j]), coeff_modulus[j], inverse);
    inv_punctured[j].set(inverse, coeff_modulus[j]);
  }

  std::vector<std::uint64_t> modulus_padded(modulus_words, modulus_words + words);
  modulus_padded.push_back(0);
  std::vector<std::uint64_t> value(words + 1);
  std::vector<std::uint64_t> term(words + 1);
  const double two_pow_64 = 18446744073709551616.0;
  const double inv_scale = 1.0 / scale;
  res.assign(coeff_count, complex_t(0, 0));
  for (std::size_t i = 0; i < coeff_count; i++)
  {
    std::fill(value.begin(), value.end(), std::uint64_t(0));
    for (std::size_t j = 0; j < words; j++)
    {
      std::uint64_t factor =
          util::multiply_uint_mod(residues[i + j * coeff_count], inv_punctured[j], coeff_modulus[j]);
      util::multiply_uint(punctured.data() + j * words, words, factor, words + 1, term.data());
      util::add_uint(value.data(), term.data(), words + 1, value.data());
      if (util::is_greater_than_or_equal_uint(value.data(), modulus_padded.data(), words + 1))
      {
        util::sub_uint(value.data(), modulus_padded.data(), words + 1, value.data());
      }
    }

    double accumulator = 0.0;
    double factor = inv_scale;
    if (util::is_greater_than_or_equal_uint(value.data(), upper_half_threshold, words))
    {
      for (std::size_t w = 0; w < words; w++, factor *= two_pow_64)
      {
        // On long chains the weight of the top words is infinite; a word
        // that adds nothing must not turn into 0 * inf = NaN.
        if (value[w] > modulus_words[w])
        {
          accumulator += static_cast<double>(value[w] - modulus_words[w]) * factor;
        }
        else if (value[w] != modulus_words[w])
        {
          accumulator -= static_cast<double>(modulus_words[w] - value[w]) * factor;
        }
      }
    }
    else
    {
      for (std::size_t w = 0; w < words; w++, factor *= two_pow_64)
      {
        if (value[w] != 0)
        {
          accumulator += static_cast<double>(value[w]) * factor;
        }
      }
    }
    res[i] = complex_t(accumulator, 0.0);
  }

  transform_to_rev(res.data(), coeff_count, root_powers_.data());
}

template <typename T>
void CKKSEncoder::decode_values(const Plaintext &plain, T *destination, const MemoryPoolHandle &pool) const
{
  if (!pool)
  {
    throw std::invalid_argument("pool is uninitialized");
  }
  std::vector<complex_t> res;
  decode_slots(plain, res);
  for (std::size_t i = 0; i < slots_; i++)
  {
    store_slot(res[matrix_reps_index_map_[i]], destination[i]);
  }
}

void CKKSEncoder::decode_internal(const Plaintext &plain, double *destination, MemoryPoolHandle pool) const
{
  decode_values(plain, destination, pool);
}

void CKKSEncoder::decode_internal(const Plaintext &plain, std::complex<double> *destination, MemoryPoolHandle pool) const
{
  decode_values(plain, destination, pool);
}

} // namespace seal
