#pragma once

#include "seal/encryptionparams.h"
#include "seal/randomgen.h"

#include <cstdint>
#include <memory>

namespace seal {

class Ciphertext;
class PublicKey;
class SecretKey;
class SEALContext;

namespace util {

// Samplers over the primes of `parms`. Each reads its generator's bytes
// strictly in order, so a seeded generator gives reproducible polynomials.
// The destination holds one block of N words per prime; every sampled
// coefficient is replicated into all blocks as a canonical residue.

/// Coefficients uniform in {-1, 0, 1}, one 32-bit draw each.
void sample_poly_ternary(
  std::shared_ptr<UniformRandomGenerator> prng, const EncryptionParameters &parms, std::uint64_t *destination);

/// Centred binomial noise of standard deviation 3.2 (6 bytes per coefficient).
void sample_poly_cbd(
  std::shared_ptr<UniformRandomGenerator> prng, const EncryptionParameters &parms, std::uint64_t *destination);

/// Rounded normal noise of standard deviation 3.2 clipped at 6 sigma.
void sample_poly_normal(
  std::shared_ptr<UniformRandomGenerator> prng, const EncryptionParameters &parms, std::uint64_t *destination);

/// Values uniform modulo each prime separately (used directly as NTT form).
void sample_poly_uniform(
  std::shared_ptr<UniformRandomGenerator> prng, const EncryptionParameters &parms, std::uint64_t *destination);

/// An encryption of zero under the public key at the level parms_id (which
/// must be the key level or one for which the public key has the blocks).
void encrypt_zero_asymmetric(
  const PublicKey &public_key, const SEALContext &context, parms_id_type parms_id, bool is_ntt_form,
  Ciphertext &destination);

/// An encryption of zero under the secret key at the level parms_id. With
/// save_seed the second polynomial is replaced by the seeded marker, so that
/// saving writes only the seed for it.
void encrypt_zero_symmetric(
  const SecretKey &secret_key, const SEALContext &context, parms_id_type parms_id, bool is_ntt_form,
  bool save_seed, Ciphertext &destination);

} // namespace util
} // namespace seal
