#pragma once

// What the element-wise dispatcher shares with the vector kernels. The vector
// translation units are compiled for their instruction set, so this header
// holds only plain data and declarations: an inline function defined here
// could be emitted with vector instructions and then picked by the linker for
// code that runs on any processor.

#include <cstddef>
#include <cstdint>

namespace seal {
namespace util {
namespace kernels {

/// A modulus q of `bits` bits with the Barrett constant floor(2^(bits + 63) / q).
struct ModulusConstants
{
  std::uint64_t q;
  std::uint64_t barrett;
  int bits;
  /// floor(2^(bits + 51) / q), below 2^52: the 52-bit multiply-add kernels'
  /// Barrett constant (set for moduli of at most 50 bits on that path only).
  std::uint64_t barrett52;
  /// 2^52 mod q, set with barrett52.
  std::uint64_t two52;
};

/// One instruction set's kernels. They handle whole vectors only: count is a
/// multiple of `lanes`, the dispatcher does the rest with portable code.
struct Table
{
  std::size_t lanes;
  void (*add)(const std::uint64_t *, const std::uint64_t *, std::size_t, const ModulusConstants &, std::uint64_t *);
  void (*sub)(const std::uint64_t *, const std::uint64_t *, std::size_t, const ModulusConstants &, std::uint64_t *);
  void (*negate)(const std::uint64_t *, std::size_t, const ModulusConstants &, std::uint64_t *);
  void (*multiply)(
    const std::uint64_t *, const std::uint64_t *, std::size_t, const ModulusConstants &, std::uint64_t *);
  void (*multiply_add)(
    const std::uint64_t *, const std::uint64_t *, const std::uint64_t *, std::size_t, const ModulusConstants &,
    std::uint64_t *);
  void (*multiply_scalar)(
    const std::uint64_t *, std::size_t, std::uint64_t, std::uint64_t, const ModulusConstants &, std::uint64_t *);
  void (*ciphertext_product)(
    const std::uint64_t *, const std::uint64_t *, const std::uint64_t *, const std::uint64_t *, std::size_t,
    const ModulusConstants &, std::uint64_t *, std::uint64_t *, std::uint64_t *);
  void (*sub_multiply_scalar)(
    const std::uint64_t *, const std::uint64_t *, std::size_t, std::uint64_t, std::uint64_t,
    const ModulusConstants &, bool, std::uint64_t *);
  /// Key switching's sums out0[i] = sum_t x[t][i] k0[t][i] and
  /// out1[i] = sum_t x[t][i] k1[t][i], reduced, for words below 2^50 and a
  /// modulus of 12 to 50 bits, at most 63 terms. Null where not offered.
  void (*multiply_accumulate_pair)(
    const std::uint64_t *const *x, const std::uint64_t *const *k0, const std::uint64_t *const *k1,
    std::size_t terms, std::size_t n, const ModulusConstants &, std::uint64_t *out0, std::uint64_t *out1);
  /// out = a * b for a modulus of 53 to 61 bits, with the 64-bit Barrett
  /// constant `barrett`. Null where not offered.
  void (*multiply_wide)(
    const std::uint64_t *, const std::uint64_t *, std::size_t, const ModulusConstants &, std::uint64_t *);
  /// ciphertext_product for the same moduli. Null where not offered.
  void (*ciphertext_product_wide)(
    const std::uint64_t *, const std::uint64_t *, const std::uint64_t *, const std::uint64_t *, std::size_t,
    const ModulusConstants &, std::uint64_t *, std::uint64_t *, std::uint64_t *);
  /// out = x + (x > half ? shift : 0), then reduced modulo q by the quotient
  /// estimate ratio = floor(2^64 / q) when ratio is not zero; words below
  /// 2^63 before the reduction.
  void (*reduce_centred)(
    const std::uint64_t *x, std::size_t n, std::uint64_t half, std::uint64_t shift, std::uint64_t ratio,
    const ModulusConstants &, std::uint64_t *out);
};

// Null where the compiler cannot build the instruction set.
const Table *avx2_table() noexcept;
const Table *avx512_table() noexcept;
/// The 52-bit multiply-add kernels, for moduli of at most 50 bits; the
/// others fall back to avx512_table().
const Table *avx512ifma_table() noexcept;

} // namespace kernels
} // namespace util
} // namespace seal
