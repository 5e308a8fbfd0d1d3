#pragma once

#include "seal/modulus.h"
#include "seal/util/ntt.h"

#include <cstddef>
#include <cstdint>

namespace seal {
namespace util {

/// Divides an RNS polynomial in NTT form by its last prime with rounding:
/// operand holds coeff_modulus_size blocks (q_0 .. q_L); on return its first
/// coeff_modulus_size - 1 blocks hold round(x / q_L) modulo q_0 .. q_{L-1},
/// in NTT form and canonical. The last block is left unchanged.
void divide_and_round_q_last_ntt_inplace(
  std::uint64_t *operand, std::size_t coeff_modulus_size, const Modulus *modulus, const NTTTables *ntt_tables);

/// The same rounding division with the pieces apart: input holds count blocks
/// (canonical, NTT form, modulo modulus[0 .. count)), last the block modulo
/// last_modulus. The count result blocks go to output, which may be input;
/// with accumulate they are added to what output holds instead.
void divide_and_round_by_last_ntt(
  const std::uint64_t *input, const std::uint64_t *last, std::size_t count, const Modulus *modulus,
  const NTTTables *ntt_tables, const Modulus &last_modulus, const NTTTables &last_tables, std::uint64_t *output,
  bool accumulate);

} // namespace util
} // namespace seal
