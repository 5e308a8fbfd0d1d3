#include "seal/util/rescale.h"
#include "seal/util/elementwise.h"
#include "seal/util/polyarithsmallmod.h"
#include "seal/util/scratch.h"
#include "seal/util/uintarithsmallmod.h"

#include <algorithm>
#include <stdexcept>

namespace seal {
namespace util {

void divide_and_round_q_last_ntt_inplace(
  std::uint64_t *operand, std::size_t coeff_modulus_size, const Modulus *modulus, const NTTTables *ntt_tables)
{
  if (coeff_modulus_size < 2) {
    throw std::invalid_argument("nothing to divide by");
  }
  const std::size_t last_index = coeff_modulus_size - 1;
  const std::size_t n = ntt_tables[0].coeff_count();
  divide_and_round_by_last_ntt(
    operand, operand + last_index * n, last_index, modulus, ntt_tables, modulus[last_index], ntt_tables[last_index],
    operand, false);
}

void divide_and_round_by_last_ntt(
  const std::uint64_t *input, const std::uint64_t *last, std::size_t count, const Modulus *modulus,
  const NTTTables *ntt_tables, const Modulus &last_modulus, const NTTTables &last_tables, std::uint64_t *output,
  bool accumulate)
{
  const std::size_t n = last_tables.coeff_count();
  const std::uint64_t q_last = last_modulus.value();
  const std::uint64_t half = q_last >> 1;

  // Adding half before the division turns the floor into a rounding; the
  // same half is taken off again modulo every other prime.
  ScratchWords last_coeff(n);
  std::uint64_t *rounded = last_coeff.get();
  std::copy_n(last, n, rounded);
  inverse_ntt_negacyclic_harvey(rounded, last_tables);
  for (std::size_t k = 0; k < n; k++) {
    std::uint64_t sum = rounded[k] + half;
    rounded[k] = sum >= q_last ? sum - q_last : sum;
  }

  ScratchWords scratch(n);
  std::uint64_t *temp = scratch.get();
  for (std::size_t i = 0; i < count; i++) {
    const Modulus &qi = modulus[i];
    const std::uint64_t q = qi.value();
    std::uint64_t inverse = 0;
    if (!try_invert_uint_mod(barrett_reduce_64(q_last, qi), qi, inverse)) {
      throw std::logic_error("primes are not coprime");
    }
    MultiplyUIntModOperand inv_q_last;
    inv_q_last.set(inverse, qi);
    const std::uint64_t half_mod = barrett_reduce_64(half, qi);
    // Every coefficient loses the half again: temp = rounded + q - half,
    // reduced modulo q when rounded may exceed q. Only its residue reaches
    // the output (the last step reduces fully), so the vector kernel's
    // canonical words serve as well as any.
    const std::uint64_t offset = q - half_mod;
    for (std::size_t k = 0; k < n; k++) {
      temp[k] = rounded[k] + offset;
    }
    if (q_last >= q) {
      modulo_poly_coeffs(temp, n, qi, temp);
    }
    // Below 2q in, canonical out: the canonical transform is the cheaper one
    // where the 52-bit multiply-add runs, and the step below takes any word
    // below 4q.
    ntt_negacyclic_harvey(temp, ntt_tables[i]);
    // (in - temp) / q_last, with in + 4q - temp positive and below 5q.
    sub_multiply_scalar_mod_kernel(input + i * n, temp, n, inv_q_last, qi, accumulate, output + i * n);
  }
}

} // namespace util
} // namespace seal
