/*
 * Declares the dry-run ciphertext, which carries a chain index, a device and a flag telling
 * whether it holds data, and nothing else. Every operation of the abstract ciphertext is
 * overridden so that it only counts itself and, when rescaling, lowers the chain index; scale
 * queries give 1.0. The defaulted copy constructor copies the context reference and the flag.
 */
#ifndef VANTELIS_HEBASE_MOCKUP_EMPTYCIPHERTEXT_H
#define VANTELIS_HEBASE_MOCKUP_EMPTYCIPHERTEXT_H

#include <memory>

#include "hebase/mockup/TrackingCiphertext.h"

namespace vantelis {

class EmptyContext;

/// Ciphertext of the empty backend: it moves its chain index as the real
/// scheme would and counts every operation, without any values.
class EmptyCiphertext : public TrackingCiphertext
{
  // The context whose abort level setChainIndex checks; it must outlive the ciphertext.
  const EmptyContext& emptyHe;
  // False until setChainIndex returns from the base call or load reads true; isEmpty returns its
  // negation.
  bool nonEmpty = false;

public:
  explicit EmptyCiphertext(const EmptyContext& he);
  EmptyCiphertext(const EmptyCiphertext& src) = default;
  ~EmptyCiphertext() override;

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
  void multiplyScalar(long value) override;
  void multiplyImaginaryUnit() override;
  void relinearize() override;
  void rescale() override;
  void rescaleRaw() override;
  void setScale(double scale) override;
  double getScale() const override;
  void conjugate() override;
  void conjugateRaw() override;
  void negate() override;
  void rotate(int k) override;

  using AbstractCiphertext::innerSum;
  void innerSum(int rot1, int rot2, bool reverse) override;

  using TrackingCiphertext::setChainIndex;
  /// Marks the ciphertext as holding data and raises the context's abort
  /// flag at its abort level.
  void setChainIndex(int chainIndex) override;

  // Throws runtime_error, unlike the other operations, which only count.
  void multiplyByChangingScale(double factor) override;
  bool isEmpty() const override;
};

} // namespace vantelis

#endif
