#pragma once

// What the transforms share with their vector kernels. The vector translation
// units are compiled for their instruction sets, so this header holds only
// plain data and declarations (see elementwise_impl.h for why).

#include <cstddef>
#include <cstdint>

namespace seal {
namespace util {
namespace ntt_kernels {

/// A root with its Shoup quotient; laid out as MultiplyUIntModOperand.
struct Root
{
  std::uint64_t operand;
  std::uint64_t quotient;
};

/// Transforms of n >= 16 words modulo q in place, with the tables' roots
/// (forward: psi^i at rev(i); inverse: psi^-i at rev(i - 1) + 1).
struct Transforms
{
  void (*forward)(std::uint64_t *operand, std::size_t n, std::uint64_t q, const Root *roots, bool canonical);
  void (*inverse)(
    std::uint64_t *operand, std::size_t n, std::uint64_t q, const Root *roots, Root scale, Root root_scale,
    bool canonical);
};

// Null where the compiler cannot build the instruction set.
const Transforms *avx512_transforms() noexcept;
/// The same arithmetic for transforms with canonical outputs only: cheaper
/// products whose intermediate words differ from the portable code's.
const Transforms *avx512_canonical_transforms() noexcept;
/// For primes of at most 50 bits only.
const Transforms *avx512ifma_transforms() noexcept;
/// The same for transforms with canonical outputs, taking roots whose
/// quotients are floor(w 2^52 / q): fewer multiplications per butterfly, and
/// intermediate words that differ from the other paths' (the canonical
/// outputs do not).
const Transforms *avx512ifma52_transforms() noexcept;

} // namespace ntt_kernels
} // namespace util
} // namespace seal
