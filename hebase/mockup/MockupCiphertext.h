#ifndef VANTELIS_HEBASE_MOCKUP_MOCKUPCIPHERTEXT_H
#define VANTELIS_HEBASE_MOCKUP_MOCKUPCIPHERTEXT_H

#include <complex>
#include <memory>
#include <vector>

#include "hebase/mockup/TrackingCiphertext.h"

namespace vantelis {

class MockupContext;
class MockupPlaintext;

/// Ciphertext of the mockup backend. It holds its slot values in the clear
/// and applies every operation to them exactly; what makes it a simulation
/// of CKKS is the bookkeeping: counting, chain indices that fall where a
/// real ciphertext would be rescaled, value tracking and overflow warnings.
/// The scale is a label and is never applied to the values; products and
/// rescales change it as a scheme's would, so that it tells, as there,
/// whether a rescale is needed.
class MockupCiphertext : public TrackingCiphertext
{
  friend class MockupEncoder;

  std::vector<std::complex<long double>> rawVals;
  double scale = 1.0;
  const MockupContext& mockupContext;

  using Values = std::vector<std::complex<long double>>;
  using Combine = void (*)(std::complex<long double>&,
                           const std::complex<long double>&);

  // A product of this scale, made at the chain index, whose rescale would
  // find no level left or leave a scale no backend takes: refused before the
  // product changes the values.
  void refuseProductRescale(double productScale, int chainIndex) const;
  // The values of a ciphertext operand, once it is made compatible.
  const Values& compatibleValues(const AbstractCiphertext& other,
                                 const char* operation);
  // The plaintext operand to use: the given one, or its re-encoded copy.
  const MockupPlaintext&
  compatiblePlain(const AbstractPlaintext& p,
                  std::shared_ptr<AbstractPlaintext>& holder);
  // Every slot-wise binary operation: combines each value held here with
  // the operand's value in the same slot, counted as op.
  void combineSlotwise(const Values& operand, const char* operation,
                       RunStats::OperationType op, Combine combine);
  void requireValues(size_t otherCount, const char* operation) const;
  void update() const;
  void warnOfOverflow(int precision) const;

public:
  explicit MockupCiphertext(const MockupContext& he);
  MockupCiphertext(const MockupCiphertext& src) = default;
  MockupCiphertext(MockupCiphertext&& src);
  ~MockupCiphertext() override;

  std::shared_ptr<AbstractCiphertext> doClone() const override;
  std::streamoff save(std::ostream& out) const override;

  /// A bootstrap keeps the scale, and so does a lower chain index.
  void checkAfter(Checked op,
                  const Steps& steps,
                  const AbstractCiphertext* other,
                  const AbstractPlaintext* plain) const override;

  /// Its rescales refuse a scale no backend takes and chain index 0; its
  /// values take any number, NaN and infinities included, which its
  /// overflow watch only reports.
  void checkUnary(Unary op, double value = 0) const override;

  /// Refuses a stream whose value count is not the context's slot count;
  /// the ciphertext is unchanged when loading fails.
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

  /// Positive n moves values towards lower indices, cyclically.
  void rotate(int n) override;

  using AbstractCiphertext::innerSum;
  void innerSum(int rot1, int rot2, bool reverse) override;

  using TrackingCiphertext::setChainIndex;
  void setChainIndex(int chainIndex) override;

  /// Multiplies the values, not the scale label.
  void multiplyByChangingScale(double factor) override;
  bool isEmpty() const override;

  /// Prints one warning line per slot outside [-2^precision, 2^precision]
  /// when the internal flag asks for it; -1 uses the requirement's integer
  /// precision. Never throws because of a value, nor for want of memory.
  void checkOverflow(int precision) const;

  const std::vector<std::complex<long double>>& getRawValues() const
  {
    return rawVals;
  }
};

} // namespace vantelis

#endif
