#pragma once

#include "seal/util/defines.h"

#include <ios>
#include <stdexcept>
#include <utility>

namespace seal {

class Plaintext;
class Ciphertext;
class SecretKey;
class PublicKey;
class KSwitchKeys;
class RelinKeys;
class GaloisKeys;
class SEALContext;

// Validity of objects with respect to a context. The metadata checks look at
// parms_id, sizes and flags; the data checks add that every stored residue is
// below the prime of its block; the buffer checks compare the stored array's
// length with what the metadata says. Objects at the key level are accepted
// only where allow_pure_key_levels says so, since nothing computes there.

SEAL_NODISCARD bool is_metadata_valid_for(
  const Plaintext &in, const SEALContext &context, bool allow_pure_key_levels = false);

SEAL_NODISCARD bool is_metadata_valid_for(
  const Ciphertext &in, const SEALContext &context, bool allow_pure_key_levels = false);

SEAL_NODISCARD bool is_metadata_valid_for(const SecretKey &in, const SEALContext &context);

SEAL_NODISCARD bool is_metadata_valid_for(const PublicKey &in, const SEALContext &context);

SEAL_NODISCARD bool is_metadata_valid_for(const KSwitchKeys &in, const SEALContext &context);

SEAL_NODISCARD bool is_metadata_valid_for(const RelinKeys &in, const SEALContext &context);

SEAL_NODISCARD bool is_metadata_valid_for(const GaloisKeys &in, const SEALContext &context);

SEAL_NODISCARD bool is_buffer_valid(const Plaintext &in);

SEAL_NODISCARD bool is_buffer_valid(const Ciphertext &in);

SEAL_NODISCARD bool is_buffer_valid(const SecretKey &in);

SEAL_NODISCARD bool is_buffer_valid(const PublicKey &in);

SEAL_NODISCARD bool is_buffer_valid(const KSwitchKeys &in);

SEAL_NODISCARD bool is_buffer_valid(const RelinKeys &in);

SEAL_NODISCARD bool is_buffer_valid(const GaloisKeys &in);

SEAL_NODISCARD bool is_data_valid_for(const Plaintext &in, const SEALContext &context);

SEAL_NODISCARD bool is_data_valid_for(const Ciphertext &in, const SEALContext &context);

SEAL_NODISCARD bool is_data_valid_for(const SecretKey &in, const SEALContext &context);

SEAL_NODISCARD bool is_data_valid_for(const PublicKey &in, const SEALContext &context);

SEAL_NODISCARD bool is_data_valid_for(const KSwitchKeys &in, const SEALContext &context);

SEAL_NODISCARD bool is_data_valid_for(const RelinKeys &in, const SEALContext &context);

SEAL_NODISCARD bool is_data_valid_for(const GaloisKeys &in, const SEALContext &context);

SEAL_NODISCARD inline bool is_valid_for(const Plaintext &in, const SEALContext &context)
{
  return is_buffer_valid(in) && is_data_valid_for(in, context);
}

SEAL_NODISCARD inline bool is_valid_for(const Ciphertext &in, const SEALContext &context)
{
  return is_buffer_valid(in) && is_data_valid_for(in, context);
}

SEAL_NODISCARD inline bool is_valid_for(const SecretKey &in, const SEALContext &context)
{
  return is_buffer_valid(in) && is_data_valid_for(in, context);
}

SEAL_NODISCARD inline bool is_valid_for(const PublicKey &in, const SEALContext &context)
{
  return is_buffer_valid(in) && is_data_valid_for(in, context);
}

SEAL_NODISCARD inline bool is_valid_for(const KSwitchKeys &in, const SEALContext &context)
{
  return is_buffer_valid(in) && is_data_valid_for(in, context);
}

SEAL_NODISCARD inline bool is_valid_for(const RelinKeys &in, const SEALContext &context)
{
  return is_buffer_valid(in) && is_data_valid_for(in, context);
}

SEAL_NODISCARD inline bool is_valid_for(const GaloisKeys &in, const SEALContext &context)
{
  return is_buffer_valid(in) && is_data_valid_for(in, context);
}

/// The checked load of every serializable object: fresh (an empty object of
/// the target's kind and pool) reads the source with its unsafe_load and
/// replaces target only once it is valid for the context; otherwise
/// std::logic_error(invalid) is thrown. Target is unchanged on any failure.
/// Source is a stream, or a buffer and its size.
template <class T, class... Source>
std::streamoff load_if_valid(
  T &target, T fresh, const char *invalid, const SEALContext &context, Source &&...source)
{
  std::streamoff in_size = fresh.unsafe_load(context, std::forward<Source>(source)...);
  if (!is_valid_for(fresh, context))
  {
    throw std::logic_error(invalid);
  }
  std::swap(target, fresh);
  return in_size;
}

} // namespace seal
