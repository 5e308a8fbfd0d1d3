#ifndef VANTELIS_HEBASE_DECRYPTPROTOCOL_H
#define VANTELIS_HEBASE_DECRYPTPROTOCOL_H

#include <memory>
#include <vector>

#include "hebase/Protocol.h"

namespace vantelis {

class AbstractDecryptProtocol;
class CTile;
class CTileTensor;
class DoubleTensor;
class EncryptedData;
class HeContext;

/// Joint decryption: the ciphertext holder sets its input, every
/// participant sets the same plaintext aggregator id, and after the last
/// round the plaintext aggregator reads the output getter of the input's
/// kind.
class DecryptProtocol : public Protocol
{
public:
  explicit DecryptProtocol(const HeContext& he);
  ~DecryptProtocol() override;

  /// Throws std::bad_cast when the backend protocol is of another kind.
  AbstractDecryptProtocol& getImpl() const;

  void setPlaintextAggregatorId(int id);
  int getPlaintextAggregatorId() const;

  void setInput(const EncryptedData& input);
  void setInput(const CTileTensor& input);
  void setInput(const CTile& input);

  std::vector<std::shared_ptr<const DoubleTensor>>
  getOutputVectorDoubleTensorCPtr() const;
  DoubleTensor getOutputDoubleTensor() const;
  std::vector<double> getOutputVectorDouble() const;

  void resetProtocol() override;
};

} // namespace vantelis

#endif
