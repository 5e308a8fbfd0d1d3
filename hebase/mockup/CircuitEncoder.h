#ifndef VANTELIS_HEBASE_MOCKUP_CIRCUITENCODER_H
#define VANTELIS_HEBASE_MOCKUP_CIRCUITENCODER_H

#include <complex>
#include <vector>

#include "hebase/impl/AbstractEncoder.h"

namespace vantelis {

class CircuitContext;
class ComplexTensor;
class DoubleTensor;
class TTShape;

/// Encoder of the recording backend. Encoding keeps the values in the
/// plaintext and records nothing; encryption records a circuit input;
/// decryption gives back the values that were encrypted (operations never
/// update them). encodeWithMTile is the one encoding that is recorded.
class CircuitEncoder : public AbstractEncoder
{
  const CircuitContext& he;
  double defaultScale = 1.0;

  template <typename T>
  void encodeValues(AbstractPlaintext& p, const std::vector<T>& vals,
                    int chainIndex, int line) const;
  template <typename Tensor>
  void encodeWithMTileImpl(AbstractPlaintext& p, int tensorId,
                           const Tensor& tensor, const TTShape& shape,
                           int tileIndex, int chainIndex) const;

public:
  explicit CircuitEncoder(const CircuitContext& he);
  ~CircuitEncoder() override;

  void setDefaultScale(double scale) override;
  double getDefaultScale(int chainIndex = -1) const override;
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

  using AbstractEncoder::encodeEncrypt;
  void encodeEncrypt(AbstractCiphertext& c, const std::vector<double>& vals,
                     int chainIndex) const override;
  void encodeEncrypt(AbstractCiphertext& c,
                     const std::vector<std::complex<double>>& vals,
                     int chainIndex) const override;
  std::vector<double>
  decryptDecodeDouble(const AbstractCiphertext& c) const override;
  std::vector<std::complex<double>>
  decryptDecodeComplex(const AbstractCiphertext& c) const override;

  /// Records one tile of a tensor of the circuit's tensor repository as an
  /// extract node feeding an encode node; the plaintext stands for the
  /// encode node and holds zeros.
  void encodeWithMTile(AbstractPlaintext& p, int tensorId,
                       const ComplexTensor& tensor, const TTShape& shape,
                       int tileIndex, int chainIndex) const;
  void encodeWithMTile(AbstractPlaintext& p, int tensorId,
                       const DoubleTensor& tensor, const TTShape& shape,
                       int tileIndex, int chainIndex) const;

  const HeContext& getHeContext() const override;
};

} // namespace vantelis

#endif
