#ifndef VANTELIS_HEBASE_SEAL_SEALCKKSENCODER_H
#define VANTELIS_HEBASE_SEAL_SEALCKKSENCODER_H

#include <complex>
#include <vector>

#include "hebase/impl/AbstractEncoder.h"

namespace vantelis {

class SealCkksContext;

/// Encodes values into SEAL CKKS plaintexts at the context's exact scale of
/// the chosen chain index, and encrypts, decrypts and decodes them.
class SealCkksEncoder : public AbstractEncoder
{
  const SealCkksContext& he;
  double defaultScale = -1.0;

public:
  explicit SealCkksEncoder(const SealCkksContext& he);
  ~SealCkksEncoder() override;

  void setDefaultScale(double scale) override;
  double getDefaultScale(int chainIndex) const override;
  void restoreDefaultScale() override;

  void checkEncodable(double value, int chainIndex) const override;

  using AbstractEncoder::encode;
  void encode(AbstractPlaintext& res, long val, int chainIndex) const override;
  void encode(AbstractPlaintext& res, double val, int chainIndex) const override;
  void encode(AbstractPlaintext& res, const std::complex<double>& val,
              int chainIndex) const override;
  void encode(AbstractPlaintext& res, const std::vector<double>& vals,
              int chainIndex) const override;
  void encode(AbstractPlaintext& res,
              const std::vector<std::complex<double>>& vals,
              int chainIndex) const override;

  std::vector<double> decodeDouble(const AbstractPlaintext& p) const override;
  std::vector<std::complex<double>>
  decodeComplex(const AbstractPlaintext& p) const override;

  void encrypt(AbstractCiphertext& res, const AbstractPlaintext& src) const override;
  void decrypt(AbstractPlaintext& res, const AbstractCiphertext& src) const override;

  const HeContext& getHeContext() const override;

private:
  /// Refuses what encoding the value at the scale and level would refuse,
  /// changing nothing; the largest magnitude of the value, which it took.
  template <typename Value>
  double checkValue(const Value& value, double scale, int chainIndex) const;

  /// Encodes a scalar or a vector at the scale of the chain index.
  template <typename Value>
  void encodeValue(AbstractPlaintext& res, const Value& value,
                   int chainIndex) const;

  /// The scale the context encodes the chain index at, whatever default
  /// scale this encoder was given.
  double getContextScale(int chainIndex) const;

  /// Refuses, with the engine's words, a value beyond the largest value the
  /// context allows at the chain index.
  void refuseBeyondAllowedValue(const char* words, double magnitude,
                                double scale, int chainIndex) const;

  template <typename Value>
  std::vector<Value> decodeValues(const AbstractPlaintext& p) const;
};

} // namespace vantelis

#endif
