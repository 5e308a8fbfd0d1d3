#pragma once

#include "seal/context.h"
#include "seal/memorymanager.h"
#include "seal/plaintext.h"
#include "seal/serialization.h"
#include "seal/util/defines.h"
#include "seal/valcheck.h"

#include <ios>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace seal {

/// The secret key: a ternary polynomial in NTT form over every prime of the
/// key level. Its memory always comes from a private pool that wipes it when
/// released, also for copies and loaded keys.
class SecretKey
{
  friend class KeyGenerator;

public:
  SecretKey() = default;

  SecretKey(const SecretKey &copy)
  {
    *this = copy;
  }

  SecretKey(SecretKey &&source) = default;

  SecretKey &operator=(const SecretKey &assign)
  {
    if (this != &assign)
    {
      Plaintext new_sk(MemoryManager::GetPool(mm_prof_opt::mm_force_new, true));
      new_sk = assign.sk_;
      std::swap(sk_, new_sk);
    }
    return *this;
  }

  SecretKey &operator=(SecretKey &&assign) = default;

  SEAL_NODISCARD Plaintext &data() noexcept
  {
    return sk_;
  }

  SEAL_NODISCARD const Plaintext &data() const noexcept
  {
    return sk_;
  }

  SEAL_NODISCARD parms_id_type &parms_id() noexcept
  {
    return sk_.parms_id();
  }

  SEAL_NODISCARD const parms_id_type &parms_id() const noexcept
  {
    return sk_.parms_id();
  }

  SEAL_NODISCARD MemoryPoolHandle pool() const noexcept
  {
    return sk_.pool();
  }

  SEAL_NODISCARD std::streamoff save_size(compr_mode_type compr_mode = Serialization::compr_mode_default) const
  {
    return sk_.save_size(compr_mode);
  }

  std::streamoff save(std::ostream &stream, compr_mode_type compr_mode = Serialization::compr_mode_default) const
  {
    return sk_.save(stream, compr_mode);
  }

  std::streamoff save(
    seal_byte *out, std::size_t size, compr_mode_type compr_mode = Serialization::compr_mode_default) const
  {
    return sk_.save(out, size, compr_mode);
  }

  /// Loads without checking the residues; unchanged on failure.
  std::streamoff unsafe_load(const SEALContext &context, std::istream &stream)
  {
    Plaintext new_sk(MemoryManager::GetPool(mm_prof_opt::mm_force_new, true));
    std::streamoff in_size = new_sk.unsafe_load(context, stream);
    std::swap(sk_, new_sk);
    return in_size;
  }

  std::streamoff unsafe_load(const SEALContext &context, const seal_byte *in, std::size_t size)
  {
    Plaintext new_sk(MemoryManager::GetPool(mm_prof_opt::mm_force_new, true));
    std::streamoff in_size = new_sk.unsafe_load(context, in, size);
    std::swap(sk_, new_sk);
    return in_size;
  }

  /// Loads and requires a valid key for the context; unchanged on failure.
  std::streamoff load(const SEALContext &context, std::istream &stream)
  {
    return load_if_valid(*this, SecretKey(), "SecretKey data is invalid", context, stream);
  }

  std::streamoff load(const SEALContext &context, const seal_byte *in, std::size_t size)
  {
    return load_if_valid(*this, SecretKey(), "SecretKey data is invalid", context, in, size);
  }

private:
  Plaintext sk_ = Plaintext(MemoryManager::GetPool(mm_prof_opt::mm_force_new, true));
};

} // namespace seal
