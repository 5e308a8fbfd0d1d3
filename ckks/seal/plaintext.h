#pragma once

#include "seal/context.h"
#include "seal/dynarray.h"
#include "seal/encryptionparams.h"
#include "seal/memorymanager.h"
#include "seal/serialization.h"
#include "seal/util/defines.h"
#include "seal/valcheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <istream>
#include <ostream>
#include <stdexcept>

namespace seal {

/// A polynomial. For CKKS it is in NTT form at one level of the chain: its
/// parms_id names the level and it holds L * N words, block j modulo prime j.
/// A zero parms_id means coefficient form.
class Plaintext
{
public:
  using pt_coeff_type = std::uint64_t;

  Plaintext(MemoryPoolHandle pool = MemoryManager::GetPool()) : data_(std::move(pool))
  {}

  explicit Plaintext(std::size_t coeff_count, MemoryPoolHandle pool = MemoryManager::GetPool())
      : coeff_count_(coeff_count), data_(coeff_count_, std::move(pool))
  {}

  explicit Plaintext(std::size_t capacity, std::size_t coeff_count, MemoryPoolHandle pool = MemoryManager::GetPool())
      : coeff_count_(coeff_count), data_(capacity, coeff_count_, std::move(pool))
  {}

  Plaintext(const Plaintext &copy) = default;

  Plaintext(Plaintext &&source) = default;

  Plaintext(const Plaintext &copy, MemoryPoolHandle pool) : Plaintext(std::move(pool))
  {
    *this = copy;
  }

  /// Sets the capacity; the coefficients that fit are kept.
  void reserve(std::size_t capacity)
  {
    if (is_ntt_form())
    {
      throw std::logic_error("cannot reserve for an NTT transformed Plaintext");
    }
    data_.reserve(capacity);
    coeff_count_ = data_.size();
  }

  void shrink_to_fit()
  {
    data_.shrink_to_fit();
  }

  void release() noexcept
  {
    coeff_count_ = 0;
    data_.release();
  }

  /// New coefficients are zero.
  void resize(std::size_t coeff_count)
  {
    if (is_ntt_form())
    {
      throw std::logic_error("cannot resize an NTT transformed Plaintext");
    }
    data_.resize(coeff_count);
    coeff_count_ = coeff_count;
  }

  void set_zero(std::size_t start_coeff, std::size_t length)
  {
    if (!length)
    {
      return;
    }
    if (start_coeff + length - 1 >= coeff_count_)
    {
      throw std::out_of_range("length must be non-negative and start_coeff + length - 1 must be within [0, coeff_count)");
    }
    std::fill_n(data_.begin() + start_coeff, length, pt_coeff_type(0));
  }

  void set_zero(std::size_t start_coeff)
  {
    if (start_coeff >= coeff_count_)
    {
      throw std::out_of_range("start_coeff must be within [0, coeff_count)");
    }
    std::fill(data_.begin() + start_coeff, data_.end(), pt_coeff_type(0));
  }

  void set_zero()
  {
    std::fill(data_.begin(), data_.end(), pt_coeff_type(0));
  }

  SEAL_NODISCARD const DynArray<pt_coeff_type> &dyn_array() const noexcept
  {
    return data_;
  }

  SEAL_NODISCARD DynArray<pt_coeff_type> &dyn_array() noexcept
  {
    return data_;
  }

  SEAL_NODISCARD pt_coeff_type *data() noexcept
  {
    return data_.begin();
  }

  SEAL_NODISCARD const pt_coeff_type *data() const noexcept
  {
    return data_.cbegin();
  }

  SEAL_NODISCARD pt_coeff_type *data(std::size_t coeff_index)
  {
    if (coeff_count_ == 0)
    {
      return nullptr;
    }
    if (coeff_index >= coeff_count_)
    {
      throw std::out_of_range("coeff_index must be within [0, coeff_count)");
    }
    return data_.begin() + coeff_index;
  }

  SEAL_NODISCARD const pt_coeff_type *data(std::size_t coeff_index) const
  {
    if (coeff_count_ == 0)
    {
      return nullptr;
    }
    if (coeff_index >= coeff_count_)
    {
      throw std::out_of_range("coeff_index must be within [0, coeff_count)");
    }
    return data_.cbegin() + coeff_index;
  }

  SEAL_NODISCARD const pt_coeff_type &operator[](std::size_t coeff_index) const
  {
    return data_.at(coeff_index);
  }

  SEAL_NODISCARD pt_coeff_type &operator[](std::size_t coeff_index)
  {
    return data_.at(coeff_index);
  }

  /// Same coefficients, parms_id and scale.
  SEAL_NODISCARD bool operator==(const Plaintext &compare) const;

  SEAL_NODISCARD bool operator!=(const Plaintext &compare) const
  {
    return !operator==(compare);
  }

  /// True when there are no coefficients or all are zero.
  SEAL_NODISCARD bool is_zero() const
  {
    return coeff_count_ == 0 ||
           std::all_of(data_.cbegin(), data_.cbegin() + coeff_count_, [](pt_coeff_type c) { return c == 0; });
  }

  SEAL_NODISCARD std::size_t capacity() const noexcept
  {
    return data_.capacity();
  }

  SEAL_NODISCARD std::size_t coeff_count() const noexcept
  {
    return coeff_count_;
  }

  /// One past the index of the last non-zero coefficient.
  SEAL_NODISCARD std::size_t significant_coeff_count() const;

  SEAL_NODISCARD std::size_t nonzero_coeff_count() const;

  SEAL_NODISCARD std::streamoff save_size(compr_mode_type compr_mode = Serialization::compr_mode_default) const;

  std::streamoff save(std::ostream &stream, compr_mode_type compr_mode = Serialization::compr_mode_default) const;

  std::streamoff save(
      seal_byte *out, std::size_t size, compr_mode_type compr_mode = Serialization::compr_mode_default) const;

  /// Loads with the size checks but without checking the residues or the
  /// level; key-level data is accepted. Unchanged on failure.
  std::streamoff unsafe_load(const SEALContext &context, std::istream &stream);

  std::streamoff unsafe_load(const SEALContext &context, const seal_byte *in, std::size_t size);

  /// Loads and requires is_valid_for(*this, context). Unchanged on failure.
  std::streamoff load(const SEALContext &context, std::istream &stream);

  std::streamoff load(const SEALContext &context, const seal_byte *in, std::size_t size);

  SEAL_NODISCARD bool is_ntt_form() const noexcept
  {
    return parms_id_ != parms_id_zero;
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

  Plaintext &operator=(const Plaintext &assign);

  Plaintext &operator=(Plaintext &&assign) = default;

  /// The constant polynomial const_coeff (coefficient form).
  Plaintext &operator=(pt_coeff_type const_coeff);

private:
  friend class CKKSEncoder;

  /// Sizes the array to count words without clearing them, for a writer that
  /// overwrites every one; the memory already held is reused. Unchanged when
  /// the allocation fails. The caller sets parms_id and scale.
  pt_coeff_type *resize_for_overwrite(std::size_t count)
  {
    data_.resize(count, false);
    coeff_count_ = count;
    return data_.begin();
  }

  void save_members(std::ostream &stream) const;

  void load_members(const SEALContext &context, std::istream &stream, SEALVersion version);

  void swap_with(Plaintext &other) noexcept;

  /// The loads read into a fresh object and take it over only once it has
  /// loaded (and, for the checked loads, passed validation), so a failed
  /// load leaves this object as it was. Source is a stream or a buffer and size.
  template <typename... Source>
  std::streamoff unsafe_load_from(const SEALContext &context, Source &&... source);


  parms_id_type parms_id_ = parms_id_zero;

  std::size_t coeff_count_ = 0;

  double scale_ = 1.0;

  DynArray<pt_coeff_type> data_;
};

// The validity predicates (is_metadata_valid_for, is_data_valid_for,
// is_buffer_valid, is_valid_for) of Plaintext are declared in valcheck.h together
// with those of the keys; the Plaintext overloads are defined in plaintext.cpp.

} // namespace seal
