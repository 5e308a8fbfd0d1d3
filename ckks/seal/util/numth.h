#pragma once

#include "seal/modulus.h"
#include "seal/util/defines.h"

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

namespace seal {
namespace util {

/// Non-adjacent form of value: signed powers of two, least significant first.
SEAL_NODISCARD std::vector<int> naf(int value);

SEAL_NODISCARD std::uint64_t gcd(std::uint64_t x, std::uint64_t y);

/// (gcd, a, b) with a * x + b * y = gcd.
SEAL_NODISCARD std::tuple<std::uint64_t, std::int64_t, std::int64_t> xgcd(std::uint64_t x, std::uint64_t y);

SEAL_NODISCARD bool are_coprime(std::uint64_t x, std::uint64_t y) noexcept;

/// Deterministic primality test, exact for every 64-bit value. num_rounds is
/// accepted for interface compatibility; the bases used do not depend on it.
SEAL_NODISCARD bool is_prime(const Modulus &modulus, std::size_t num_rounds = 40);

/// The count largest primes p < 2^bit_size with p = 1 mod factor and
/// p > 2^(bit_size - 1), in descending order. std::logic_error
/// "failed to find enough qualifying primes" when there are fewer.
SEAL_NODISCARD std::vector<Modulus> get_primes(std::uint64_t factor, int bit_size, std::size_t count);

SEAL_NODISCARD inline Modulus get_prime(std::uint64_t factor, int bit_size)
{
  return get_primes(factor, bit_size, 1)[0];
}

/// True when root is a primitive degree-th root of unity (degree a power of two).
SEAL_NODISCARD bool is_primitive_root(std::uint64_t root, std::uint64_t degree, const Modulus &modulus);

/// Some primitive degree-th root of unity (degree a power of two).
bool try_primitive_root(std::uint64_t degree, const Modulus &modulus, std::uint64_t &destination);

/// The smallest primitive degree-th root of unity (degree a power of two).
bool try_minimal_primitive_root(std::uint64_t degree, const Modulus &modulus, std::uint64_t &destination);

} // namespace util
} // namespace seal
