/*
 * Wraps a single Ciphertext that holds the key. Every accessor and save routine forwards to it,
 * and both load routines fill a separate object before replacing the stored one. Loaded objects
 * use the same memory pool as the key they replace.
 */
#pragma once

#include "seal/ciphertext.h"
#include "seal/context.h"
#include "seal/memorymanager.h"
#include "seal/serialization.h"
#include "seal/util/defines.h"
#include "seal/valcheck.h"

#include <ios>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace seal {

/// The public key: an encryption of zero at the key level (size 2, NTT form).
class PublicKey
{
  friend class KeyGenerator;
  friend class KSwitchKeys;

public:
  PublicKey() = default;

  PublicKey(const PublicKey &copy) = default;

  PublicKey(PublicKey &&source) = default;

  PublicKey &operator=(const PublicKey &assign) = default;

  PublicKey &operator=(PublicKey &&assign) = default;

  SEAL_NODISCARD Ciphertext &data() noexcept
  {
    return pk_;
  }

  SEAL_NODISCARD const Ciphertext &data() const noexcept
  {
    return pk_;
  }

  SEAL_NODISCARD parms_id_type &parms_id() noexcept
  {
    return pk_.parms_id();
  }

  SEAL_NODISCARD const parms_id_type &parms_id() const noexcept
  {
    return pk_.parms_id();
  }

  SEAL_NODISCARD MemoryPoolHandle pool() const noexcept
  {
    return pk_.pool();
  }

  SEAL_NODISCARD std::streamoff save_size(compr_mode_type compr_mode = Serialization::compr_mode_default) const
  {
    return pk_.save_size(compr_mode);
  }

  std::streamoff save(std::ostream &stream, compr_mode_type compr_mode = Serialization::compr_mode_default) const
  {
    return pk_.save(stream, compr_mode);
  }

  std::streamoff save(
    seal_byte *out, std::size_t size, compr_mode_type compr_mode = Serialization::compr_mode_default) const
  {
    return pk_.save(out, size, compr_mode);
  }

  /// Loads without checking the residues; unchanged on failure.
  std::streamoff unsafe_load(const SEALContext &context, std::istream &stream)
  {
    // The new ciphertext reuses the current pool. It is loaded on its own, so if the load throws,
    // pk_ is never touched.
    Ciphertext new_pk(pk_.pool());
    std::streamoff in_size = new_pk.unsafe_load(context, stream);
    // The swap runs only after a successful load, and the old key's data leaves with new_pk at
    // scope end.
    std::swap(pk_, new_pk);
    return in_size;
  }

  std::streamoff unsafe_load(const SEALContext &context, const seal_byte *in, std::size_t size)
  {
    Ciphertext new_pk(pk_.pool());
    std::streamoff in_size = new_pk.unsafe_load(context, in, size);
    std::swap(pk_, new_pk);
    return in_size;
  }

  /// Loads and requires a valid key for the context; unchanged on failure.
  std::streamoff load(const SEALContext &context, std::istream &stream)
  {
    // A fresh PublicKey on the same pool is passed as the scratch object. This is why the private
    // pool constructor exists.
    return load_if_valid(*this, PublicKey(pool()), "PublicKey data is invalid", context, stream);
  }

  std::streamoff load(const SEALContext &context, const seal_byte *in, std::size_t size)
  {
    return load_if_valid(*this, PublicKey(pool()), "PublicKey data is invalid", context, in, size);
  }

private:
  // Private, so outside code cannot choose a pool; load and the friend classes can.
  explicit PublicKey(MemoryPoolHandle pool) : pk_(std::move(pool))
  {}

  Ciphertext pk_;
};

} // namespace seal
