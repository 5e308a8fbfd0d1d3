#ifndef VANTELIS_HEBASE_SEAL_SEALCKKSCIPHERTEXT_H
#define VANTELIS_HEBASE_SEAL_SEALCKKSCIPHERTEXT_H

#include <iostream>
#include <memory>
#include <string>
#include <vector>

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

  /// A level and scale the checks of an operation are made at: where the
  /// ciphertext is, or where the steps before the operation leave it. level
  /// is null for a ciphertext at no level of the chain (an empty one), left
  /// for the engine to refuse in its words.
  struct At
  {
    seal::parms_id_type parms;
    std::shared_ptr<const seal::SEALContext::ContextData> level;
    double scale;
  };
  At now() const;
  At after(const Steps& steps) const;

  /// Whether a product of this scale, made at `at`, would need a rescale
  /// below chain index 0.
  bool productNeedsLevelBelowZero(const At& at, double productScale) const;

  /// The scale rescale() leaves on a ciphertext of this scale at `at`,
  /// refused as any scale it would set; scale itself when no rescale is
  /// needed.
  double scaleAfterRescale(const At& at, double scale) const;

  // The refusal of a sum at `at` with an operand at this level and scale,
  // before the engine's own.
  void checkSum(const At& at, const seal::parms_id_type& parms,
                double scale) const;

  // The refusals of a raw product at `at`, before the engine's own.
  void checkProduct(const At& at, const At& other) const;
  void checkPlainProduct(const At& at, double plainScale, bool sameLevel) const;
  void checkSquare(const At& at) const;

  // The refusals of a product with its relinearization and rescale, of all
  // its steps, in the order they would meet them; each returns the scale
  // the rescale leaves.
  double checkMultiply(const At& at, const At& other) const;
  double checkMultiplyPlain(const At& at, double plainScale,
                            bool sameLevel) const;
  double checkSquareAll(const At& at) const;

  /// The rotations of the engine a rotation by n is made of; refuses one
  /// the context has no keys for.
  std::vector<int> rotationSteps(int n) const;

  /// The refusals of rescaleRaw, before the engine's own.
  void checkRescaleRaw() const;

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
  bool sumIsTransparent(const AbstractCiphertext& other,
                        bool subtract) const override;
  void checkAfter(Checked op,
                  const Steps& steps,
                  const AbstractCiphertext* other,
                  const AbstractPlaintext* plain) const override;
  void checkRotation(int k) const override;
  void checkConjugation() const override;
  void checkUnary(Unary op, double value = 0) const override;
  int64_t getEstimatedMemoryUsageBytes() const override;

  void multiplyByOneWithScale(double scale);
  bool followsAccurateScaling() const;
  void alignWithAccurateScaling();
};

} // namespace vantelis

#endif
