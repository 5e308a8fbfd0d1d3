#pragma once

#include "seal/memorymanager.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace seal {

class Modulus;

namespace util {

/// Galois automorphisms X -> X^g of Z_q[X]/(X^N + 1) and the mapping between
/// slot rotations and Galois elements. Immutable after construction, so one
/// instance serves many threads at once.
class GaloisTool
{
public:
  explicit GaloisTool(int coeff_count_power);

  GaloisTool(int coeff_count_power, MemoryPoolHandle pool) : GaloisTool(coeff_count_power)
  {
    if (!pool) {
      throw std::invalid_argument("pool is uninitialized");
    }
  }

  /// Applies X -> X^galois_elt to a polynomial in coefficient form modulo `modulus`.
  void apply_galois(
    const std::uint64_t *operand, std::uint32_t galois_elt, const Modulus &modulus, std::uint64_t *result) const;

  /// The same over `coeff_modulus_size` consecutive RNS blocks.
  void apply_galois(
    const std::uint64_t *operand, std::size_t coeff_modulus_size, std::uint32_t galois_elt, const Modulus *modulus,
    std::uint64_t *result) const;

  /// The automorphism in NTT form: a pure permutation of the N values.
  /// `operand` and `result` must not overlap.
  void apply_galois_ntt(const std::uint64_t *operand, std::uint32_t galois_elt, std::uint64_t *result) const;

  /// The permutation over `coeff_modulus_size` consecutive RNS blocks.
  void apply_galois_ntt(
    const std::uint64_t *operand, std::size_t coeff_modulus_size, std::uint32_t galois_elt,
    std::uint64_t *result) const;

  /// The element that rotates the slots left by `step` (right for negative
  /// steps); step 0 gives the complex conjugation 2N - 1.
  std::uint32_t get_elt_from_step(int step) const;

  std::vector<std::uint32_t> get_elts_from_steps(const std::vector<int> &steps) const;

  /// Conjugation and the rotations by every signed power of two.
  std::vector<std::uint32_t> get_elts_all() const noexcept;

  /// Position of the key for `galois_elt` in a GaloisKeys object.
  static std::size_t GetIndexFromElt(std::uint32_t galois_elt);

  static std::size_t get_index_from_elt(std::uint32_t galois_elt) { return GetIndexFromElt(galois_elt); }

  int coeff_count_power() const noexcept { return coeff_count_power_; }

  std::size_t coeff_count() const noexcept { return coeff_count_; }

private:
  void check_element(std::uint32_t galois_elt) const;

  int coeff_count_power_;
  std::size_t coeff_count_;
  // Bit reversal of every index below N, the backbone of the NTT-form permutation.
  std::vector<std::uint32_t> bit_reversed_;
};

} // namespace util
} // namespace seal
