/*
 * Declares the dry-run encoder. Both encode overloads ignore their values and share one private
 * helper, and every call takes the chain index and device from its arguments or the defaults. Its
 * only state is the context reference and a default scale that starts at 1.0.
 */
#ifndef VANTELIS_HEBASE_MOCKUP_EMPTYENCODER_H
#define VANTELIS_HEBASE_MOCKUP_EMPTYENCODER_H

#include <complex>
#include <vector>

#include "hebase/impl/AbstractEncoder.h"

namespace vantelis {

class EmptyContext;

/// Encoder of the empty backend: moves chain indices and devices and counts,
/// but carries no values; decoding gives zeros.
class EmptyEncoder : public AbstractEncoder
{
  // Must outlive the encoder; all counts go to this context.
  const EmptyContext& emptyHe;
  double defaultScale = 1.0;

public:
  explicit EmptyEncoder(const EmptyContext& he);
  ~EmptyEncoder() override;

  void setDefaultScale(double scale) override;
  double getDefaultScale(int chainIndex) const override;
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
  // Shared by both encode overloads, which ignore their values.
  void encodeWithoutValues(AbstractPlaintext& p, int chainIndex) const;
};

} // namespace vantelis

#endif
