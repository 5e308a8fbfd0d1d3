#pragma once

#include "seal/context.h"
#include "seal/encryptionparams.h"
#include "seal/memorymanager.h"
#include "seal/publickey.h"
#include "seal/serialization.h"
#include "seal/util/defines.h"

#include <cstddef>
#include <cstdint>
#include <ios>
#include <istream>
#include <ostream>
#include <vector>

namespace seal {

/// Key-switching keys: an outer vector of slots, each empty or holding one
/// key per prime of the first data level (every key a PublicKey-shaped pair
/// at the key level).
class KSwitchKeys
{
  friend class KeyGenerator;
  friend class RelinKeys;
  friend class GaloisKeys;

public:
  KSwitchKeys() = default;

  KSwitchKeys(const KSwitchKeys &copy) = default;

  KSwitchKeys(KSwitchKeys &&source) = default;

  KSwitchKeys &operator=(const KSwitchKeys &assign);

  KSwitchKeys &operator=(KSwitchKeys &&assign) = default;

  /// The number of non-empty slots.
  SEAL_NODISCARD std::size_t size() const noexcept;

  SEAL_NODISCARD std::vector<std::vector<PublicKey>> &data() noexcept
  {
    return keys_;
  }

  SEAL_NODISCARD const std::vector<std::vector<PublicKey>> &data() const noexcept
  {
    return keys_;
  }

  /// The keys of one slot; std::invalid_argument when the slot is missing or empty.
  SEAL_NODISCARD std::vector<PublicKey> &data(std::size_t index);

  SEAL_NODISCARD const std::vector<PublicKey> &data(std::size_t index) const;

  SEAL_NODISCARD parms_id_type &parms_id() noexcept
  {
    return parms_id_;
  }

  SEAL_NODISCARD const parms_id_type &parms_id() const noexcept
  {
    return parms_id_;
  }

  SEAL_NODISCARD MemoryPoolHandle pool() const noexcept
  {
    return pool_;
  }

  SEAL_NODISCARD std::streamoff save_size(compr_mode_type compr_mode = Serialization::compr_mode_default) const;

  std::streamoff save(std::ostream &stream, compr_mode_type compr_mode = Serialization::compr_mode_default) const;

  std::streamoff save(
    seal_byte *out, std::size_t size, compr_mode_type compr_mode = Serialization::compr_mode_default) const;

  /// Loads with every size checked against the context but without checking
  /// the residues; unchanged on failure.
  std::streamoff unsafe_load(const SEALContext &context, std::istream &stream);

  std::streamoff unsafe_load(const SEALContext &context, const seal_byte *in, std::size_t size);

  /// Loads and requires valid keys for the context; unchanged on failure.
  std::streamoff load(const SEALContext &context, std::istream &stream);

  std::streamoff load(const SEALContext &context, const seal_byte *in, std::size_t size);

protected:
  /// What the outer vector holds, which bounds its length in a file:
  /// relinearization keys at most one slot per power 2..15 of the secret key,
  /// Galois keys one slot per Galois element (N).
  enum class slot_kind : std::uint8_t
  {
    any,
    relin,
    galois
  };

  explicit KSwitchKeys(slot_kind kind) : kind_(kind)
  {}

private:
  void save_members(std::ostream &stream) const;

  void load_members(const SEALContext &context, std::istream &stream, SEALVersion version);

  SEAL_NODISCARD std::size_t max_slot_count(const SEALContext &context) const;

  SEAL_NODISCARD std::uint64_t max_body_size(const SEALContext &context) const;

  /// An empty set of the same kind, in the same pool: what a load reads into
  /// before it replaces this one.
  SEAL_NODISCARD KSwitchKeys empty_like() const;

  /// Source is a stream, or a buffer and its size.
  template <typename... Source>
  std::streamoff unsafe_load_from(const SEALContext &context, Source &&...source);

  slot_kind kind_ = slot_kind::any;

  MemoryPoolHandle pool_ = MemoryManager::GetPool();

  parms_id_type parms_id_ = parms_id_zero;

  std::vector<std::vector<PublicKey>> keys_{};
};

} // namespace seal
