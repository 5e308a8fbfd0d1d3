#include "seal/util/rescale.h"
#include "seal/memorymanager.h"
#include "seal/util/uintarithsmallmod.h"

#include <stdexcept>
#include <vector>

namespace seal {
namespace util {

void divide_and_round_q_last_ntt_inplace(
  std::uint64_t *operand, std::size_t coeff_modulus_size, const Modulus *modulus, const NTTTables *ntt_tables)
{
  if (coeff_modulus_size < 2) {
    throw std::invalid_argument("nothing to divide by");
  }
  const std::size_t n = ntt_tables[0].coeff_count();
  const std::size_t last_index = coeff_modulus_size - 1;
  const Modulus &last_modulus = modulus[last_index];
  const std::uint64_t q_last = last_modulus.value();
  const std::uint64_t half = q_last >> 1;
  std::uint64_t *last = operand + last_index * n;

  // Adding half before the division turns the floor into a rounding; the
  // same half is taken off again modulo every other prime.
  inverse_ntt_negacyclic_harvey(last, ntt_tables[last_index]);
  for (std::size_t k = 0; k < n; k++) {
    std::uint64_t sum = last[k] + half;
    last[k] = sum >= q_last ? sum - q_last : sum;
  }

  std::vector<std::uint64_t> temp(n);
  for (std::size_t i = 0; i < last_index; i++) {
    const Modulus &qi = modulus[i];
    const std::uint64_t q = qi.value();
    std::uint64_t inverse = 0;
    if (!try_invert_uint_mod(barrett_reduce_64(q_last, qi), qi, inverse)) {
      throw std::logic_error("primes are not coprime");
    }
    MultiplyUIntModOperand inv_q_last;
    inv_q_last.set(inverse, qi);
    const std::uint64_t half_mod = barrett_reduce_64(half, qi);
    if (q_last < q) {
      for (std::size_t k = 0; k < n; k++) {
        // last[k] < q_last < q: no reduction needed.
        temp[k] = last[k] + q - half_mod;
      }
    } else {
      for (std::size_t k = 0; k < n; k++) {
        temp[k] = barrett_reduce_64(last[k], qi) + q - half_mod;
      }
    }
    // temp < 2q here, well inside the lazy transform's 4q input bound.
    ntt_negacyclic_harvey_lazy(temp.data(), ntt_tables[i]);
    std::uint64_t *block = operand + i * n;
    const std::uint64_t four_q = q << 2;
    for (std::size_t k = 0; k < n; k++) {
      // block < q and temp < 4q, so block + 4q - temp is positive and below 5q < 2^64.
      block[k] = multiply_uint_mod(block[k] + four_q - temp[k], inv_q_last, qi);
    }
  }
}

} // namespace util
} // namespace seal
