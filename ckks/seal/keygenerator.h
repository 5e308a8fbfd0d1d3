#pragma once

#include "seal/context.h"
#include "seal/galoiskeys.h"
#include "seal/memorymanager.h"
#include "seal/publickey.h"
#include "seal/relinkeys.h"
#include "seal/secretkey.h"
#include "seal/serializable.h"
#include "seal/util/defines.h"
#include "seal/util/galois.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace seal {

/// Makes a secret key (or adopts one) and the keys derived from it. All
/// randomness comes from the parameters' random-generator factory, one fresh
/// generator per sampling job, so a seeded factory reproduces every key.
class KeyGenerator
{
public:
  /// Draws a new secret key.
  explicit KeyGenerator(const SEALContext &context);

  /// Adopts an existing secret key; std::invalid_argument when it does not
  /// belong to the context.
  KeyGenerator(const SEALContext &context, const SecretKey &secret_key);

  SEAL_NODISCARD const SecretKey &secret_key() const;

  void create_public_key(PublicKey &destination) const;

  /// The public key in its seeded form, for saving.
  SEAL_NODISCARD Serializable<PublicKey> create_public_key() const;

  void create_relin_keys(RelinKeys &destination);

  SEAL_NODISCARD Serializable<RelinKeys> create_relin_keys();

  /// Keys for the given Galois elements (odd, below 2N), in order, skipping repeats.
  void create_galois_keys(const std::vector<std::uint32_t> &galois_elts, GaloisKeys &destination);

  SEAL_NODISCARD Serializable<GaloisKeys> create_galois_keys(const std::vector<std::uint32_t> &galois_elts);

  /// Keys for rotations by the given steps (0 meaning conjugation).
  void create_galois_keys(const std::vector<int> &steps, GaloisKeys &destination);

  SEAL_NODISCARD Serializable<GaloisKeys> create_galois_keys(const std::vector<int> &steps);

  /// Keys for conjugation and rotations by every signed power of two.
  void create_galois_keys(GaloisKeys &destination);

  SEAL_NODISCARD Serializable<GaloisKeys> create_galois_keys();

  KeyGenerator(const KeyGenerator &copy) = delete;

  KeyGenerator &operator=(const KeyGenerator &assign) = delete;

  KeyGenerator(KeyGenerator &&source) = delete;

  KeyGenerator &operator=(KeyGenerator &&assign) = delete;

private:
  void check_context();

  void generate_sk();

  PublicKey generate_pk(bool save_seed) const;

  RelinKeys create_relin_keys(std::size_t count, bool save_seed);

  GaloisKeys create_galois_keys(const std::vector<std::uint32_t> &galois_elts, bool save_seed);

  /// One key per prime of the first data level, switching from new_key (NTT
  /// form over the key level) to the secret key.
  void generate_one_kswitch_key(
    const std::uint64_t *new_key, std::vector<PublicKey> &destination, bool save_seed) const;

  const util::GaloisTool &galois_tool() const;

  SEALContext context_;

  SecretKey secret_key_;

  std::shared_ptr<const util::GaloisTool> own_galois_tool_;
};

} // namespace seal
