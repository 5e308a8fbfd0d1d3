#ifndef VANTELIS_HEBASE_SEAL_SEALCKKSCIPHERTEXT_H
#define VANTELIS_HEBASE_SEAL_SEALCKKSCIPHERTEXT_H

#include <iostream>
#include <memory>
#include <string>

#include <seal/seal.h>

#include "hebase/impl/AbstractCiphertext.h"

namespace vantelis {

class SealCkksContext;

/// One CKKS ciphertext of a SEAL CKKS context; every operation works in place
/// through the context's evaluator and keeps the scale on the context's table
/// of exact scales.
class SealCkksCiphertext : public AbstractCiphertext
{
  const SealCkksContext& he;
  seal::Ciphertext ciphertext;

  friend class SealCkksEncoder;

  seal::Ciphertext& getCiphertextRef() { return ciphertext; }

  /// Whether a product of this scale, made here, would need a rescale below
  /// chain index 0.
  bool productNeedsLevelBelowZero(double productScale) const;

  /// The scale rescale() leaves on a ciphertext of this scale at this
  /// ciphertext's level, refused as any scale it would set; scale itself
  /// when no rescale is needed.
  double scaleAfterRescale(double scale) const;

  /// Runs steps, which change the ciphertext through this class's own
  /// operations, all or nothing (see the definition).
  template <typename Steps>
  void allOrNothing(std::size_t sizeCapacity, Steps steps);

  // The refusals of a raw product, before the engine's own.
  void checkProduct(const seal::Ciphertext& other) const;
  void checkPlainProduct(const seal::Plaintext& plain) const;
  void checkSquare() const;

  /// The rescale of rescale(), to the scale scaleAfterRescale gave.
  void rescaleTo(double rescaled);

  /// The plaintext of multiplyByOneWithScale.
  std::shared_ptr<AbstractPlaintext> oneWithScale(double scale) const;

public:
  explicit SealCkksCiphertext(const SealCkksContext& he);
  SealCkksCiphertext(const SealCkksCiphertext& src);
  ~SealCkksCiphertext() override;

  SealCkksCiphertext& operator=(const SealCkksCiphertext&) = delete;

  const seal::Ciphertext& getCiphertext() const { return ciphertext; }

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;
  std::shared_ptr<AbstractCiphertext> doClone() const override;
  std::streamoff save(std::ostream& out) const override;
  std::streamoff load(std::istream& in) override;

  void add(const AbstractCiphertext& other) override;
  void addRaw(const AbstractCiphertext& other) override;
  void sub(const AbstractCiphertext& other) override;
  void subRaw(const AbstractCiphertext& other) override;
  void multiply(const AbstractCiphertext& other) override;
  void multiplyRaw(const AbstractCiphertext& other) override;
  void addPlain(const AbstractPlaintext& other) override;
  void addPlainRaw(const AbstractPlaintext& other) override;
  void subPlain(const AbstractPlaintext& other) override;
  void subPlainRaw(const AbstractPlaintext& other) override;
  void multiplyPlain(const AbstractPlaintext& other) override;
  void multiplyPlainRaw(const AbstractPlaintext& other) override;
  void square() override;
  void squareRaw() override;

  using AbstractCiphertext::multiplyScalar;
  void multiplyScalar(long scalar) override;
  void multiplyScalar(double scalar) override;

  void relinearize() override;
  void rescale() override;
  void rescaleRaw() override;
  void setScale(double scale) override;
  double getScale() const override;
  int getSize() const override;
  void conjugate() override;
  void conjugateRaw() override;
  void negate() override;
  void rotate(int n) override;

  using AbstractCiphertext::setChainIndex;
  void setChainIndex(int chainIndex) override;
  void setChainIndex(const seal::parms_id_type& parmsId);
  int getChainIndex() const override;
  void remod(int chainIndex) override;
  int slotCount() const override;

  bool isEmpty() const override;
  bool isTransparent() const override;
  int64_t getEstimatedMemoryUsageBytes() const override;

  void multiplyByOneWithScale(double scale);
  bool followsAccurateScaling() const;
  void alignWithAccurateScaling();
};

} // namespace vantelis

#endif
