#pragma once

// Shared set-up of the engine's key, encryption and evaluator tests.

#include "Sha256.h"

#include "seal/context.h"
#include "seal/encryptionparams.h"
#include "seal/modulus.h"
#include "seal/randomgen.h"
#include "seal/serialization.h"
#include "seal/util/ntt.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace ckks_test {

/// Complex values with both parts uniform in [-1, 1], the same for a seed.
inline std::vector<std::complex<double>> randomValues(std::size_t count, unsigned seed)
{
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<std::complex<double>> values(count);
  for (auto &v : values)
  {
    v = { dist(engine), dist(engine) };
  }
  return values;
}

inline const seal::prng_seed_type &katSeed()
{
  static const seal::prng_seed_type seed{ { 1, 2, 3, 4, 5, 6, 7, 8 } };
  return seed;
}

/// CKKS parameters; seeded ones reproduce the known answers.
inline seal::EncryptionParameters makeParms(
  std::size_t n, const std::vector<int> &bitSizes, bool seeded)
{
  seal::EncryptionParameters parms(seal::scheme_type::ckks);
  parms.set_poly_modulus_degree(n);
  parms.set_coeff_modulus(seal::CoeffModulus::Create(n, bitSizes));
  if (seeded) {
    parms.set_random_generator(std::make_shared<seal::Blake2xbPRNGFactory>(katSeed()));
  }
  return parms;
}

/// N = 8192 with primes {60, 40, 40, 60}: the known-answer parameters.
inline seal::SEALContext makeKatContext(bool seeded = true)
{
  return seal::SEALContext(makeParms(8192, { 60, 40, 40, 60 }, seeded));
}

/// The largest slot-wise distance between decoded and expected values; a
/// result with fewer slots than expected is infinitely far off.
inline double maxError(
  const std::vector<std::complex<double>> &actual, const std::vector<std::complex<double>> &expected)
{
  if (actual.size() < expected.size()) {
    return std::numeric_limits<double>::infinity();
  }
  double error = 0;
  for (std::size_t i = 0; i < expected.size(); i++) {
    error = std::max(error, std::abs(actual[i] - expected[i]));
  }
  return error;
}

/// The bytes an object saves without compression.
template <class T>
std::string savedBytes(const T &object)
{
  std::stringstream stream;
  object.save(stream, seal::compr_mode_type::none);
  return stream.str();
}

template <class T>
std::string savedSha(const T &object)
{
  return Sha256::hex(savedBytes(object));
}

/// Block 0 of an NTT-form polynomial back in coefficient form, as signed values.
inline std::vector<std::int64_t> signedCoefficients(
  const std::uint64_t *block, const seal::util::NTTTables &tables)
{
  std::size_t n = tables.coeff_count();
  std::vector<std::uint64_t> copy(block, block + n);
  seal::util::inverse_ntt_negacyclic_harvey(copy.data(), tables);
  std::uint64_t q = tables.modulus().value();
  std::vector<std::int64_t> result(n);
  for (std::size_t i = 0; i < n; i++) {
    result[i] = copy[i] > q / 2 ? -static_cast<std::int64_t>(q - copy[i]) : static_cast<std::int64_t>(copy[i]);
  }
  return result;
}

} // namespace ckks_test
