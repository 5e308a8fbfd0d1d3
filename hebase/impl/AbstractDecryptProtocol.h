#ifndef VANTELIS_HEBASE_IMPL_ABSTRACTDECRYPTPROTOCOL_H
#define VANTELIS_HEBASE_IMPL_ABSTRACTDECRYPTPROTOCOL_H

#include <memory>
#include <vector>

#include "hebase/impl/AbstractProtocol.h"
#include "math/DoubleTensor.h"

namespace vantelis {

class CTile;
class CTileTensor;
class EncryptedData;
class HeContext;
class PTile;

/// The base of every decryption protocol: the ciphertext holder's input (a
/// tile, a tile tensor or an encrypted data set) is decrypted jointly by the
/// key owners, and the plaintext aggregator, a key owner, obtains the values
/// in the input's shape.
///
/// Round 1 is done here: the holder sends its input to the key owners. The
/// backend's later rounds use the conversions between the input and a flat
/// list of tiles.
class AbstractDecryptProtocol : public AbstractProtocol
{
public:
  ~AbstractDecryptProtocol() override;

  /// Every participant sets the same id; the participant with that id takes
  /// the plaintext-aggregator role, which only a key owner may hold, and any
  /// other participant gives it up.
  void setPlaintextAggregatorId(int id);
  /// -1 while not set.
  int getPlaintextAggregatorId() const { return plaintextAggregatorId; }
  bool isPlaintextAggregatorAKeyOwner() const;

  /// Makes this participant the ciphertext holder of a copy of the input,
  /// which must belong to the protocol's context.
  void setInput(const CTile& input);
  void setInput(const CTileTensor& input);
  void setInput(const EncryptedData& input);

  /// One tensor per tile tensor of an encrypted data set, in input order.
  std::vector<std::shared_ptr<const DoubleTensor>>
  getOutputVectorDoubleTensorCPtr() const;
  DoubleTensor getOutputDoubleTensor() const;
  std::vector<double> getOutputVectorDouble() const;

  /// Back to round 1 for another run of the same configuration: no input,
  /// no output, no ciphertext-holder or plaintext-aggregator role and no
  /// messages to itself; the plaintext aggregator id is kept, and its role
  /// is back after setPlaintextAggregatorId.
  void resetProtocol() override;

protected:
  explicit AbstractDecryptProtocol(const HeContext& he);

  /// Round 1: the holder sends its input to the key owners.
  virtual bool
  executeRoundOne(std::vector<ProtocolMessage>& outputMessages,
                  const std::vector<ProtocolMessage>& inputMessages);

  void validateInit() const;
  void validateNotInit() const;

  /// Takes the input the first message carries, shared with the message.
  void loadInputFromMessages(const std::vector<ProtocolMessage>& messages);

  /// Appends copies of the input's tiles: the tile, the tile tensor's tiles
  /// by flat index, or those of every item of every batch.
  void transformInputToCTileVector(std::vector<CTile>& tiles) const;

  /// Decodes one decrypted plaintext per tile of transformInputToCTileVector,
  /// in its order, into the output.
  void transformPTileVectorToOutput(const std::vector<PTile>& plaintexts);

private:
  bool hasInput() const;
  void requireOwnContext(int inputContextId, const char* what) const;
  void takeHolderRole();

  bool encryptedDataInput = false;
  std::shared_ptr<const EncryptedData> encryptedData;
  std::vector<std::shared_ptr<const DoubleTensor>> encryptedDataOutput;
  bool tileTensorInput = false;
  std::shared_ptr<const CTileTensor> tileTensor;
  DoubleTensor tileTensorOutput;
  bool tileInput = false;
  std::shared_ptr<const CTile> tile;
  std::vector<double> tileOutput;
  int plaintextAggregatorId = -1;
};

} // namespace vantelis

#endif
