#pragma once

#include "seal/memorymanager.h"
#include "seal/modulus.h"
#include "seal/util/defines.h"
#include "seal/util/uintarithsmallmod.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace seal {
namespace util {

/// Precomputed tables of the negacyclic NTT of length 2^coeff_count_power
/// modulo one prime: psi is the smallest primitive 2N-th root of unity; the
/// forward table holds psi^i at index rev(i), the inverse table psi^-i at
/// index rev(i - 1) + 1, each with its Shoup quotient. Copies share the tables.
class NTTTables
{
public:
  /// std::invalid_argument when the modulus has no primitive 2N-th root.
  NTTTables(int coeff_count_power, const Modulus &modulus, MemoryPoolHandle pool = MemoryManager::GetPool());

  NTTTables(const NTTTables &copy) = default;

  NTTTables(NTTTables &&source) = default;

  NTTTables &operator=(const NTTTables &assign) = default;

  NTTTables &operator=(NTTTables &&assign) = default;

  SEAL_NODISCARD std::uint64_t get_root() const noexcept
  {
    return root_;
  }

  SEAL_NODISCARD const MultiplyUIntModOperand *get_from_root_powers() const noexcept
  {
    return data_->root_powers.data();
  }

  SEAL_NODISCARD MultiplyUIntModOperand get_from_root_powers(std::size_t index) const
  {
    return data_->root_powers.at(index);
  }

  SEAL_NODISCARD const MultiplyUIntModOperand *get_from_inv_root_powers() const noexcept
  {
    return data_->inv_root_powers.data();
  }

  SEAL_NODISCARD MultiplyUIntModOperand get_from_inv_root_powers(std::size_t index) const
  {
    return data_->inv_root_powers.at(index);
  }

  /// N^-1 mod modulus.
  SEAL_NODISCARD const MultiplyUIntModOperand &inv_degree_modulo() const noexcept
  {
    return inv_degree_modulo_;
  }

  SEAL_NODISCARD const Modulus &modulus() const noexcept
  {
    return modulus_;
  }

  SEAL_NODISCARD int coeff_count_power() const noexcept
  {
    return coeff_count_power_;
  }

  SEAL_NODISCARD std::size_t coeff_count() const noexcept
  {
    return coeff_count_;
  }

private:
  struct Tables
  {
    std::vector<MultiplyUIntModOperand> root_powers;
    std::vector<MultiplyUIntModOperand> inv_root_powers;
    // The same roots with quotients floor(w 2^52 / q), for the 52-bit
    // multiply-add transforms with canonical outputs; empty for primes of
    // more than 50 bits.
    std::vector<MultiplyUIntModOperand> root_powers52;
    std::vector<MultiplyUIntModOperand> inv_root_powers52;
    MultiplyUIntModOperand inv_degree52{ 0, 0 };
    MultiplyUIntModOperand inv_root_times_inv_degree52{ 0, 0 };
  };

  std::uint64_t root_ = 0;

  int coeff_count_power_ = 0;

  std::size_t coeff_count_ = 0;

  Modulus modulus_;

  MultiplyUIntModOperand inv_degree_modulo_{0, 0};

  // The last inverse root times N^-1, used by the fused final stage.
  MultiplyUIntModOperand inv_root_times_inv_degree_{0, 0};

  std::shared_ptr<const Tables> data_;

  friend void inverse_ntt_negacyclic_harvey_lazy(std::uint64_t *operand, const NTTTables &tables);
  friend void inverse_ntt_negacyclic_harvey(std::uint64_t *operand, const NTTTables &tables);
  friend void ntt_negacyclic_harvey(std::uint64_t *operand, const NTTTables &tables);
};

/// The transforms use AVX-512 kernels when the processor has them (checked at
/// run time) and the element-wise kernel path (seal/util/elementwise.h) is at
/// least AVX-512, portable code otherwise; both give identical words. Passing
/// false forces the portable code (for tests and timing comparisons); returns
/// whether the vector kernels are in use afterwards. Not meant to be called
/// while transforms run on other threads.
bool set_ntt_vector_kernels(bool enabled) noexcept;

/// Whether the transforms currently use the AVX-512 kernels.
bool ntt_vector_kernels_active() noexcept;

/// Forward negacyclic NTT in place: slot k becomes a(psi^(2 rev(k) + 1)).
/// Input words below 4 * modulus; output words below 4 * modulus.
void ntt_negacyclic_harvey_lazy(std::uint64_t *operand, const NTTTables &tables);

/// Forward negacyclic NTT in place; input below 4 * modulus, output canonical.
void ntt_negacyclic_harvey(std::uint64_t *operand, const NTTTables &tables);

/// Inverse of the forward transform, including the factor N^-1.
/// Input words below 2 * modulus; output words below 2 * modulus.
void inverse_ntt_negacyclic_harvey_lazy(std::uint64_t *operand, const NTTTables &tables);

/// Inverse transform in place; input below 2 * modulus, output canonical.
void inverse_ntt_negacyclic_harvey(std::uint64_t *operand, const NTTTables &tables);

/// Forward transform of coeff_modulus_size consecutive blocks, block j with tables[j].
void ntt_negacyclic_harvey(std::uint64_t *operand, std::size_t coeff_modulus_size, const NTTTables *tables);

/// Inverse transform of coeff_modulus_size consecutive blocks, block j with tables[j].
void inverse_ntt_negacyclic_harvey(std::uint64_t *operand, std::size_t coeff_modulus_size, const NTTTables *tables);

} // namespace util
} // namespace seal
