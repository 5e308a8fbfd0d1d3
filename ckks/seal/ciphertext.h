#pragma once

#include "seal/context.h"
#include "seal/dynarray.h"
#include "seal/encryptionparams.h"
#include "seal/memorymanager.h"
#include "seal/randomgen.h"
#include "seal/serialization.h"
#include "seal/util/defines.h"
#include "seal/valcheck.h"

#include <cstddef>
#include <cstdint>
#include <ios>
#include <istream>
#include <ostream>
#include <stdexcept>

namespace seal {

/// size() polynomials at one level: polynomial c, prime j, coefficient i is
/// word c * L * N + j * N + i. CKKS ciphertexts are in NTT form.
///
/// Seeded form: a size-2 ciphertext whose second polynomial starts with the
/// word 0xFFFFFFFFFFFFFFFF, followed by the bytes of its
/// UniformRandomGeneratorInfo saved with compr_mode_type::none (81 bytes, so
/// L * N must be at least 12 words), is saved compactly: only the first
/// polynomial and the generator info. Loading rebuilds the second polynomial
/// from the seed (uniform modulo each prime, as NTT-form values).
class Ciphertext
{
public:
  using ct_coeff_type = std::uint64_t;

  Ciphertext(MemoryPoolHandle pool = MemoryManager::GetPool()) : data_(std::move(pool))
  {}

  /// Room for two polynomials at the first data level.
  explicit Ciphertext(const SEALContext &context, MemoryPoolHandle pool = MemoryManager::GetPool())
      : data_(std::move(pool))
  {
    reserve(context, 2);
  }

  explicit Ciphertext(
      const SEALContext &context, parms_id_type parms_id, MemoryPoolHandle pool = MemoryManager::GetPool())
      : data_(std::move(pool))
  {
    reserve(context, parms_id, 2);
  }

  explicit Ciphertext(
      const SEALContext &context, parms_id_type parms_id, std::size_t size_capacity,
      MemoryPoolHandle pool = MemoryManager::GetPool())
      : data_(std::move(pool))
  {
    reserve(context, parms_id, size_capacity);
  }

  Ciphertext(const Ciphertext &copy) = default;

  Ciphertext(Ciphertext &&source) = default;

  Ciphertext(const Ciphertext &copy, MemoryPoolHandle pool) : Ciphertext(std::move(pool))
  {
    *this = copy;
  }

  /// Sets the level's metadata and room for size_capacity polynomials (2..16).
  void reserve(const SEALContext &context, parms_id_type parms_id, std::size_t size_capacity);

  void reserve(const SEALContext &context, std::size_t size_capacity)
  {
    reserve(context, context.first_parms_id(), size_capacity);
  }

  void reserve(std::size_t size_capacity);

  /// Sets the level's metadata and the number of polynomials (0 or 2..16);
  /// new polynomials are zero.
  void resize(const SEALContext &context, parms_id_type parms_id, std::size_t size);

  void resize(const SEALContext &context, std::size_t size)
  {
    resize(context, parms_id_, size);
  }

  void resize(std::size_t size);

  void release() noexcept
  {
    parms_id_ = parms_id_zero;
    is_ntt_form_ = false;
    size_ = 0;
    poly_modulus_degree_ = 0;
    coeff_modulus_size_ = 0;
    scale_ = 1.0;
    data_.release();
  }

  Ciphertext &operator=(const Ciphertext &assign);

  Ciphertext &operator=(Ciphertext &&assign) = default;

  SEAL_NODISCARD const DynArray<ct_coeff_type> &dyn_array() const noexcept
  {
    return data_;
  }

  SEAL_NODISCARD DynArray<ct_coeff_type> &dyn_array() noexcept
  {
    return data_;
  }

  SEAL_NODISCARD ct_coeff_type *data() noexcept
  {
    return data_.begin();
  }

  SEAL_NODISCARD const ct_coeff_type *data() const noexcept
  {
    return data_.cbegin();
  }

  /// The start of polynomial poly_index.
  SEAL_NODISCARD ct_coeff_type *data(std::size_t poly_index)
  {
    std::size_t poly_uint64_count = poly_modulus_degree_ * coeff_modulus_size_;
    if (poly_uint64_count == 0)
    {
      return nullptr;
    }
    if (poly_index >= size_)
    {
      throw std::out_of_range("poly_index must be within [0, size)");
    }
    return data_.begin() + poly_index * poly_uint64_count;
  }

  SEAL_NODISCARD const ct_coeff_type *data(std::size_t poly_index) const
  {
    std::size_t poly_uint64_count = poly_modulus_degree_ * coeff_modulus_size_;
    if (poly_uint64_count == 0)
    {
      return nullptr;
    }
    if (poly_index >= size_)
    {
      throw std::out_of_range("poly_index must be within [0, size)");
    }
    return data_.cbegin() + poly_index * poly_uint64_count;
  }

  SEAL_NODISCARD ct_coeff_type &operator[](std::size_t coeff_index)
  {
    return data_.at(coeff_index);
  }

  SEAL_NODISCARD const ct_coeff_type &operator[](std::size_t coeff_index) const
  {
    return data_.at(coeff_index);
  }

  SEAL_NODISCARD std::size_t coeff_modulus_size() const noexcept
  {
    return coeff_modulus_size_;
  }

  SEAL_NODISCARD std::size_t poly_modulus_degree() const noexcept
  {
    return poly_modulus_degree_;
  }

  SEAL_NODISCARD std::size_t size() const noexcept
  {
    return size_;
  }

  SEAL_NODISCARD std::size_t size_capacity() const noexcept
  {
    std::size_t poly_uint64_count = poly_modulus_degree_ * coeff_modulus_size_;
    return poly_uint64_count ? data_.capacity() / poly_uint64_count : std::size_t(0);
  }

  /// No data, fewer than two polynomials, or all polynomials after the first zero.
  SEAL_NODISCARD bool is_transparent() const;

  SEAL_NODISCARD std::streamoff save_size(compr_mode_type compr_mode = Serialization::compr_mode_default) const;

  std::streamoff save(std::ostream &stream, compr_mode_type compr_mode = Serialization::compr_mode_default) const;

  std::streamoff save(
      seal_byte *out, std::size_t size, compr_mode_type compr_mode = Serialization::compr_mode_default) const;

  /// Loads with every size check but without checking the residues or the
  /// level; key-level data is accepted. Unchanged on failure.
  std::streamoff unsafe_load(const SEALContext &context, std::istream &stream);

  std::streamoff unsafe_load(const SEALContext &context, const seal_byte *in, std::size_t size);

  /// Loads and requires is_valid_for(*this, context). Unchanged on failure.
  std::streamoff load(const SEALContext &context, std::istream &stream);

  std::streamoff load(const SEALContext &context, const seal_byte *in, std::size_t size);

  SEAL_NODISCARD bool is_ntt_form() const noexcept
  {
    return is_ntt_form_;
  }

  SEAL_NODISCARD bool &is_ntt_form() noexcept
  {
    return is_ntt_form_;
  }

  SEAL_NODISCARD parms_id_type &parms_id() noexcept
  {
    return parms_id_;
  }

  SEAL_NODISCARD const parms_id_type &parms_id() const noexcept
  {
    return parms_id_;
  }

  SEAL_NODISCARD double &scale() noexcept
  {
    return scale_;
  }

  SEAL_NODISCARD const double &scale() const noexcept
  {
    return scale_;
  }

  SEAL_NODISCARD MemoryPoolHandle pool() const noexcept
  {
    return data_.pool();
  }

private:
  friend class KSwitchKeys;

  // Writes a product straight into a new buffer of the product's size.
  friend class Evaluator;

  /// True for the in-memory seeded form described above.
  SEAL_NODISCARD bool has_seed_marker() const noexcept;

  void save_members(std::ostream &stream) const;

  /// With key_error set, only a key-switching key's shape (size 2, NTT form,
  /// the key level) is accepted, and any other gives std::logic_error(key_error)
  /// before the data is read.
  void load_members(
      const SEALContext &context, std::istream &stream, SEALVersion version, const char *key_error = nullptr);

  /// Loads one key of a key-switching key set (see load_members).
  std::streamoff unsafe_load_key(const SEALContext &context, std::istream &stream, const char *key_error);

  void swap_with(Ciphertext &other) noexcept;

  /// The loads read into a fresh object and take it over only once it has
  /// loaded (and, for the checked loads, passed validation), so a failed
  /// load leaves this object as it was. Source is a stream or a buffer and size.
  template <typename... Source>
  std::streamoff unsafe_load_from(const SEALContext &context, Source &&... source);


  parms_id_type parms_id_ = parms_id_zero;

  bool is_ntt_form_ = false;

  std::size_t size_ = 0;

  std::size_t poly_modulus_degree_ = 0;

  std::size_t coeff_modulus_size_ = 0;

  double scale_ = 1.0;

  DynArray<ct_coeff_type> data_;
};

// The validity predicates (is_metadata_valid_for, is_data_valid_for,
// is_buffer_valid, is_valid_for) of Ciphertext are declared in valcheck.h together
// with those of the keys; the Ciphertext overloads are defined in ciphertext.cpp.

} // namespace seal
