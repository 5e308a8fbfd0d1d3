/*
 * Simulates threshold decryption in three rounds, which executeRound dispatches. In round two each
 * key owner turns the input into ciphertext tiles and sends them as shares to the plaintext
 * aggregator. An owner that is also the aggregator keeps a copy through sendMessageToMyself. In
 * round three the aggregator checks the other owners' messages, decrypts the tiles from its own
 * message and hands the plaintexts to the output.
 */
#include "hebase/mockup/MockupDecryptProtocol.h"

#include <stdexcept>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/PTile.h"
#include "hebase/ProtocolMessage.h"
#include "hebase/mockup/MockupProtocolMessage.h"

namespace vantelis {

MockupDecryptProtocol::MockupDecryptProtocol(const HeContext& he)
    : AbstractDecryptProtocol(he)
{
  // Matches the three cases of executeRound; any other round number throws.
  setTotalNumberOfRounds(3);
}

MockupDecryptProtocol::~MockupDecryptProtocol() = default;

bool MockupDecryptProtocol::executeRound(
    int round,
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  switch (round) {
  case 1:
    return executeRoundOne(outputMessages, inputMessages);
  case 2:
    return executeRoundTwo(outputMessages, inputMessages);
  case 3:
    return executeRoundThree(outputMessages, inputMessages);
  default:
    throw std::runtime_error("Mockup::executeRound - Invalid round number.");
  }
}

bool MockupDecryptProtocol::executeRoundTwo(
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  outputMessages.clear();
  // Parties without the key send nothing and report success.
  if (!isRole(MP_KEY_OWNER))
    return true;
  // An owner without the ciphertext needs exactly one incoming message carrying the input; any
  // other count fails the round.
  if (!isRole(MP_CIPHERTEXT_HOLDER)) {
    if (!validateNumMessages(1, inputMessages))
      return false;
    loadInputFromMessages(inputMessages);
  }
  std::vector<CTile> tiles;
  transformInputToCTileVector(tiles);
  ProtocolMessage shares(getHeContext(), getProtocolType(),
                         MP_PLAINTEXT_AGGREGATOR, getCurrentRound() + 1);
  dynamic_cast<MockupProtocolMessage&>(*shares.getImpl())
      .setCiphertextsShares(tiles);
  // The copy is sent before push_back, because std::move leaves shares unusable afterwards.
  if (isRole(MP_PLAINTEXT_AGGREGATOR))
    sendMessageToMyself(shares);
  outputMessages.push_back(std::move(shares));
  return true;
}

bool MockupDecryptProtocol::executeRoundThree(
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  outputMessages.clear();
  if (!isRole(MP_PLAINTEXT_AGGREGATOR))
    return true;
  // Returns false when the other key owners' messages do not check out.
  if (!receiveFromOtherKeyOwners(inputMessages))
    return false;
  // A simulation: every share is a full copy of the input, so the
  // aggregator decrypts its own and only counts the others.
  const auto& own =
      dynamic_cast<const MockupProtocolMessage&>(*receiveMessageFromMyself().getImpl());
  const std::vector<CTile>& tiles = own.getCiphertextsShares();
  const int count = static_cast<int>(tiles.size());
  const PTile empty(getHeContext());
  // Each slot starts as a copy of an empty PTile, which decrypt then fills.
  std::vector<PTile> plaintexts(count, empty);
  const Encoder encoder(getHeContext());
  for (int i = 0; i < count; ++i)
    encoder.decrypt(plaintexts[i], tiles[i]);
  transformPTileVectorToOutput(plaintexts);
  return true;
}

} // namespace vantelis
