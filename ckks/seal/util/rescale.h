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
/// in NTT form and canonical. The last block is used as scratch.
void divide_and_round_q_last_ntt_inplace(
  std::uint64_t *operand, std::size_t coeff_modulus_size, const Modulus *modulus, const NTTTables *ntt_tables);

} // namespace util
} // namespace seal
