/*
 * Permutes polynomials by the automorphisms X -> X^g. In coefficient form a wrapped term changes
 * sign modulo each prime. In NTT form the map is a pure reordering of slots, driven by a
 * bit-reversal table built once in the constructor. Elements are checked to be odd and below 2N
 * before use, and rotation steps become elements as powers of 3 modulo 2N.
 */
#include "seal/util/galois.h"
#include "seal/modulus.h"
#include <stdexcept>

namespace seal {
namespace util {

namespace {

// Reverses the low bit_count bits, dropping any higher ones: value 1 with 3 bits gives 4 (001 ->
// 100).
std::uint32_t reverse_bits(std::uint32_t value, int bit_count)
{
  std::uint32_t result = 0;
  for (int i = 0; i < bit_count; i++) {
    result = (result << 1) | ((value >> i) & 1u);
  }
  return result;
}

} // namespace

GaloisTool::GaloisTool(int coeff_count_power)
  : coeff_count_power_(coeff_count_power), coeff_count_(std::size_t(1) << coeff_count_power),
    bit_reversed_(coeff_count_)
{
  if (coeff_count_power < 1 || coeff_count_power > 17) {
    throw std::invalid_argument("coeff_count_power out of range");
  }
  for (std::size_t i = 0; i < coeff_count_; i++) {
    bit_reversed_[i] = reverse_bits(static_cast<std::uint32_t>(i), coeff_count_power_);
  }
}

void GaloisTool::check_element(std::uint32_t galois_elt) const
{
  // Only odd elements below 2N are units modulo 2N; for N = 8, 3 and 15 pass while 4 and 16 throw.
  if (!(galois_elt & 1) || galois_elt >= 2 * coeff_count_) {
    throw std::invalid_argument("Galois element is not valid");
  }
}

void GaloisTool::apply_galois(
  const std::uint64_t *operand, std::uint32_t galois_elt, const Modulus &modulus, std::uint64_t *result) const
{
  check_element(galois_elt);
  const std::uint64_t q = modulus.value();
  const std::uint64_t mask = 2 * coeff_count_ - 1;
  std::uint64_t index = 0;
  // index is g*j mod 2N, kept by adding g each step; the mask works because 2N is a power of two.
  // Since g is odd, the indices modulo N form a permutation, so each result slot is written once,
  // in scattered order. Example N = 4, g = 3: j = 2 lands at 6, giving result[2] = -operand[2].
  for (std::size_t j = 0; j < coeff_count_; j++, index = (index + galois_elt) & mask) {
    // X^j goes to X^(g*j mod 2N), which wraps to a negated X^(g*j mod N).
    std::uint64_t value = operand[j];
    if (index < coeff_count_) {
      result[index] = value;
    } else {
      // Zero stays zero rather than becoming q, so inputs below q give outputs in [0, q).
      result[index - coeff_count_] = value ? q - value : 0;
    }
  }
}

void GaloisTool::apply_galois(
  const std::uint64_t *operand, std::size_t coeff_modulus_size, std::uint32_t galois_elt, const Modulus *modulus,
  std::uint64_t *result) const
{
  for (std::size_t j = 0; j < coeff_modulus_size; j++) {
    apply_galois(operand + j * coeff_count_, galois_elt, modulus[j], result + j * coeff_count_);
  }
}

void GaloisTool::apply_galois_ntt(const std::uint64_t *operand, std::uint32_t galois_elt, std::uint64_t *result) const
{
  apply_galois_ntt(operand, 1, galois_elt, result);
}

void GaloisTool::apply_galois_ntt(
  const std::uint64_t *operand, std::size_t coeff_modulus_size, std::uint32_t galois_elt, std::uint64_t *result) const
{
  check_element(galois_elt);
  const std::uint32_t mask = static_cast<std::uint32_t>(2 * coeff_count_ - 1);
  const std::uint32_t *rev = bit_reversed_.data();
  // Slot i holds the value at psi^(2 rev(i) + 1); the automorphism moves the
  // value at psi^(g (2 rev(i) + 1)) there. The permutation is shared by all
  // primes, so it is walked once per slot.
  for (std::size_t i = 0; i < coeff_count_; i++) {
    // The exponent is odd, so exponent >> 1 is its slot before bit reversal. Example N = 4 (rev =
    // 0, 2, 1, 3), g = 3, i = 1: 3 * 5 = 15, 15 & 7 = 7, rev[3] = 3, so result[1] = operand[3].
    std::uint32_t exponent = static_cast<std::uint32_t>((std::uint64_t(galois_elt) * (2 * rev[i] + 1)) & mask);
    std::uint32_t source = rev[exponent >> 1];
    for (std::size_t j = 0; j < coeff_modulus_size; j++) {
      result[j * coeff_count_ + i] = operand[j * coeff_count_ + source];
    }
  }
}

std::uint32_t GaloisTool::get_elt_from_step(int step) const
{
  const std::uint32_t n = static_cast<std::uint32_t>(coeff_count_);
  const std::uint32_t m = 2 * n;
  if (step == 0) {
    return m - 1;
  }
  // Magnitudes are compared as 64-bit values so that INT_MIN is refused, not wrapped.
  std::int64_t magnitude = step < 0 ? -std::int64_t(step) : std::int64_t(step);
  // With N = 2 every nonzero step is refused, since N/2 is 1.
  if (magnitude >= std::int64_t(n >> 1)) {
    throw std::invalid_argument("step count too large");
  }
  // 3 has order N/2 modulo 2N, so a left rotation by -k is one by N/2 - k.
  std::uint64_t exponent = step < 0 ? (n >> 1) - std::uint64_t(magnitude) : std::uint64_t(magnitude);
  // Square-and-multiply modulo 2N by masking; factors stay below 2N, at most 2^18, so products
  // fit. Example N = 8: step 1 gives 3, while step -1 uses exponent 3 and gives 27 & 15 = 11, the
  // inverse of 3.
  std::uint64_t base = 3;
  std::uint64_t element = 1;
  while (exponent) {
    if (exponent & 1) {
      element = (element * base) & (m - 1);
    }
    base = (base * base) & (m - 1);
    exponent >>= 1;
  }
  return static_cast<std::uint32_t>(element);
}

std::vector<std::uint32_t> GaloisTool::get_elts_from_steps(const std::vector<int> &steps) const
{
  std::vector<std::uint32_t> elements;
  elements.reserve(steps.size());
  for (int step : steps) {
    elements.push_back(get_elt_from_step(step));
  }
  return elements;
}

std::vector<std::uint32_t> GaloisTool::get_elts_all() const noexcept
{
  const std::uint64_t m = 2 * coeff_count_;
  std::vector<std::uint32_t> elements;
  elements.reserve(1 + 2 * static_cast<std::size_t>(coeff_count_power_ - 1));
  elements.push_back(static_cast<std::uint32_t>(m - 1));
  // 3^-1 mod 2N: 3 * x = 1 (mod 2^k) is solved by Newton's iteration.
  std::uint64_t inverse = 3;
  for (int i = 0; i < 6; i++) {
    // Starting from 3, already the inverse modulo 8, each step doubles the correct low bits, so
    // six steps reach 2^64 under unsigned wraparound.
    inverse = inverse * (2 - 3 * inverse);
  }
  std::uint64_t positive = 3;
  std::uint64_t negative = inverse & (m - 1);
  // Pair i is 3^(2^i) and 3^(-2^i). With N = 8 the list is 15, 3, 11, 9, 9; the last pair, step
  // N/4, coincide because 3 has order N/2.
  for (int i = 0; i < coeff_count_power_ - 1; i++) {
    elements.push_back(static_cast<std::uint32_t>(positive));
    elements.push_back(static_cast<std::uint32_t>(negative));
    positive = (positive * positive) & (m - 1);
    negative = (negative * negative) & (m - 1);
  }
  return elements;
}

std::size_t GaloisTool::GetIndexFromElt(std::uint32_t galois_elt)
{
  if (!(galois_elt & 1)) {
    throw std::invalid_argument("galois_elt is not valid");
  }
  return static_cast<std::size_t>((galois_elt - 1) >> 1);
}

} // namespace util
} // namespace seal
