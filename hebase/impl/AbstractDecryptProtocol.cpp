/*
 * Implements the shared part of a multi-party decryption. A participant given one input (a tile, a
 * tile tensor or an encrypted data set) becomes the ciphertext holder. In round one it wraps that
 * input in a single message addressed to the key-owner role for the next round. A receiving
 * participant loads the input from the first message. Subclass rounds flatten it into tiles with
 * transformInputToCTileVector and, after decryption, rebuild values in the input's shape with
 * transformPTileVectorToOutput, in the same tile order. Three flags record which input kind is
 * held; that flag picks the message payload, the output form and the one getter that may return
 * it.
 */
#include "hebase/impl/AbstractDecryptProtocol.h"

#include <stdexcept>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/MultiPartyConfig.h"
#include "hebase/PTile.h"
#include "hebase/ProtocolMessage.h"
#include "hebase/impl/AbstractProtocolMessage.h"
#include "hebase/utils/Assert.h"
#include "math/CTileTensor.h"
#include "math/EncryptedData.h"
#include "math/PTileTensor.h"
#include "math/TTEncoder.h"

namespace vantelis {

namespace {

// Shared by every setInput form so each reports an empty input with one message; being noreturn,
// callers need no code after it.
[[noreturn]] void emptyInput()
{
  throw std::invalid_argument("AbstractDecryptProtocol::setInput - input is empty");
}

// Appends the tensor's used tiles in flat-index order 0 to n-1; transformPTileVectorToOutput
// relies on this same order when it slices the decrypted plaintexts back per tensor.
void appendTiles(const CTileTensor& tensor, std::vector<CTile>& tiles)
{
  const int numTiles = tensor.getNumUsedTiles();
  for (int i = 0; i < numTiles; ++i)
    tiles.push_back(tensor.getTileByFlatIndex(i));
}

} // namespace

AbstractDecryptProtocol::AbstractDecryptProtocol(const HeContext& he)
    : AbstractProtocol(he)
{
  // Tags this protocol as a decryption for the base class; round one also names PROTOCOL_DECRYPT
  // in its message.
  setProtocolType(PROTOCOL_DECRYPT);
}

AbstractDecryptProtocol::~AbstractDecryptProtocol() = default;

void AbstractDecryptProtocol::setPlaintextAggregatorId(int id)
{
  plaintextAggregatorId = id;
  // The role follows the id: a participant named before keeps no role of an
  // aggregator that is now someone else, or two would receive the plaintext.
  if (id == getMultiPartyConfig().participantId)
    addRole(MP_PLAINTEXT_AGGREGATOR);
  else
    removeRole(MP_PLAINTEXT_AGGREGATOR);
}

// Lets a caller check the chosen id against the configuration's key owners, since only a key owner
// may hold the aggregator role.
bool AbstractDecryptProtocol::isPlaintextAggregatorAKeyOwner() const
{
  return getMultiPartyConfig().isIdKeyOwner(plaintextAggregatorId);
}

bool AbstractDecryptProtocol::hasInput() const
{
  // The flags, not the pointers, mark an input: after loadInputFromMessages the pointers for the
  // other kinds are empty.
  return encryptedDataInput || tileTensorInput || tileInput;
}

// Passes the protocol's context id and the input's to Saveable::requireContext, with what naming
// the input kind for its message; each setInput calls this first, before any state changes.
void AbstractDecryptProtocol::requireOwnContext(int inputContextId,
                                                const char* what) const
{
  // The key owners could only refuse it two rounds later, when it no longer
  // loads under their contexts.
  Saveable::requireContext(getHeContext().getContextId(), inputContextId, what);
}

void AbstractDecryptProtocol::takeHolderRole()
{
  // validateNotInit makes a second setInput fail before the role is added, so a participant holds
  // at most one input.
  validateNotInit();
  addRole(MP_CIPHERTEXT_HOLDER);
}

void AbstractDecryptProtocol::setInput(const CTile& input)
{
  requireOwnContext(input.getContextId(), "a tile");
  takeHolderRole();
  if (input.isEmpty())
    emptyInput();
  // Keeps its own copy, so later changes to the caller's tile do not reach the message round one
  // sends.
  tile = std::make_shared<const CTile>(input);
  tileInput = true;
}

void AbstractDecryptProtocol::setInput(const CTileTensor& input)
{
  requireOwnContext(input.getContextId(), "a tile tensor");
  takeHolderRole();
  // A tile tensor that is not packed is refused as an empty input.
  if (!input.getIsPacked())
    emptyInput();
  tileTensor = std::make_shared<const CTileTensor>(input);
  tileTensorInput = true;
}

void AbstractDecryptProtocol::setInput(const EncryptedData& input)
{
  requireOwnContext(input.getContextId(), "a data set");
  // Its batches went to the storage: the key owners' copy would hold none.
  if (input.isOutputStorageAttached())
    throw std::runtime_error(
        "Cannot decrypt a data set that is being written to an output "
        "storage: flush it and decrypt the data set read from the storage");
  takeHolderRole();
  // A data set with zero batches has nothing to decrypt and is refused.
  if (input.getNumBatches() == 0)
    emptyInput();
  if (input.isInputStorageAttached()) {
    // Read into memory here: the key owners get the batches themselves, and
    // a data set attached to a storage does not save into a message.
    auto inMemory = std::make_shared<EncryptedData>(getHeContext());
    // addEncryptedData fills the new set, owned by this protocol, from the attached one.
    inMemory->addEncryptedData(input);
    encryptedData = inMemory;
  } else {
    encryptedData = std::make_shared<const EncryptedData>(input);
  }
  encryptedDataInput = true;
}

void AbstractDecryptProtocol::validateInit() const
{
  if (!hasInput())
    throw std::runtime_error(
        "AbstractDecryptProtocol::validateInit - input is not set.");
}

void AbstractDecryptProtocol::validateNotInit() const
{
  if (hasInput())
    throw std::runtime_error(
        "AbstractDecryptProtocol::validateNotInit - input is already set.");
}

bool AbstractDecryptProtocol::executeRoundOne(
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  // Cleared first so the caller's vector holds only this round's message.
  outputMessages.clear();
  // Round one comes first, so no message can have arrived yet.
  always_assert(inputMessages.size() == 0);
  // -1 is the unset value; every participant, holder or not, must set the id before round one.
  if (plaintextAggregatorId == -1)
    throw std::runtime_error("AbstractDecryptProtocol::executeRoundOne - "
                             "Plaintext aggregator ID is not set.");
  // A participant without the holder role sends nothing but still completes the round.
  if (!isRole(MP_CIPHERTEXT_HOLDER))
    return true;
  validateInit();
  // Addressed to the key-owner role and to the next round, where the key owners take the input
  // from it.
  ProtocolMessage message(getHeContext(), PROTOCOL_DECRYPT, MP_KEY_OWNER,
                          getCurrentRound() + 1);
  const std::shared_ptr<AbstractProtocolMessage>& impl = message.getImpl();
  // The flags pick the payload; the tile is the fallback because validateInit has ensured some
  // input is set.
  if (encryptedDataInput)
    impl->setEncryptedData(encryptedData);
  else if (tileTensorInput)
    impl->setCTileTensor(tileTensor);
  else
    impl->setCTile(tile);
  // The copy holds a copy of the input, not the protocol's own object.
  outputMessages.push_back(message);
  return true;
}

void AbstractDecryptProtocol::loadInputFromMessages(
    const std::vector<ProtocolMessage>& messages)
{
  // at(0) throws std::out_of_range when no message arrived; any further messages are ignored.
  const ProtocolMessage& message = messages.at(0);
  const std::shared_ptr<AbstractProtocolMessage>& impl = message.getImpl();
  // All three pointers are taken, empty for absent kinds; the first non-empty one in this order
  // sets its flag.
  encryptedData = impl->getEncryptedData();
  tileTensor = impl->getCTileTensor();
  tile = impl->getCTile();
  if (encryptedData)
    encryptedDataInput = true;
  else if (tileTensor)
    tileTensorInput = true;
  else if (tile)
    tileInput = true;
  else
    invalidMessage(message, "The message does not contain encrypted input.");
}

void AbstractDecryptProtocol::transformInputToCTileVector(
    std::vector<CTile>& tiles) const
{
  validateInit();
  // Order matters: batches by index, items within each batch, then each item's tiles by flat
  // index.
  if (encryptedDataInput) {
    for (size_t b = 0; b < encryptedData->getNumBatches(); ++b) {
      const EncryptedBatch batch = encryptedData->getBatch(b);
      for (size_t i = 0; i < batch.getNumItems(); ++i)
        appendTiles(*batch.getItem(i), tiles);
    }
  } else if (tileTensorInput) {
    appendTiles(*tileTensor, tiles);
  } else {
    tiles.push_back(*tile);
  }
}

void AbstractDecryptProtocol::transformPTileVectorToOutput(
    const std::vector<PTile>& plaintexts)
{
  validateInit();
  const HeContext& he = getHeContext();
  if (encryptedDataInput) {
    TTEncoder encoder(he, NONE);
    // Counts plaintexts already consumed. Two items with 3 and 2 used tiles take plaintexts [0,3)
    // and [3,5); a vector of 4 fails the assert at the second item, since 4 < 3 + 2.
    size_t offset = 0;
    for (size_t b = 0; b < encryptedData->getNumBatches(); ++b) {
      const EncryptedBatch batch = encryptedData->getBatch(b);
      for (size_t i = 0; i < batch.getNumItems(); ++i) {
        const std::shared_ptr<const CTileTensor> item = batch.getItem(i);
        const size_t numTiles = item->getNumUsedTiles();
        // Checked against what is left after the earlier tensors, so a short
        // vector is refused instead of read past its end.
        always_assert(plaintexts.size() >= offset + numTiles);
        const std::vector<PTile> tensorTiles(
            plaintexts.begin() + offset, plaintexts.begin() + offset + numTiles);
        offset += numTiles;
        const PTileTensor packed = PTileTensor::internalCreateFromPTileVector(
            he, item->getShape(), tensorTiles, item->getShape());
        // One decoded tensor per item, appended so the output keeps the input's order.
        encryptedDataOutput.push_back(
            std::make_shared<const DoubleTensor>(encoder.decodeDouble(packed)));
      }
    }
  } else if (tileTensorInput) {
    TTEncoder encoder(he, NONE);
    // The whole plaintext vector becomes the one tensor, shaped like the input tensor.
    const PTileTensor packed = PTileTensor::internalCreateFromPTileVector(
        he, tileTensor->getShape(), plaintexts, tileTensor->getShape());
    tileTensorOutput = encoder.decodeDouble(packed);
  } else {
    // A tile input yields exactly one plaintext.
    always_assert(plaintexts.size() == 1);
    tileOutput = Encoder(he).decodeDouble(plaintexts[0]);
  }
}

std::vector<std::shared_ptr<const DoubleTensor>>
AbstractDecryptProtocol::getOutputVectorDoubleTensorCPtr() const
{
  // Each getter checks its own flag, so asking for another input kind's output throws instead of
  // returning an empty default.
  if (!encryptedDataInput)
    throw std::runtime_error(
        "AbstractDecryptProtocol::getOutputVectorDoubleTensorCPtr - protocol "
        "was not initialized with EncryptedData");
  return encryptedDataOutput;
}

DoubleTensor AbstractDecryptProtocol::getOutputDoubleTensor() const
{
  if (!tileTensorInput)
    throw std::runtime_error(
        "AbstractDecryptProtocol::getOutputDoubleTensor - protocol was not "
        "initialized with CTileTensor");
  return tileTensorOutput;
}

std::vector<double> AbstractDecryptProtocol::getOutputVectorDouble() const
{
  if (!tileInput)
    throw std::runtime_error(
        "AbstractDecryptProtocol::getOutputVectorDouble - protocol was not "
        "initialized with CTile");
  return tileOutput;
}

void AbstractDecryptProtocol::resetProtocol()
{
  // The base resets first; this class then drops everything tied to the finished run.
  AbstractProtocol::resetProtocol();
  encryptedDataInput = false;
  tileTensorInput = false;
  tileInput = false;
  encryptedData.reset();
  tileTensor.reset();
  tile.reset();
  encryptedDataOutput.clear();
  tileTensorOutput = DoubleTensor();
  tileOutput.clear();
  // The id stays, so round 1 of the next run passes its check, but the role
  // comes back only when setPlaintextAggregatorId names this participant
  // again.
  removeAllTempRoles();
}

} // namespace vantelis
