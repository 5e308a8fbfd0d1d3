/*
 * Declares the CKKS plaintext type of the SEAL back end. It pairs one seal::Plaintext with a
 * reference to the context it was made for, and implements the AbstractPlaintext interface:
 * cloning, stream save and load, chain index, scale, slot count and memory estimate. The encoder
 * and ciphertext classes are friends, so they reach the mutable plaintext through getPlaintextRef.
 * Other callers see it only through the const getPlaintext. Copy construction is declared and copy
 * assignment is deleted. The remaining public helpers serve debugPrint by inspecting coefficient
 * arrays and per-modulus residues as 64-bit words and big integers.
 */
#ifndef VANTELIS_HEBASE_SEAL_SEALCKKSPLAINTEXT_H
#define VANTELIS_HEBASE_SEAL_SEALCKKSPLAINTEXT_H

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>
#include <seal/seal.h>

#include "hebase/impl/AbstractPlaintext.h"

namespace vantelis {

class SealCkksContext;

/// One encoded CKKS polynomial (in NTT form) of a SEAL CKKS context.
class SealCkksPlaintext : public AbstractPlaintext
{
  // Held by reference, so the context must outlive every plaintext made from it.
  const SealCkksContext& heContext;
  seal::Plaintext plaintext;

  friend class SealCkksEncoder;
  friend class SealCkksCiphertext;

  // Non-const access for the two friend classes only; it is private, so other code cannot change
  // the encoded polynomial in place.
  seal::Plaintext& getPlaintextRef() { return plaintext; }

public:
  explicit SealCkksPlaintext(const SealCkksContext& he);
  SealCkksPlaintext(const SealCkksPlaintext& src);
  ~SealCkksPlaintext() override;

  // Deleted: the reference member could not be rebound to another context, so only copy
  // construction is offered.
  SealCkksPlaintext& operator=(const SealCkksPlaintext&) = delete;

  const seal::Plaintext& getPlaintext() const { return plaintext; }

  std::shared_ptr<AbstractPlaintext> doClone() const override;
  std::streamoff save(std::ostream& out) const override;
  std::streamoff load(std::istream& in) override;

  void setChainIndex(int chainIndex) override;
  int getChainIndex() const override;
  void setScale(double scale) override;
  double getScale() const override;
  int slotCount() const override;
  bool isAllZeroes() const override;
  // True when the held SEAL plaintext has no coefficients at all.
  bool isEmpty() const override { return plaintext.coeff_count() == 0; }
  int64_t getEstimatedMemoryUsageBytes() const override;

  bool followsAccurateScaling() const;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  // Coefficient inspection behind the detailed print.
  using CoefArray = std::shared_ptr<std::uint64_t[]>;

  void debugPrintPlaintext(const seal::CKKSEncoder& encoder,
                           const SealCkksContext& context,
                           seal::Plaintext plain, const std::string& title,
                           Verbosity verbosity, std::ostream& out) const;
  void debugPrintArray(CoefArray coefs, std::size_t n, std::size_t k,
                       std::ostream& out) const;
  bool equalCoefs(CoefArray coefs, std::size_t n, std::size_t k) const;
  bool constCoefs(CoefArray coefs, std::size_t n, std::size_t k) const;
  CoefArray getLongArray(const seal::DynArray<std::uint64_t>& data,
                         int count) const;
  CoefArray getLongArray(const std::uint64_t* data, int count) const;
  std::vector<std::vector<std::uint64_t>>
  getCoefsCRT(std::shared_ptr<seal::SEALContext> context,
              seal::Plaintext plain) const;
  boost::multiprecision::cpp_int crt(std::vector<std::uint64_t>& residues,
                                     std::vector<std::uint64_t>& moduli) const;
  boost::multiprecision::cpp_int gcd_extended(boost::multiprecision::cpp_int a,
                                              boost::multiprecision::cpp_int b,
                                              boost::multiprecision::cpp_int* x,
                                              boost::multiprecision::cpp_int* y) const;
  void printLongCoefs(int n, std::ostream& out) const;
};

} // namespace vantelis

#endif
