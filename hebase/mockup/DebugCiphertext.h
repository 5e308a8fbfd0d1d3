#ifndef VANTELIS_HEBASE_MOCKUP_DEBUGCIPHERTEXT_H
#define VANTELIS_HEBASE_MOCKUP_DEBUGCIPHERTEXT_H

#include <complex>
#include <memory>
#include <string>

#include "hebase/impl/AbstractCiphertext.h"

namespace vantelis {

class DebugContext;

/// Ciphertext of the debug backend: one ciphertext of each of the two
/// contexts. Every operation runs on both; the two are then decrypted and
/// compared slot by slot, and a difference beyond the context's threshold
/// prints a report with the log of operations so far and throws.
class DebugCiphertext : public AbstractCiphertext
{
  const DebugContext& debugHe;
  std::shared_ptr<AbstractCiphertext> c1;
  std::shared_ptr<AbstractCiphertext> c2;
  std::string operationLog;

public:
  DebugCiphertext(const DebugContext& he, std::shared_ptr<AbstractCiphertext> c1,
                  std::shared_ptr<AbstractCiphertext> c2);
  /// Deep-copies both inner ciphertexts; the copy starts with an empty log.
  DebugCiphertext(const DebugCiphertext& src);
  ~DebugCiphertext() override;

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

  using AbstractCiphertext::addScalar;
  void addScalar(int scalar) override;
  void addScalar(double scalar) override;
  using AbstractCiphertext::multiplyScalar;
  void multiplyScalar(long scalar) override;
  void multiplyScalar(double scalar) override;

  void relinearize() override;
  void rescale() override;
  void rescaleRaw() override;
  void setScale(double scale) override;
  double getScale() const override;
  void conjugate() override;
  void conjugateRaw() override;
  void negate() override;
  void rotate(int steps) override;

  using AbstractCiphertext::setChainIndex;
  void setChainIndex(int chainIndex) override;
  int getChainIndex() const override;

  /// Refreshes the first ciphertext only, as bootstrapping does; follow it
  /// with copyFirstToSecond.
  void remod(int chainIndex) override;
  int slotCount() const override;
  void multiplyByChangingScale(double factor) override;
  bool isEmpty() const override;
  bool isTransparent() const override;
  /// The first backend's, whose traits the debug context takes.
  int getSize() const override;
  bool sumIsTransparent(const AbstractCiphertext& other,
                        bool subtract) const override;
  /// Both halves', each with its half of the operand.
  void checkAfter(Checked op,
                  const Steps& steps,
                  const AbstractCiphertext* other,
                  const AbstractPlaintext* plain) const override;
  void checkRotation(int k) const override;
  void checkConjugation() const override;
  /// Both halves', each with the number.
  void checkUnary(Unary op, double value = 0) const override;

  /// checkAfter with no steps before the operation: what either half would
  /// refuse, found before the first half changes.
  void checkBothHalves(Checked op,
                       const AbstractCiphertext* other,
                       const AbstractPlaintext* plain) const;

  void addToLog(const std::string& text);

  /// Runs op(half, isFirst) on c1, then on c2, then logs the operation as
  /// name and compares the halves (see the definition).
  template <typename Op>
  void runOnBothHalves(const std::string& name, Op op);

  /// Logs the operation, then compares the two halves.
  void verifyAndLog(const std::string& name);

  /// Throws "DebugCiphertext verification error" when a slot differs by more
  /// than the context's threshold.
  void assertSimilar(const std::string& title) const;

  /// Whether a slot differs by more than the context's threshold; when one
  /// does, prints the report of assertSimilar.
  bool reportsDisagreement(const std::string& title) const;

  double getMeanAbsoluteError() const;

  /// Re-encrypts the values of the first ciphertext into the second.
  void copyFirstToSecond();

  /// Re-encrypts the values of the second ciphertext into the first.
  void copySecondToFirst();

  const std::shared_ptr<AbstractCiphertext>& getFirst() const { return c1; }
  const std::shared_ptr<AbstractCiphertext>& getSecond() const { return c2; }
  const std::string& getOperationLog() const { return operationLog; }
};

} // namespace vantelis

#endif
