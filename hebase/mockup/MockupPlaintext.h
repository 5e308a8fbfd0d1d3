#ifndef VANTELIS_HEBASE_MOCKUP_MOCKUPPLAINTEXT_H
#define VANTELIS_HEBASE_MOCKUP_MOCKUPPLAINTEXT_H

#include <complex>
#include <memory>
#include <vector>

#include "hebase/mockup/TrackingPlaintext.h"

namespace vantelis {

class MockupContext;

/// Plaintext of the mockup backend: the slot values themselves, in extended
/// precision, with a scale that is recorded but never applied.
class MockupPlaintext : public TrackingPlaintext
{
  friend class MockupEncoder;

  std::vector<std::complex<long double>> rawVals;
  double scale = 1.0;
  bool allZeroes = false;
  const MockupContext& mockupContext;

public:
  explicit MockupPlaintext(const MockupContext& he);
  MockupPlaintext(const MockupPlaintext& src) = default;
  ~MockupPlaintext() override;

  std::shared_ptr<AbstractPlaintext> doClone() const override;

  std::streamoff save(std::ostream& out) const override;

  /// Refuses a stream whose value count is not the context's slot count;
  /// the plaintext is unchanged when loading fails.
  std::streamoff load(std::istream& in) override;

  void add(const AbstractPlaintext& other) override;
  using TrackingPlaintext::setChainIndex;
  void setChainIndex(int chainIndex) override;
  void setScale(double scale) override;
  double getScale() const override;
  bool isAllZeroes() const override;
  bool isEmpty() const override { return rawVals.empty(); }

  /// Positive n moves values towards lower indices, cyclically.
  void rotate(int n) override;

  const std::vector<std::complex<long double>>& getRawValues() const
  {
    return rawVals;
  }
};

} // namespace vantelis

#endif
