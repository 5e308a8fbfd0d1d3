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

/// The bits set in a value of at most 32 bits, by arithmetic alone (no table
/// and no branch): neither the time taken nor the memory touched depends on
/// the value, which is secret noise.
SEAL_NODISCARD inline int count_set_bits(std::uint32_t value) noexcept
{
  value = value - ((value >> 1) & 0x55555555u);
  value = (value & 0x33333333u) + ((value >> 2) & 0x33333333u);
  value = (value + (value >> 4)) & 0x0F0F0F0Fu;
  return static_cast<int>((value * 0x01010101u) >> 24);
}

/// One centred binomial value from 6 bytes of the stream: the bits set in
/// bytes 0, 1 and the low 5 bits of byte 2, less those of bytes 3, 4 and the
/// low 5 bits of byte 5 (two sums of 21 fair bits).
SEAL_NODISCARD inline int cbd_value(const unsigned char *bytes) noexcept
{
  const std::uint32_t positive = bytes[0] | (std::uint32_t(bytes[1]) << 8) | (std::uint32_t(bytes[2] & 0x1F) << 16);
  const std::uint32_t negative = bytes[3] | (std::uint32_t(bytes[4]) << 8) | (std::uint32_t(bytes[5] & 0x1F) << 16);
  return count_set_bits(positive) - count_set_bits(negative);
}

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
