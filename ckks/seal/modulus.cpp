/*
 * Modulus keeps a value of at most 61 bits together with its Barrett constants, bit count and
 * primality flag. All of these are refreshed together by set_value, so only the value is
 * serialized and the rest is rebuilt on load. CoeffModulus::Create asks get_primes for primes
 * congruent to 1 mod 2N, grouped by bit size, and hands them out so that repeated sizes get
 * distinct primes.
 */
#include "seal/modulus.h"

#include "seal/util/common.h"
#include "seal/util/numth.h"
#include "seal/util/uintarithsmallmod.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace seal {

void Modulus::set_value(std::uint64_t value)
{
  if (value == 0)
  {
    // Zero is the unset modulus: its constants are cleared, it is not prime, and reduce refuses
    // it.
    bit_count_ = 0;
    uint64_count_ = 1;
    value_ = 0;
    const_ratio_ = { { 0, 0, 0 } };
    is_prime_ = false;
    return;
  }
  if ((value >> SEAL_MOD_BIT_COUNT_MAX) != 0 || value == 1)
  {
    throw std::invalid_argument("value can be at most 61-bit and cannot be 1");
  }
  value_ = value;
  bit_count_ = util::get_significant_bit_count(value);
  uint64_count_ = 1;

  // 2^128 = quotient * value + remainder, from (2^128 - 1) which fits in 128 bits.
  unsigned __int128 all_ones = ~static_cast<unsigned __int128>(0);
  // Example: for value = 3, 2^128 - 1 is divisible by 3, so the remainder becomes 0 + 1 = 1 and
  // the quotient is (2^128 - 1) / 3, which equals floor(2^128 / 3).
  unsigned __int128 quotient = all_ones / value;
  std::uint64_t remainder = static_cast<std::uint64_t>(all_ones % value) + 1;
  // When value divides 2^128 the remainder equals value and must wrap. For value = 2, (2^128 - 1)
  // % 2 + 1 = 2, so the result becomes quotient 2^127 and remainder 0.
  if (remainder == value)
  {
    quotient++;
    remainder = 0;
  }
  const_ratio_[0] = static_cast<std::uint64_t>(quotient);
  const_ratio_[1] = static_cast<std::uint64_t>(quotient >> 64);
  const_ratio_[2] = remainder;
  // Runs last because it takes *this, so value_ and the constants must already be set.
  is_prime_ = util::is_prime(*this);
}

std::uint64_t Modulus::reduce(std::uint64_t value) const
{
  if (value_ == 0)
  {
    throw std::logic_error("cannot reduce modulo a zero modulus");
  }
  // Barrett reduction reads const_ratio_, so it is correct only while the constants match value_.
  return util::barrett_reduce_64(value, *this);
}

std::streamoff Modulus::save_size(compr_mode_type compr_mode) const
{
  std::size_t members_size = Serialization::ComprSizeEstimate(sizeof(value_), compr_mode);
  return static_cast<std::streamoff>(sizeof(Serialization::SEALHeader) + members_size);
}

std::streamoff Modulus::save(std::ostream &stream, compr_mode_type compr_mode) const
{
  return Serialization::Save(
      [this](std::ostream &out) { save_members(out); }, save_size(compr_mode_type::none), stream, compr_mode);
}

std::streamoff Modulus::save(seal_byte *out, std::size_t size, compr_mode_type compr_mode) const
{
  return Serialization::Save(
      [this](std::ostream &stream) { save_members(stream); }, save_size(compr_mode_type::none), out, size,
      compr_mode);
}

std::streamoff Modulus::load(std::istream &stream)
{
  // Loading into a local and then copying means a failed read, or a value set_value rejects,
  // leaves *this unchanged. The limit allows a body of exactly one word.
  Modulus loaded;
  auto in_size = Serialization::Load(
      [&loaded](std::istream &in, SEALVersion version) { loaded.load_members(in, version); }, stream, false,
      sizeof(std::uint64_t));
  *this = loaded;
  return in_size;
}

std::streamoff Modulus::load(const seal_byte *in, std::size_t size)
{
  Modulus loaded;
  auto in_size = Serialization::Load(
      [&loaded](std::istream &stream, SEALVersion version) { loaded.load_members(stream, version); }, in, size,
      false, sizeof(std::uint64_t));
  *this = loaded;
  return in_size;
}

void Modulus::save_members(std::ostream &stream) const
{
  stream.write(reinterpret_cast<const char *>(&value_), sizeof(value_));
}

void Modulus::load_members(std::istream &stream, SEAL_MAYBE_UNUSED SEALVersion version)
{
  std::uint64_t value;
  stream.read(reinterpret_cast<char *>(&value), sizeof(value));
  // set_value revalidates the stored value, so a file holding 1 or a 62-bit value throws, and it
  // recomputes every derived field.
  set_value(value);
}

std::vector<Modulus> CoeffModulus::Create(std::size_t poly_modulus_degree, std::vector<int> bit_sizes)
{
  // N must be a power of two between SEAL_POLY_MOD_DEGREE_MIN and SEAL_POLY_MOD_DEGREE_MAX;
  // get_power_of_two is negative for anything else.
  if (poly_modulus_degree > SEAL_POLY_MOD_DEGREE_MAX || poly_modulus_degree < SEAL_POLY_MOD_DEGREE_MIN ||
      util::get_power_of_two(static_cast<std::uint64_t>(poly_modulus_degree)) < 0)
  {
    throw std::invalid_argument("poly_modulus_degree is invalid");
  }
  if (bit_sizes.size() > SEAL_COEFF_MOD_COUNT_MAX)
  {
    throw std::invalid_argument("bit_sizes is invalid");
  }
  if (!bit_sizes.empty() &&
      (*std::max_element(bit_sizes.cbegin(), bit_sizes.cend()) > SEAL_USER_MOD_BIT_COUNT_MAX ||
       *std::min_element(bit_sizes.cbegin(), bit_sizes.cend()) < SEAL_USER_MOD_BIT_COUNT_MIN))
  {
    throw std::invalid_argument("bit_sizes is invalid");
  }

  // Counts how many primes each size needs: {40, 60, 40} needs two 40-bit primes and one 60-bit
  // prime, so get_primes runs once per distinct size.
  std::map<int, std::size_t> count_table;
  for (int size : bit_sizes)
  {
    count_table[size]++;
  }
  // Each size's primes come descending; positions take the smallest unused.
  std::map<int, std::vector<Modulus>> prime_table;
  std::uint64_t factor = util::mul_safe(std::uint64_t(2), static_cast<std::uint64_t>(poly_modulus_degree));
  for (const auto &entry : count_table)
  {
    prime_table[entry.first] = util::get_primes(factor, entry.first, entry.second);
  }
  std::vector<Modulus> result;
  for (int size : bit_sizes)
  {
    // Example for {40, 60, 40}: with 40-bit primes p1 > p2, position 0 takes p2 from the back and
    // position 2 takes p1.
    result.push_back(prime_table[size].back());
    prime_table[size].pop_back();
  }
  return result;
}

} // namespace seal
