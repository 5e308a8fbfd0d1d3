#pragma once

#include "seal/modulus.h"
#include "seal/util/uintarithsmallmod.h"

#include <cstddef>
#include <cstdint>

namespace seal {
namespace util {

/// The instruction sets the element-wise kernels and the transforms may use,
/// weakest first. Every path gives the same words as the portable one.
enum class KernelPath : int
{
  portable = 0,
  avx2 = 1,
  avx512 = 2,     // AVX-512F with DQ
  avx512ifma = 3  // also the 52-bit multiply-add, used for primes below 2^50
};

/// The strongest path this processor runs.
KernelPath best_kernel_path() noexcept;

/// The path in use: the strongest the processor runs, lowered by the
/// environment variable VANTELIS_CKKS_KERNELS (portable, avx2, avx512 or
/// avx512ifma) when it is set at start-up. Any other non-empty value is
/// ignored with one warning on stderr naming the values it takes.
KernelPath kernel_path() noexcept;

/// Selects a path, lowered to what the processor runs; returns the path in
/// use afterwards. For tests and timing comparisons: not meant to be called
/// while kernels run on other threads.
KernelPath set_kernel_path(KernelPath wanted) noexcept;

/// The path's name as the environment variable spells it.
const char *kernel_path_name(KernelPath path) noexcept;

/// Sets `path` to the path `name` spells exactly as kernel_path_name does;
/// false, leaving `path` alone, for any other name.
bool kernel_path_from_name(const char *name, KernelPath &path) noexcept;

// Kernels on one block of `count` words modulo `modulus` (below 2^61).
// Operands are canonical unless a kernel says otherwise; outputs are
// canonical. Outputs may alias inputs.

void add_mod_kernel(
  const std::uint64_t *a, const std::uint64_t *b, std::size_t count, const Modulus &modulus, std::uint64_t *out);

void sub_mod_kernel(
  const std::uint64_t *a, const std::uint64_t *b, std::size_t count, const Modulus &modulus, std::uint64_t *out);

void negate_mod_kernel(const std::uint64_t *a, std::size_t count, const Modulus &modulus, std::uint64_t *out);

/// out = a * b.
void multiply_mod_kernel(
  const std::uint64_t *a, const std::uint64_t *b, std::size_t count, const Modulus &modulus, std::uint64_t *out);

/// out = a * b + c.
void multiply_add_mod_kernel(
  const std::uint64_t *a, const std::uint64_t *b, const std::uint64_t *c, std::size_t count, const Modulus &modulus,
  std::uint64_t *out);

/// out = a * scalar for any 64-bit words a; scalar below the modulus.
void multiply_scalar_mod_kernel(
  const std::uint64_t *a, std::size_t count, const MultiplyUIntModOperand &scalar, const Modulus &modulus,
  std::uint64_t *out);

/// The product of two size-2 ciphertexts in one pass: (a0 b0, a0 b1 + a1 b0,
/// a1 b1). All four inputs of a word are read before any output word is
/// written, so the outputs may alias the inputs word for word.
void ciphertext_product_kernel(
  const std::uint64_t *a0, const std::uint64_t *a1, const std::uint64_t *b0, const std::uint64_t *b1,
  std::size_t count, const Modulus &modulus, std::uint64_t *c0, std::uint64_t *c1, std::uint64_t *c2);

/// The last step of dividing by a dropped prime: r = (a + 4q - t) * scalar
/// with a canonical and t below 4q; out = r, or out + r when accumulate.
void sub_multiply_scalar_mod_kernel(
  const std::uint64_t *a, const std::uint64_t *t, std::size_t count, const MultiplyUIntModOperand &scalar,
  const Modulus &modulus, bool accumulate, std::uint64_t *out);

/// Key switching's two sums of products, reduced: out0[i] = sum_t x[t][i]
/// k0[t][i] and out1[i] = sum_t x[t][i] k1[t][i] for canonical words and at
/// most 63 terms.
void multiply_accumulate_pair_kernel(
  const std::uint64_t *const *x, const std::uint64_t *const *k0, const std::uint64_t *const *k1, std::size_t terms,
  std::size_t count, const Modulus &modulus, std::uint64_t *out0, std::uint64_t *out1);

/// Key switching's digit brought to another prime, centred: for words x
/// canonical modulo the odd prime p = `from`, out = x mod q when
/// x <= (p - 1) / 2 and (x - p) mod q otherwise, q being `modulus`. A digit
/// taken in (-p/2, p/2) has a mean of zero; one of [0, p) has a mean of p / 2,
/// which the keys' errors turn into noise gathered in the slots near 1 and -1.
void reduce_centred_kernel(
  const std::uint64_t *x, std::size_t count, const Modulus &from, const Modulus &modulus, std::uint64_t *out);

} // namespace util
} // namespace seal
