#pragma once

#include "seal/serialization.h"

#include <cstddef>
#include <ios>
#include <ostream>
#include <utility>

namespace seal {

class KeyGenerator;
class Encryptor;

/// An object that can only be saved: produced where the saved form is more
/// compact than the object itself (seeded keys and symmetric ciphertexts).
template <class T>
class Serializable
{
public:
  Serializable(Serializable &&source) = default;

  Serializable(const Serializable &copy) = default;

  Serializable &operator=(Serializable &&assign) = default;

  Serializable &operator=(const Serializable &assign) = default;

  SEAL_NODISCARD std::streamoff save_size(compr_mode_type compr_mode = Serialization::compr_mode_default) const
  {
    return obj_.save_size(compr_mode);
  }

  std::streamoff save(std::ostream &stream, compr_mode_type compr_mode = Serialization::compr_mode_default) const
  {
    return obj_.save(stream, compr_mode);
  }

  std::streamoff save(
      seal_byte *out, std::size_t size, compr_mode_type compr_mode = Serialization::compr_mode_default) const
  {
    return obj_.save(out, size, compr_mode);
  }

private:
  Serializable(T &&obj) : obj_(std::move(obj))
  {}

  T obj_;

  friend class KeyGenerator;

  friend class Encryptor;
};

} // namespace seal
