/*
 * Declares the encryptor. It is built from a context and a public key, a secret key, or both, and
 * the setters replace either key later. Each public encryption comes in two forms: one writes into
 * a caller's ciphertext, and the other returns a Serializable<Ciphertext>. The zero encryptions
 * also have overloads that take a parms_id_type. The private helpers carry an is_asymmetric flag
 * and a save_seed flag, and check_keys takes the same is_asymmetric choice.
 */
#pragma once

#include "seal/ciphertext.h"
#include "seal/context.h"
#include "seal/memorymanager.h"
#include "seal/plaintext.h"
#include "seal/publickey.h"
#include "seal/secretkey.h"
#include "seal/serializable.h"
#include "seal/util/defines.h"

namespace seal {

/// Encrypts plaintexts with the public key (at the plaintext's level, via
/// the level above and a rounding division) or with the secret key. Every
/// encryption draws its own generator, so one encryptor serves many threads.
class Encryptor
{
public:
  Encryptor(const SEALContext &context, const PublicKey &public_key);

  Encryptor(const SEALContext &context, const SecretKey &secret_key);

  Encryptor(const SEALContext &context, const PublicKey &public_key, const SecretKey &secret_key);

  void set_public_key(const PublicKey &public_key);

  void set_secret_key(const SecretKey &secret_key);

  // Every public encryption method defaults its pool to MemoryManager::GetPool(), so callers may
  // omit it.
  void encrypt(
    const Plaintext &plain, Ciphertext &destination, MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  SEAL_NODISCARD Serializable<Ciphertext> encrypt(
    const Plaintext &plain, MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  void encrypt_zero(Ciphertext &destination, MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  void encrypt_zero(
    parms_id_type parms_id, Ciphertext &destination, MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  SEAL_NODISCARD Serializable<Ciphertext> encrypt_zero(MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  SEAL_NODISCARD Serializable<Ciphertext> encrypt_zero(
    parms_id_type parms_id, MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  void encrypt_symmetric(
    const Plaintext &plain, Ciphertext &destination, MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  /// The seeded form: saving writes the seed instead of the second polynomial.
  SEAL_NODISCARD Serializable<Ciphertext> encrypt_symmetric(
    const Plaintext &plain, MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  void encrypt_zero_symmetric(Ciphertext &destination, MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  void encrypt_zero_symmetric(
    parms_id_type parms_id, Ciphertext &destination, MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  SEAL_NODISCARD Serializable<Ciphertext> encrypt_zero_symmetric(
    MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  SEAL_NODISCARD Serializable<Ciphertext> encrypt_zero_symmetric(
    parms_id_type parms_id, MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  // Copying and moving are all deleted, so an encryptor stays the object it was constructed as.
  // Share it by reference or pointer.
  Encryptor(const Encryptor &copy) = delete;

  Encryptor(Encryptor &&source) = delete;

  Encryptor &operator=(const Encryptor &assign) = delete;

  Encryptor &operator=(Encryptor &&assign) = delete;

private:
  void check_keys(bool is_asymmetric) const;

  // Unlike the public methods, both private helpers have no default pool, so each caller must pass
  // one explicitly.
  void encrypt_zero_internal(
    parms_id_type parms_id, bool is_asymmetric, bool save_seed, Ciphertext &destination,
    MemoryPoolHandle pool) const;

  void encrypt_internal(
    const Plaintext &plain, bool is_asymmetric, bool save_seed, Ciphertext &destination,
    MemoryPoolHandle pool) const;

  // The context and the two keys are value members, not references to the constructor's arguments.
  SEALContext context_;

  PublicKey public_key_;

  SecretKey secret_key_;
};

} // namespace seal
