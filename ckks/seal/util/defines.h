#pragma once

#include <cstddef>
#include <cstdint>

// Bounds of the parameter space the engine accepts.
#define SEAL_POLY_MOD_DEGREE_MAX 131072
#define SEAL_POLY_MOD_DEGREE_MIN 2
#define SEAL_COEFF_MOD_COUNT_MAX 64
#define SEAL_COEFF_MOD_COUNT_MIN 1
#define SEAL_USER_MOD_BIT_COUNT_MAX 60
#define SEAL_USER_MOD_BIT_COUNT_MIN 2
#define SEAL_MOD_BIT_COUNT_MAX 61
#define SEAL_MOD_BIT_COUNT_MIN 2
#define SEAL_INTERNAL_MOD_BIT_COUNT 61
#define SEAL_PLAIN_MOD_BIT_COUNT_MAX SEAL_USER_MOD_BIT_COUNT_MAX
#define SEAL_PLAIN_MOD_BIT_COUNT_MIN SEAL_USER_MOD_BIT_COUNT_MIN
#define SEAL_CIPHERTEXT_SIZE_MIN 2
#define SEAL_CIPHERTEXT_SIZE_MAX 16

// How many products of two 61-bit residues fit in a 128-bit accumulator
// before it must be reduced.
#define SEAL_MULTIPLY_ACCUMULATE_MOD_MAX (1 << (128 - (SEAL_MOD_BIT_COUNT_MAX << 1)))

// Both compression back ends are always built in.
#define SEAL_USE_ZLIB
#define SEAL_USE_ZSTD

#define SEAL_NODISCARD [[nodiscard]]
#define SEAL_MAYBE_UNUSED [[maybe_unused]]
#define SEAL_BYTE(x) static_cast<seal::seal_byte>(x)

namespace seal {

using seal_byte = std::byte;

} // namespace seal
