#ifndef VANTELIS_HEBASE_MOCKUP_DEBUGENCODER_H
#define VANTELIS_HEBASE_MOCKUP_DEBUGENCODER_H

#include <complex>
#include <memory>
#include <vector>

#include "hebase/impl/AbstractEncoder.h"

namespace vantelis {

class DebugContext;
class DebugCiphertext;

/// Encoder of the debug backend: encodes, encrypts and decrypts in both
/// contexts with the same arguments, so that the two halves of a debug
/// ciphertext start from the same values; decoding reads the first context.
class DebugEncoder : public AbstractEncoder
{
  const DebugContext& debugHe;
  std::shared_ptr<AbstractEncoder> e1;
  std::shared_ptr<AbstractEncoder> e2;

public:
  explicit DebugEncoder(const DebugContext& he);
  ~DebugEncoder() override;

  void setDefaultScale(double scale) override;
  double getDefaultScale(int chainIndex) const override;
  void restoreDefaultScale() override;
  void setDecryptAddedNoiseEnabled(bool enabled) override;
  bool getDecryptAddedNoiseEnabled() const override;
  void setDecryptAddedNoisePrecision(int precision) override;
  int getDecryptAddedNoisePrecision() const override;

  /// What either context's encoder refuses.
  void checkEncodable(double value, int chainIndex) const override;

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

  /// Per slot, the first context's decryption minus the second's.
  std::vector<double> diffDouble(const DebugCiphertext& c) const;

  /// Per slot, the magnitude of the complex difference of the decryptions.
  std::vector<double> diffComplex(const DebugCiphertext& c) const;
};

} // namespace vantelis

#endif
