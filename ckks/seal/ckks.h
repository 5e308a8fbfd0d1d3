#pragma once

#include "seal/context.h"
#include "seal/encryptionparams.h"
#include "seal/memorymanager.h"
#include "seal/plaintext.h"
#include "seal/util/defines.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace seal {

/// Encodes up to N/2 real or complex values ("slots") into a CKKS plaintext at
/// a given scale and level, and decodes them back. Slot i is the evaluation
/// at zeta^(3^i), zeta = exp(i pi / N). Const use from many threads is safe.
class CKKSEncoder
{
public:
  /// std::invalid_argument when the parameters are not set correctly or not CKKS.
  CKKSEncoder(const SEALContext &context);

  template <
      typename T, typename = std::enable_if_t<
                      std::is_same<std::remove_cv_t<T>, double>::value ||
                      std::is_same<std::remove_cv_t<T>, std::complex<double>>::value>>
  void encode(
      const std::vector<T> &values, parms_id_type parms_id, double scale, Plaintext &destination,
      MemoryPoolHandle pool = MemoryManager::GetPool()) const
  {
    encode_internal(values.data(), values.size(), parms_id, scale, destination, std::move(pool));
  }

  /// Encodes at the first data level.
  template <
      typename T, typename = std::enable_if_t<
                      std::is_same<std::remove_cv_t<T>, double>::value ||
                      std::is_same<std::remove_cv_t<T>, std::complex<double>>::value>>
  void encode(
      const std::vector<T> &values, double scale, Plaintext &destination,
      MemoryPoolHandle pool = MemoryManager::GetPool()) const
  {
    encode(values, context_.first_parms_id(), scale, destination, std::move(pool));
  }

  /// The constant polynomial round(value * scale): value in every slot.
  void encode(
      double value, parms_id_type parms_id, double scale, Plaintext &destination,
      MemoryPoolHandle pool = MemoryManager::GetPool()) const
  {
    encode_internal(value, parms_id, scale, destination, std::move(pool));
  }

  void encode(
      double value, double scale, Plaintext &destination, MemoryPoolHandle pool = MemoryManager::GetPool()) const
  {
    encode(value, context_.first_parms_id(), scale, destination, std::move(pool));
  }

  /// value in every slot.
  void encode(
      std::complex<double> value, parms_id_type parms_id, double scale, Plaintext &destination,
      MemoryPoolHandle pool = MemoryManager::GetPool()) const
  {
    encode_internal(value, parms_id, scale, destination, std::move(pool));
  }

  void encode(
      std::complex<double> value, double scale, Plaintext &destination,
      MemoryPoolHandle pool = MemoryManager::GetPool()) const
  {
    encode(value, context_.first_parms_id(), scale, destination, std::move(pool));
  }

  /// The constant polynomial value at scale 1.
  void encode(std::int64_t value, parms_id_type parms_id, Plaintext &destination) const
  {
    encode_internal(value, parms_id, destination);
  }

  void encode(std::int64_t value, Plaintext &destination) const
  {
    encode(value, context_.first_parms_id(), destination);
  }

  /// N/2 slot values of an NTT-form plaintext, divided by its scale.
  template <
      typename T, typename = std::enable_if_t<
                      std::is_same<std::remove_cv_t<T>, double>::value ||
                      std::is_same<std::remove_cv_t<T>, std::complex<double>>::value>>
  void decode(
      const Plaintext &plain, std::vector<T> &destination, MemoryPoolHandle pool = MemoryManager::GetPool()) const
  {
    std::vector<T> result(slots_);
    decode_internal(plain, result.data(), std::move(pool));
    destination.swap(result);
  }

  SEAL_NODISCARD std::size_t slot_count() const noexcept
  {
    return slots_;
  }

private:
  void encode_internal(
      const double *values, std::size_t values_size, const parms_id_type &parms_id, double scale,
      Plaintext &destination, MemoryPoolHandle pool) const;

  void encode_internal(
      const std::complex<double> *values, std::size_t values_size, const parms_id_type &parms_id, double scale,
      Plaintext &destination, MemoryPoolHandle pool) const;

  void encode_internal(
      double value, const parms_id_type &parms_id, double scale, Plaintext &destination, MemoryPoolHandle pool) const;

  void encode_internal(
      std::complex<double> value, const parms_id_type &parms_id, double scale, Plaintext &destination,
      MemoryPoolHandle pool) const;

  void encode_internal(std::int64_t value, const parms_id_type &parms_id, Plaintext &destination) const;

  void decode_internal(const Plaintext &plain, double *destination, MemoryPoolHandle pool) const;

  void decode_internal(const Plaintext &plain, std::complex<double> *destination, MemoryPoolHandle pool) const;

  /// Checks the arguments of a vector encode and places the values (real or
  /// complex) and their conjugates in the slot array.
  template <typename T>
  void encode_values(
      const T *values, std::size_t values_size, const parms_id_type &parms_id, double scale, Plaintext &destination,
      const MemoryPoolHandle &pool) const;

  /// Decodes into slots_ real or complex values.
  template <typename T>
  void decode_values(const Plaintext &plain, T *destination, const MemoryPoolHandle &pool) const;

  /// Shared body of the vector encodes: the slot array is already in place.
  void encode_slots(
      std::vector<std::complex<double>> &conj_values, const parms_id_type &parms_id, double scale,
      Plaintext &destination) const;

  /// Decodes into res (N complex values) in FFT order.
  void decode_slots(const Plaintext &plain, std::vector<std::complex<double>> &res) const;

  SEALContext context_;

  std::size_t slots_;

  // Forward and inverse complex root tables (index 0 unused) and the slot index map.
  std::vector<std::complex<double>> root_powers_;

  std::vector<std::complex<double>> inv_root_powers_;

  std::vector<std::size_t> matrix_reps_index_map_;
};

} // namespace seal
