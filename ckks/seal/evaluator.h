#pragma once

#include "seal/ciphertext.h"
#include "seal/context.h"
#include "seal/galoiskeys.h"
#include "seal/kswitchkeys.h"
#include "seal/memorymanager.h"
#include "seal/plaintext.h"
#include "seal/relinkeys.h"
#include "seal/util/defines.h"
#include "seal/util/galois.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace seal {

/// Whether a result of this scale may be made at the level of `context_data`:
/// the scale is a positive normal number of fewer bits than the level's
/// modulus. Every product, rescale and level drop of the evaluator refuses a
/// result that is not ("scale out of bounds"), so a caller can tell before
/// calling it.
bool is_scale_within_bounds(double scale, const SEALContext::ContextData &context_data) noexcept;

/// Homomorphic operations on CKKS ciphertexts in NTT form. Holds no mutable
/// state: one evaluator may be used from many threads at once. Every
/// operation checks all its preconditions before it changes its operands, so
/// a failed call leaves them as they were. Results that become transparent
/// (for instance x - x) are returned, not refused.
class Evaluator
{
public:
  explicit Evaluator(const SEALContext &context);

  void negate_inplace(Ciphertext &encrypted) const;

  void negate(const Ciphertext &encrypted, Ciphertext &destination) const
  {
    destination = encrypted;
    negate_inplace(destination);
  }

  void add_inplace(Ciphertext &encrypted1, const Ciphertext &encrypted2) const;

  void add(const Ciphertext &encrypted1, const Ciphertext &encrypted2, Ciphertext &destination) const
  {
    if (&encrypted2 == &destination)
    {
      add_inplace(destination, encrypted1);
    }
    else
    {
      destination = encrypted1;
      add_inplace(destination, encrypted2);
    }
  }

  void add_many(const std::vector<Ciphertext> &encrypteds, Ciphertext &destination) const;

  void sub_inplace(Ciphertext &encrypted1, const Ciphertext &encrypted2) const;

  void sub(const Ciphertext &encrypted1, const Ciphertext &encrypted2, Ciphertext &destination) const
  {
    if (&encrypted2 == &destination)
    {
      sub_inplace(destination, encrypted1);
      negate_inplace(destination);
    }
    else
    {
      destination = encrypted1;
      sub_inplace(destination, encrypted2);
    }
  }

  void multiply_inplace(
    Ciphertext &encrypted1, const Ciphertext &encrypted2, MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  void multiply(
    const Ciphertext &encrypted1, const Ciphertext &encrypted2, Ciphertext &destination,
    MemoryPoolHandle pool = MemoryManager::GetPool()) const
  {
    if (&encrypted2 == &destination)
    {
      multiply_inplace(destination, encrypted1, std::move(pool));
    }
    else
    {
      destination = encrypted1;
      multiply_inplace(destination, encrypted2, std::move(pool));
    }
  }

  void square_inplace(Ciphertext &encrypted, MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  void square(
    const Ciphertext &encrypted, Ciphertext &destination, MemoryPoolHandle pool = MemoryManager::GetPool()) const
  {
    destination = encrypted;
    square_inplace(destination, std::move(pool));
  }

  void relinearize_inplace(
    Ciphertext &encrypted, const RelinKeys &relin_keys, MemoryPoolHandle pool = MemoryManager::GetPool()) const
  {
    relinearize_internal(encrypted, relin_keys, 2, std::move(pool));
  }

  void relinearize(
    const Ciphertext &encrypted, const RelinKeys &relin_keys, Ciphertext &destination,
    MemoryPoolHandle pool = MemoryManager::GetPool()) const
  {
    destination = encrypted;
    relinearize_inplace(destination, relin_keys, std::move(pool));
  }

  void mod_switch_to_next(
    const Ciphertext &encrypted, Ciphertext &destination, MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  void mod_switch_to_next_inplace(Ciphertext &encrypted, MemoryPoolHandle pool = MemoryManager::GetPool()) const
  {
    mod_switch_to_next(encrypted, encrypted, std::move(pool));
  }

  void mod_switch_to_next_inplace(Plaintext &plain) const;

  void mod_switch_to_next(const Plaintext &plain, Plaintext &destination) const
  {
    destination = plain;
    mod_switch_to_next_inplace(destination);
  }

  void mod_switch_to_inplace(
    Ciphertext &encrypted, parms_id_type parms_id, MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  void mod_switch_to(
    const Ciphertext &encrypted, parms_id_type parms_id, Ciphertext &destination,
    MemoryPoolHandle pool = MemoryManager::GetPool()) const
  {
    destination = encrypted;
    mod_switch_to_inplace(destination, parms_id, std::move(pool));
  }

  void mod_switch_to_inplace(Plaintext &plain, parms_id_type parms_id) const;

  void mod_switch_to(const Plaintext &plain, parms_id_type parms_id, Plaintext &destination) const
  {
    destination = plain;
    mod_switch_to_inplace(destination, parms_id);
  }

  void rescale_to_next(
    const Ciphertext &encrypted, Ciphertext &destination, MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  void rescale_to_next_inplace(Ciphertext &encrypted, MemoryPoolHandle pool = MemoryManager::GetPool()) const
  {
    rescale_to_next(encrypted, encrypted, std::move(pool));
  }

  void rescale_to_inplace(
    Ciphertext &encrypted, parms_id_type parms_id, MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  void rescale_to(
    const Ciphertext &encrypted, parms_id_type parms_id, Ciphertext &destination,
    MemoryPoolHandle pool = MemoryManager::GetPool()) const
  {
    destination = encrypted;
    rescale_to_inplace(destination, parms_id, std::move(pool));
  }

  void add_plain_inplace(Ciphertext &encrypted, const Plaintext &plain) const;

  void add_plain(const Ciphertext &encrypted, const Plaintext &plain, Ciphertext &destination) const
  {
    destination = encrypted;
    add_plain_inplace(destination, plain);
  }

  void sub_plain_inplace(Ciphertext &encrypted, const Plaintext &plain) const;

  void sub_plain(const Ciphertext &encrypted, const Plaintext &plain, Ciphertext &destination) const
  {
    destination = encrypted;
    sub_plain_inplace(destination, plain);
  }

  void multiply_plain_inplace(
    Ciphertext &encrypted, const Plaintext &plain, MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  void multiply_plain(
    const Ciphertext &encrypted, const Plaintext &plain, Ciphertext &destination,
    MemoryPoolHandle pool = MemoryManager::GetPool()) const
  {
    destination = encrypted;
    multiply_plain_inplace(destination, plain, std::move(pool));
  }

  void transform_to_ntt_inplace(Ciphertext &encrypted) const;

  void transform_to_ntt(const Ciphertext &encrypted, Ciphertext &destination_ntt) const
  {
    destination_ntt = encrypted;
    transform_to_ntt_inplace(destination_ntt);
  }

  void transform_from_ntt_inplace(Ciphertext &encrypted_ntt) const;

  void transform_from_ntt(const Ciphertext &encrypted_ntt, Ciphertext &destination) const
  {
    destination = encrypted_ntt;
    transform_from_ntt_inplace(destination);
  }

  void apply_galois_inplace(
    Ciphertext &encrypted, std::uint32_t galois_elt, const GaloisKeys &galois_keys,
    MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  void apply_galois(
    const Ciphertext &encrypted, std::uint32_t galois_elt, const GaloisKeys &galois_keys, Ciphertext &destination,
    MemoryPoolHandle pool = MemoryManager::GetPool()) const
  {
    destination = encrypted;
    apply_galois_inplace(destination, galois_elt, galois_keys, std::move(pool));
  }

  /// Rotates the slots left by steps (right when negative). A step without a
  /// key of its own is composed, in non-adjacent form, from the keys present.
  void rotate_vector_inplace(
    Ciphertext &encrypted, int steps, const GaloisKeys &galois_keys,
    MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  void rotate_vector(
    const Ciphertext &encrypted, int steps, const GaloisKeys &galois_keys, Ciphertext &destination,
    MemoryPoolHandle pool = MemoryManager::GetPool()) const
  {
    destination = encrypted;
    rotate_vector_inplace(destination, steps, galois_keys, std::move(pool));
  }

  void complex_conjugate_inplace(
    Ciphertext &encrypted, const GaloisKeys &galois_keys, MemoryPoolHandle pool = MemoryManager::GetPool()) const;

  void complex_conjugate(
    const Ciphertext &encrypted, const GaloisKeys &galois_keys, Ciphertext &destination,
    MemoryPoolHandle pool = MemoryManager::GetPool()) const
  {
    destination = encrypted;
    complex_conjugate_inplace(destination, galois_keys, std::move(pool));
  }

  Evaluator(const Evaluator &copy) = delete;

  Evaluator(Evaluator &&source) = delete;

  Evaluator &operator=(const Evaluator &assign) = delete;

  Evaluator &operator=(Evaluator &&assign) = delete;

private:
  const util::GaloisTool &galois_tool() const;

  void relinearize_internal(
    Ciphertext &encrypted, const RelinKeys &relin_keys, std::size_t destination_size, MemoryPoolHandle pool) const;

  /// Throws what switch_key_inplace would refuse, before anything changes.
  void check_switch_key(
    const Ciphertext &encrypted, const KSwitchKeys &kswitch_keys, std::size_t kswitch_keys_index,
    const MemoryPoolHandle &pool) const;

  /// Adds the key switch of target (NTT form at the ciphertext's level) into
  /// the ciphertext's first two components.
  void switch_key_inplace(
    Ciphertext &encrypted, const std::uint64_t *target, const KSwitchKeys &kswitch_keys,
    std::size_t kswitch_keys_index) const;

  /// The Galois elements that rotate by steps, in application order.
  void plan_rotation(int steps, const GaloisKeys &galois_keys, std::vector<std::uint32_t> &elements) const;

  void check_rotation_context(const Ciphertext &encrypted, const GaloisKeys &galois_keys) const;

  /// Makes encrypted1 the size-3 product of the size-2 ciphertexts encrypted1
  /// and encrypted2 (which may be the same object) at the given level.
  void product_of_size_two(
    Ciphertext &encrypted1, const Ciphertext &encrypted2, const SEALContext::ContextData &context_data) const;

  SEALContext context_;

  std::shared_ptr<const util::GaloisTool> own_galois_tool_;
};

} // namespace seal
