/*
 * Number theory helpers over 64-bit integers: modular exponentiation and a deterministic
 * Miller-Rabin test in an unnamed namespace support the public prime search, next to gcd, extended
 * gcd, coprimality, non-adjacent form and power-of-two roots of unity. get_primes walks down
 * through values congruent to 1 modulo factor and keeps those that is_prime_value accepts.
 * try_primitive_root raises small candidates to (q-1)/degree and tests each result with
 * is_primitive_root. try_minimal_primitive_root then scans the odd powers of the root it found and
 * keeps the smallest.
 */
#include "seal/util/numth.h"

#include "seal/util/common.h"
#include "seal/util/uintarithsmallmod.h"

#include <stdexcept>

namespace seal {
namespace util {
namespace {

// The product is formed in 128 bits, so two operands near 2^64 cannot wrap before the reduction.
std::uint64_t mul_mod_u64(std::uint64_t a, std::uint64_t b, std::uint64_t m) noexcept
{
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) % m);
}

std::uint64_t pow_mod_u64(std::uint64_t base, std::uint64_t exponent, std::uint64_t m) noexcept
{
  // Square-and-multiply over the exponent's bits, lowest bit first; 1 % m makes the result 0 when
  // m is 1.
  std::uint64_t result = 1 % m;
  base %= m;
  while (exponent)
  {
    if (exponent & 1)
    {
      result = mul_mod_u64(result, base, m);
    }
    base = mul_mod_u64(base, base, m);
    exponent >>= 1;
  }
  return result;
}

/// Miller-Rabin with the first twelve prime bases, which is exact below 3.3e24.
bool is_prime_value(std::uint64_t value) noexcept
{
  constexpr std::uint64_t bases[] = { 2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37 };
  if (value < 2)
  {
    return false;
  }
  // Trial division by the bases settles small and even values, so any value that reaches the
  // witness loop is odd, coprime to every base and larger than 37.
  for (std::uint64_t p : bases)
  {
    if (value % p == 0)
    {
      return value == p;
    }
  }
  // Writes value - 1 as d * 2^r with d odd; for example 97 - 1 = 3 * 2^5 gives d = 3 and r = 5.
  std::uint64_t d = value - 1;
  int r = 0;
  while ((d & 1) == 0)
  {
    d >>= 1;
    r++;
  }
  for (std::uint64_t a : bases)
  {
    std::uint64_t x = pow_mod_u64(a, d, value);
    if (x == 1 || x == value - 1)
    {
      continue;
    }
    bool composite = true;
    // Squares up to r - 1 more times; reaching value - 1 clears base a, and otherwise a proves the
    // value composite.
    for (int i = 1; i < r; i++)
    {
      x = mul_mod_u64(x, x, value);
      if (x == value - 1)
      {
        composite = false;
        break;
      }
    }
    if (composite)
    {
      return false;
    }
  }
  return true;
}

} // namespace

std::vector<int> naf(int value)
{
  std::vector<int> res;
  bool sign = value < 0;
  // Work on the magnitude in 64 bits so that INT_MIN is handled.
  std::int64_t magnitude = value < 0 ? -static_cast<std::int64_t>(value) : value;
  // At each odd step the digit 1 or -1 is chosen so the remaining magnitude becomes divisible by
  // 4, which keeps nonzero digits apart. For 7 this picks -1 at bit 0, passes through 4, 2 and 1,
  // then picks 1 at bit 3, giving {-1, 8}.
  for (int i = 0; magnitude; i++)
  {
    int zi = (magnitude & 1) ? static_cast<int>(2 - (magnitude & 3)) : 0;
    magnitude = (magnitude - zi) >> 1;
    if (zi)
    {
      // The digit is stored already scaled by 2^i, with the input's sign restored.
      res.push_back((sign ? -zi : zi) * (1 << i));
    }
  }
  return res;
}

std::uint64_t gcd(std::uint64_t x, std::uint64_t y)
{
  // Zero is rejected with an exception rather than returning the other operand.
  if (x == 0 || y == 0)
  {
    throw std::invalid_argument("x and y cannot be zero");
  }
  while (y)
  {
    std::uint64_t t = x % y;
    x = y;
    y = t;
  }
  return x;
}

std::tuple<std::uint64_t, std::int64_t, std::int64_t> xgcd(std::uint64_t x, std::uint64_t y)
{
  if (x == 0 || y == 0)
  {
    throw std::invalid_argument("x and y cannot be zero");
  }
  // Invariant: (prev_a, prev_b) express the current x and (a, b) the current y as combinations of
  // the two inputs. For 10 and 6 the loop ends with (2, -1, 2), since -1 * 10 + 2 * 6 = 2.
  std::int64_t prev_a = 1;
  std::int64_t a = 0;
  std::int64_t prev_b = 0;
  std::int64_t b = 1;
  while (y)
  {
    std::int64_t q = static_cast<std::int64_t>(x / y);
    std::uint64_t t = x % y;
    x = y;
    y = t;
    std::int64_t next_a = prev_a - q * a;
    prev_a = a;
    a = next_a;
    std::int64_t next_b = prev_b - q * b;
    prev_b = b;
    b = next_b;
  }
  return std::make_tuple(x, prev_a, prev_b);
}

bool are_coprime(std::uint64_t x, std::uint64_t y) noexcept
{
  // Unlike gcd, a zero operand gets false here instead of an exception.
  if (x == 0 || y == 0)
  {
    return false;
  }
  while (y)
  {
    std::uint64_t t = x % y;
    x = y;
    y = t;
  }
  return x == 1;
}

bool is_prime(const Modulus &modulus, SEAL_MAYBE_UNUSED std::size_t num_rounds)
{
  return is_prime_value(modulus.value());
}

std::vector<Modulus> get_primes(std::uint64_t factor, int bit_size, std::size_t count)
{
  if (count == 0)
  {
    throw std::invalid_argument("count must be positive");
  }
  if (bit_size > SEAL_USER_MOD_BIT_COUNT_MAX || bit_size < SEAL_USER_MOD_BIT_COUNT_MIN)
  {
    throw std::invalid_argument("bit_size is invalid");
  }
  if (factor == 0)
  {
    throw std::invalid_argument("factor must be positive");
  }
  std::vector<Modulus> destination;
  // top and lower_bound limit the search to values of exactly bit_size bits.
  std::uint64_t top = std::uint64_t(1) << bit_size;
  std::uint64_t lower_bound = std::uint64_t(1) << (bit_size - 1);
  if (top < factor)
  {
    throw std::logic_error("failed to find enough qualifying primes");
  }
  // top - factor + 1 is the largest value below top that is 1 mod factor. With factor 8 and
  // bit_size 5 it is 25, which fails; the next step gives 17, which is kept.
  std::uint64_t value = top - factor + 1;
  while (count > 0 && value > lower_bound)
  {
    if (is_prime_value(value))
    {
      destination.emplace_back(value);
      count--;
    }
    // Stops before the subtraction would wrap below zero.
    if (value < factor)
    {
      break;
    }
    value -= factor;
  }
  if (count > 0)
  {
    throw std::logic_error("failed to find enough qualifying primes");
  }
  return destination;
}

bool is_primitive_root(std::uint64_t root, std::uint64_t degree, const Modulus &modulus)
{
  if (modulus.bit_count() < 2)
  {
    throw std::invalid_argument("modulus");
  }
  if (root >= modulus.value())
  {
    throw std::out_of_range("operand");
  }
  if (get_power_of_two(degree) < 1)
  {
    throw std::invalid_argument("degree must be a power of two and at least two");
  }
  if (root == 0)
  {
    return false;
  }
  // With degree a power of two, root^(degree/2) == -1 means the order of root divides degree but
  // not degree/2, so the order is exactly degree; for example, mod 17, 4^2 = 16 makes 4 a
  // primitive 4th root.
  return exponentiate_uint_mod(root, degree >> 1, modulus) == modulus.value() - 1;
}

bool try_primitive_root(std::uint64_t degree, const Modulus &modulus, std::uint64_t &destination)
{
  if (modulus.bit_count() < 2)
  {
    throw std::invalid_argument("modulus");
  }
  if (get_power_of_two(degree) < 1)
  {
    throw std::invalid_argument("degree must be a power of two and at least two");
  }
  std::uint64_t size_entire_group = modulus.value() - 1;
  // A degree-th root of unity exists only when degree divides q - 1.
  if (size_entire_group % degree)
  {
    return false;
  }
  std::uint64_t size_quotient_group = size_entire_group / degree;
  // A non-residue exists among the first few candidates; half of all
  // elements qualify, so the bound is never reached for a prime modulus.
  constexpr std::uint64_t attempt_limit = 1000;
  for (std::uint64_t candidate = 2; candidate < modulus.value() && candidate < attempt_limit + 2; candidate++)
  {
    // candidate^((q-1)/degree) always has order dividing degree, so only the exact-order test
    // remains. Mod 17 with degree 4, candidate 2 gives 16, which fails, and candidate 3 gives 13,
    // which passes.
    std::uint64_t root = exponentiate_uint_mod(candidate, size_quotient_group, modulus);
    if (is_primitive_root(root, degree, modulus))
    {
      destination = root;
      return true;
    }
  }
  return false;
}

bool try_minimal_primitive_root(std::uint64_t degree, const Modulus &modulus, std::uint64_t &destination)
{
  std::uint64_t root;
  if (!try_primitive_root(degree, modulus, root))
  {
    return false;
  }
  // The odd powers of one primitive root are exactly all primitive roots.
  std::uint64_t generator_sq = multiply_uint_mod(root, root, modulus);
  std::uint64_t current = root;
  std::uint64_t minimal = root;
  // Visits root, root^3, and so on up to root^(degree-1), degree/2 values in all. Mod 17 with root
  // 13 the square is 16, the walk visits 13 and then 4, and 4 is returned.
  for (std::uint64_t i = 0; i < degree / 2; i++)
  {
    if (current < minimal)
    {
      minimal = current;
    }
    current = multiply_uint_mod(current, generator_sq, modulus);
  }
  destination = minimal;
  return true;
}

} // namespace util
} // namespace seal
