/*
 * Modular helpers over one Modulus: an inverse from the extended gcd, powers by
 * square-and-multiply, reduction of multi-word values, and a dot product reduced at every step.
 */
#include "seal/util/uintarithsmallmod.h"

#include "seal/util/numth.h"

namespace seal {
namespace util {

bool try_invert_uint_mod(std::uint64_t operand, const Modulus &modulus, std::uint64_t &result) noexcept
{
  if (operand == 0 || modulus.value() < 2)
  {
    return false;
  }
  std::uint64_t value = operand % modulus.value();
  if (value == 0)
  {
    return false;
  }
  // value and the modulus are non-zero, so xgcd does not throw.
  const auto [gcd, coefficient, coefficient_of_modulus] = xgcd(value, modulus.value());
  static_cast<void>(coefficient_of_modulus);
  if (gcd != 1)
  {
    return false;
  }
  // A negative coefficient is mapped into range. Example: value 3 mod 7 gives coefficient -2, so
  // the result is 7 - 2 = 5, and 3 * 5 = 15 ≡ 1.
  result = coefficient < 0 ? modulus.value() - static_cast<std::uint64_t>(-coefficient) % modulus.value()
                           : static_cast<std::uint64_t>(coefficient) % modulus.value();
  // When -coefficient is a multiple of the modulus, the line above yields the modulus itself,
  // which is canonicalised to 0.
  if (result == modulus.value())
  {
    result = 0;
  }
  return true;
}

std::uint64_t exponentiate_uint_mod(std::uint64_t operand, std::uint64_t exponent, const Modulus &modulus) noexcept
{
  if (exponent == 0)
  {
    // Any x^0 is 1, except modulo 1, where every residue is 0.
    return modulus.value() == 1 ? 0 : 1;
  }
  std::uint64_t base = barrett_reduce_64(operand, modulus);
  std::uint64_t result = 1;
  while (true)
  {
    if (exponent & 1)
    {
      // Bits are read from the lowest up. For exponent 5 (binary 101), result takes base, then
      // base^4, giving base^5.
      result = multiply_uint_mod(result, base, modulus);
    }
    exponent >>= 1;
    if (!exponent)
    {
      break;
    }
    // The base is squared only while bits remain, so the last iteration saves one multiplication.
    base = multiply_uint_mod(base, base, modulus);
  }
  return result;
}

std::uint64_t modulo_uint(const std::uint64_t *value, std::size_t value_uint64_count, const Modulus &modulus)
{
  if (value_uint64_count == 0)
  {
    return 0;
  }
  if (modulus.is_zero())
  {
    throw std::invalid_argument("modulus");
  }
  // Horner over the words: r = (r * 2^64 + word) mod q, high word first.
  std::uint64_t result = barrett_reduce_64(value[value_uint64_count - 1], modulus);
  for (std::size_t i = value_uint64_count - 1; i-- > 0;)
  {
    // result is below q, so result * 2^64 + value[i] fits in the two words passed here.
    std::uint64_t words[2]{ value[i], result };
    result = barrett_reduce_128(words, modulus);
  }
  return result;
}

std::uint64_t dot_product_mod(
    const std::uint64_t *operand1, const std::uint64_t *operand2, std::size_t count, const Modulus &modulus)
{
  std::uint64_t result = 0;
  for (std::size_t i = 0; i < count; i++)
  {
    // Each step reduces the running sum, so it never leaves [0, q). A count of 0 returns 0.
    result = multiply_add_uint_mod(operand1[i], operand2[i], result, modulus);
  }
  return result;
}

} // namespace util
} // namespace seal
