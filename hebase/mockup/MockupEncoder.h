#ifndef VANTELIS_HEBASE_MOCKUP_MOCKUPENCODER_H
#define VANTELIS_HEBASE_MOCKUP_MOCKUPENCODER_H

#include <complex>
#include <vector>

#include "hebase/impl/AbstractEncoder.h"

namespace vantelis {

class MockupContext;

/// Encoder of the mockup backend: values are copied in and out unchanged,
/// so a computation on the mockup reproduces its arithmetic exactly.
class MockupEncoder : public AbstractEncoder
{
  const MockupContext& mockupContext;
  double defaultScale;

public:
  explicit MockupEncoder(const MockupContext& he);
  ~MockupEncoder() override;

  void setDefaultScale(double scale) override;
  double getDefaultScale(int chainIndex) const override;

  /// Back to 1.0, not to the context's default scale.
  void restoreDefaultScale() override;

  using AbstractEncoder::encode;
  void encode(AbstractPlaintext& p, const std::vector<double>& vals,
              int chainIndex) const override;
  void encode(AbstractPlaintext& p,
              const std::vector<std::complex<double>>& vals,
              int chainIndex) const override;

  std::vector<double> decodeDouble(const AbstractPlaintext& p) const override;
  std::vector<std::complex<double>>
  decodeComplex(const AbstractPlaintext& p) const override;

  void encrypt(AbstractCiphertext& c, const AbstractPlaintext& p) const override;
  void decrypt(AbstractPlaintext& p, const AbstractCiphertext& c) const override;

  const HeContext& getHeContext() const override;

private:
  void finishEncoding(class MockupPlaintext& p, int chainIndex) const;
};

} // namespace vantelis

#endif
