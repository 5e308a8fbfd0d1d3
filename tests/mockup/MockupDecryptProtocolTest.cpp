// The decryption protocol on mockup participants: the holder's input goes to
// the key owners, their shares to the plaintext aggregator, which gets the
// values back in the input's shape.
#include "hebase/CTile.h"
#include "hebase/DecryptProtocol.h"
#include "hebase/Encoder.h"
#include "hebase/PTile.h"
#include "hebase/ProtocolMessage.h"
#include "hebase/impl/AbstractProtocolMessage.h"
#include "hebase/mockup/MockupDecryptProtocol.h"
#include "hebase/mockup/MockupProtocolMessage.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/EncryptedData.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"
#include "tests/TestUtils.h"
#include "tests/foundation/MemoryStorage.h"
#include "tests/mockup/MultiPartyTestUtils.h"

namespace vantelis {
namespace {

using mptest::makeParticipant;
using mptest::RoundOutcome;
using mptest::Router;

// Participants 1, 2 and 3 hold the key in most runs here, so a participant 4 (when present) is
// outside the key owners.
const std::vector<int> decryptKeyOwners = {1, 2, 3};
// Entry i is the text a getter throws when the protocol was given an input other than kind i.
// Tests index this array with an InputKind, so its order must match that enum.
const std::string getterText[] = {
    "AbstractDecryptProtocol::getOutputVectorDouble - protocol was not "
    "initialized with CTile",
    "AbstractDecryptProtocol::getOutputDoubleTensor - protocol was not "
    "initialized with CTileTensor",
    "AbstractDecryptProtocol::getOutputVectorDoubleTensorCPtr - protocol was "
    "not initialized with EncryptedData"};

// The numeric values are used as indexes into getterText, numTiles and the kinds table of
// kindAndTransport, so they must stay 0, 1 and 2 in this order.
enum InputKind
{
  TILE = 0,
  TILE_TENSOR = 1,
  ENCRYPTED_DATA = 2
};

// Sixteen values in steps of 0.5: i = 0 gives -3 and i = 15 gives 4.5. expectOutput relies on the
// count of 16.
std::vector<double> tileValues()
{
  std::vector<double> v(16);
  for (int i = 0; i < 16; ++i)
    v[i] = 0.5 * i - 3;
  return v;
}

// Element i is shift + i / 4. For example, with shift 1, element 5 is 2.25.
DoubleTensor tensorValues(const std::vector<int>& sizes, double shift)
{
  DoubleTensor t(sizes);
  for (int i = 0; i < t.size(); ++i)
    t.at(i) = shift + i / 4.0;
  return t;
}

/// Under tiles of 4 x 4 slots: 3 x 5 values take two tiles, 3 x 9 three.
std::shared_ptr<const CTileTensor>
encryptTensor(const HeContext& he, const DoubleTensor& values)
{
  auto res = std::make_shared<CTileTensor>(he);
  TTEncoder(he).encodeEncrypt(*res, TTShape({4, 4}), values);
  return res;
}

/// A data set of two batches: one tensor of 3 tiles, then one of 2.
const std::vector<DoubleTensor> dataValues = {tensorValues({3, 9}, 1),
                                              tensorValues({3, 5}, -7)};

// Each tensor of dataValues becomes its own batch holding one item. The data set therefore has 2
// batches and 3 + 2 = 5 tiles, in batch order.
EncryptedData encryptData(const HeContext& he)
{
  EncryptedData data(he);
  for (const DoubleTensor& values : dataValues) {
    EncryptedBatch batch(he);
    batch.addItem(encryptTensor(he, values));
    data.addBatch(batch);
  }
  return data;
}

// The shape is checked with ASSERT first, so a mismatch leaves the helper before the loop can
// index past the actual tensor. An ASSERT here returns from this helper only, not from the calling
// test.
void expectTensorNear(const DoubleTensor& expected, const DoubleTensor& actual,
                      const std::string& what)
{
  ASSERT_EQ(expected.getShape(), actual.getShape()) << what;
  for (int i = 0; i < expected.size(); ++i)
    ASSERT_NEAR(expected.at(i), actual.at(i), 1e-9) << what << " element " << i;
}

// The dynamic_cast on a reference throws std::bad_cast if the message's implementation is not the
// mockup one, so such a message fails the test instead of being read as mockup data.
const MockupProtocolMessage& mockupImpl(const ProtocolMessage& m)
{
  return dynamic_cast<const MockupProtocolMessage&>(*m.getImpl());
}

/// Exposes the base's conversions and round 1.
class OpenDecryptProtocol : public MockupDecryptProtocol
{
public:
  using MockupDecryptProtocol::MockupDecryptProtocol;
  using MockupDecryptProtocol::executeRoundOne;
  using MockupDecryptProtocol::loadInputFromMessages;
  using MockupDecryptProtocol::transformInputToCTileVector;
  using MockupDecryptProtocol::transformPTileVectorToOutput;
};

/// Key owners 1, 2 and 3; participant 4 holds the ciphertext; participant 2
/// aggregates the plaintext.
class DecryptRun
{
public:
  // One context per participant id. It is declared before protocol and router, so it is destroyed
  // after them; each protocol is built on *he[id].
  std::map<int, std::unique_ptr<MockupContext>> he;
  std::map<int, std::unique_ptr<DecryptProtocol>> protocol;
  Router router;

  // For each id, builds a context that knows the owner list, then a protocol on it, then sets the
  // aggregator id and registers the protocol with the router. The flag is handed to the Router and
  // chooses how messages travel.
  DecryptRun(const std::vector<int>& participants,
             const std::vector<int>& owners,
             int aggregator,
             bool throughSavedForm = false)
      : router(throughSavedForm)
  {
    for (int id : participants) {
      he[id] = makeParticipant(id, owners, owners.front(), owners.front());
      protocol[id] = std::make_unique<DecryptProtocol>(*he[id]);
      // Every participant gets the same aggregator id, outsiders included. Only the participant
      // whose own id matches takes the aggregator role, as
      // OnlyAKeyOwnerWithItsOwnIdBecomesAggregator shows.
      protocol[id]->setPlaintextAggregatorId(aggregator);
      router.add(id, *protocol[id]);
    }
  }

  /// The holder's input of the given kind, on the holder's context.
  void setInput(int holder, InputKind kind)
  {
    // Each kind is encrypted on the holder's own context, because an input from another context is
    // refused at setInput.
    const HeContext& h = *he[holder];
    if (kind == TILE) {
      CTile tile(h);
      Encoder(h).encodeEncrypt(tile, tileValues());
      protocol[holder]->setInput(tile);
    } else if (kind == TILE_TENSOR) {
      protocol[holder]->setInput(*encryptTensor(h, dataValues[0]));
    } else {
      protocol[holder]->setInput(encryptData(h));
    }
  }

  /// Expects the participant's output to hold the input's values.
  void expectOutput(int id, InputKind kind)
  {
    // The getter is chosen by kind, since only the getter matching the input kind returns values;
    // the others throw getterText.
    const DecryptProtocol& p = *protocol[id];
    if (kind == TILE) {
      const std::vector<double> got = p.getOutputVectorDouble();
      ASSERT_EQ(16u, got.size());
      for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(tileValues()[i], got[i], 1e-9) << i;
    } else if (kind == TILE_TENSOR) {
      expectTensorNear(dataValues[0], p.getOutputDoubleTensor(), "tensor");
    } else {
      const auto got = p.getOutputVectorDoubleTensorCPtr();
      // Two tensors, one per batch of dataValues, expected in batch order.
      ASSERT_EQ(2u, got.size());
      for (size_t i = 0; i < 2; ++i)
        expectTensorNear(dataValues[i], *got[i], "tensor " + std::to_string(i));
    }
  }
};

// Runs each input kind both with messages passed in memory and through their saved form.
class MockupDecryptProtocolKinds
    : public ::testing::TestWithParam<std::tuple<InputKind, bool>>
{
};

TEST_P(MockupDecryptProtocolKinds, PlaintextAggregatorGetsTheInputValues)
{
  const auto [kind, throughSavedForm] = GetParam();
  // Tiles per input, indexed by kind: a tile is 1, the 3 x 9 tensor takes 3, and the data set
  // takes 3 + 2 = 5.
  const size_t numTiles[] = {1, 3, 5};
  // Four participants: owners 1 to 3, aggregator 2, holder 4. The holder's input is set before any
  // round.
  DecryptRun run({1, 2, 3, 4}, decryptKeyOwners, 2, throughSavedForm);
  run.setInput(4, kind);
  EXPECT_EQ((std::set<MultiPartyRole>{MP_KEY_OWNER, MP_PLAINTEXT_AGGREGATOR}),
            run.protocol[2]->getRoles());
  EXPECT_EQ(std::set<MultiPartyRole>{MP_CIPHERTEXT_HOLDER},
            run.protocol[4]->getRoles());

  // In round one only the holder sends. It sends one message for the key owners, to be read in
  // round two.
  const RoundOutcome first = run.router.runRound();
  EXPECT_EQ((std::map<int, int>{{4, 1}}), first.numOutputs);
  const ProtocolMessage& input = first.outputs.at(4)[0];
  EXPECT_EQ(MP_KEY_OWNER, input.getDestinationRole());
  EXPECT_EQ(2, input.getToBeReceivedOnRound());
  // Exactly one of the three input pointers is set, matching the kind given to setInput.
  EXPECT_EQ(kind == TILE, input.getImpl()->getCTile() != nullptr);
  EXPECT_EQ(kind == TILE_TENSOR, input.getImpl()->getCTileTensor() != nullptr);
  EXPECT_EQ(kind == ENCRYPTED_DATA, input.getImpl()->getEncryptedData() != nullptr);

  const RoundOutcome second = run.router.runRound();
  // Every key owner, the aggregator included, outputs one message of shares. Each message holds
  // one share per tile of the input.
  EXPECT_EQ((std::map<int, int>{{1, 1}, {2, 1}, {3, 1}}), second.numOutputs);
  for (int id : {1, 2, 3}) {
    const ProtocolMessage& shares = second.outputs.at(id)[0];
    EXPECT_EQ(MP_PLAINTEXT_AGGREGATOR, shares.getDestinationRole());
    EXPECT_EQ(3, shares.getToBeReceivedOnRound());
    EXPECT_EQ(numTiles[kind], mockupImpl(shares).getCiphertextsShares().size())
        << id;
  }
  // The aggregator's inbox holds the answers of 1 and 3; saved and loaded
  // they have lost their shares.
  ASSERT_EQ(2u, run.router.inbox[2].size());
  for (const ProtocolMessage& m : run.router.inbox[2])
    EXPECT_EQ(throughSavedForm ? 0 : numTiles[kind],
              mockupImpl(m).getCiphertextsShares().size());

  // In round three the aggregator combines the shares; no participant sends anything.
  const RoundOutcome third = run.router.runRound();
  EXPECT_TRUE(third.numOutputs.empty());
  // Every participant's result in every round must be true.
  for (const RoundOutcome* r : {&first, &second, &third})
    for (const auto& [id, result] : r->results)
      EXPECT_TRUE(result) << "participant " << id;
  run.expectOutput(2, kind);
  for (int id : {1, 2, 3, 4})
    EXPECT_FALSE(run.protocol[id]->needsAnotherRound());

  // Only the aggregator builds an output; the other getters name their kind.
  for (int other = 0; other < 3; ++other) {
    if (other == kind)
      continue;
    // The lambdas are in InputKind order, so getter[other] pairs with getterText[other].
    const std::function<void()> getter[] = {
        [&] { run.protocol[2]->getOutputVectorDouble(); },
        [&] { run.protocol[2]->getOutputDoubleTensor(); },
        [&] { run.protocol[2]->getOutputVectorDoubleTensorCPtr(); }};
    EXPECT_EQ(getterText[other], testutil::messageOf(getter[other]));
  }
  // For a tile input, a key owner that is not the aggregator gets an empty vector instead of an
  // exception.
  if (kind == TILE) {
    EXPECT_TRUE(run.protocol[1]->getOutputVectorDouble().empty());
  }
}

// Builds the instance name. For example, (TILE_TENSOR, true) gives "CTileTensorSaved". The kinds
// table follows the enum order.
std::string kindAndTransport(
    const ::testing::TestParamInfo<std::tuple<InputKind, bool>>& info)
{
  static const char* const kinds[] = {"CTile", "CTileTensor", "EncryptedData"};
  return std::string(kinds[std::get<0>(info.param)]) +
         (std::get<1>(info.param) ? "Saved" : "InMemory");
}

// Combine gives 3 kinds x 2 transports = 6 instances.
INSTANTIATE_TEST_SUITE_P(
    InputsAndTransports, MockupDecryptProtocolKinds,
    ::testing::Combine(::testing::Values(TILE, TILE_TENSOR, ENCRYPTED_DATA),
                       ::testing::Bool()),
    kindAndTransport);

// Holder 3 is also a key owner. After round one it runs round two with no input messages and still
// sends one message of shares.
TEST(MockupDecryptProtocol, HolderThatIsAKeyOwnerNeedsNoInputMessage)
{
  DecryptRun run({1, 2, 3}, decryptKeyOwners, 2);
  run.setInput(3, TILE_TENSOR);
  run.router.runRound();
  std::vector<ProtocolMessage> out;
  EXPECT_TRUE(run.protocol[3]->executeNextRound(out, {}));
  EXPECT_EQ(1u, out.size());
}

// Participant 1 is the only key owner, the holder and the aggregator. All three rounds succeed and
// it gets the whole data set back.
TEST(MockupDecryptProtocol, SingleKeyOwnerDecryptsItsOwnInputAlone)
{
  DecryptRun run({1}, {1}, 1);
  run.setInput(1, ENCRYPTED_DATA);
  for (int round = 1; round <= 3; ++round)
    EXPECT_TRUE(run.router.runRound().results.at(1)) << round;
  run.expectOutput(1, ENCRYPTED_DATA);
}

// The aggregator gets only one of the two answers it expects from owners 1 and 3.
TEST(MockupDecryptProtocol, AggregatorMissingAnAnswerReturnsFalseAndOutputsNothing)
{
  DecryptRun run({1, 2, 3, 4}, decryptKeyOwners, 2);
  run.setInput(4, TILE);
  run.router.runRound();
  run.router.runRound();
  std::vector<ProtocolMessage> one = {run.router.inbox[2].at(0)};
  // out starts non-empty, so the test also shows that a failed round empties it.
  std::vector<ProtocolMessage> out = one;
  EXPECT_FALSE(run.protocol[2]->executeNextRound(out, one));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(run.protocol[2]->getOutputVectorDouble().empty());
}

// Only round one has run, so owner 1 is asked for round two without the holder's input message. It
// returns false and sends nothing.
TEST(MockupDecryptProtocol, KeyOwnerWithoutTheInputReturnsFalse)
{
  DecryptRun run({1, 2, 3, 4}, decryptKeyOwners, 2);
  run.setInput(4, TILE);
  run.router.runRound();
  std::vector<ProtocolMessage> out;
  EXPECT_FALSE(run.protocol[1]->executeNextRound(out, {}));
  EXPECT_TRUE(out.empty());
}

// The answer of owner 1 is given twice. The duplicate does not stand in for owner 3, who is named
// as missing.
TEST(MockupDecryptProtocol, AggregatorNamesTheKeyOwnerThatDidNotAnswer)
{
  DecryptRun run({1, 2, 3, 4}, decryptKeyOwners, 2);
  run.setInput(4, TILE);
  run.router.runRound();
  run.router.runRound();
  const std::vector<ProtocolMessage>& received = run.router.inbox[2];
  // Picks owner 1's answer whatever order the inbox holds.
  const ProtocolMessage& fromOne =
      received[0].getSourceParticipantId() == 1 ? received[0] : received[1];
  std::vector<ProtocolMessage> out;
  EXPECT_THROW_MSG(run.protocol[2]->executeNextRound(out, {fromOne, fromOne}),
                   std::invalid_argument,
                   "AbstractProtocol::validateMessagesFromAllKeyOwners - The "
                   "input messages does not contain messages from all other "
                   "key-owners. Missing key-owners: 3");
}

// After a complete run, the aggregator and the holder are reset: the round counter goes back to 1,
// the aggregator id survives, and the output getter throws as if no input had ever been set.
TEST(MockupDecryptProtocol, ResetClearsTheRunAndKeepsTheAggregatorId)
{
  DecryptRun run({1, 2, 3, 4}, decryptKeyOwners, 2);
  run.setInput(4, TILE);
  for (int round = 1; round <= 3; ++round)
    run.router.runRound();
  for (int id : {2, 4}) {
    run.protocol[id]->resetProtocol();
    EXPECT_EQ(1, run.protocol[id]->getCurrentRound());
    EXPECT_EQ(2, run.protocol[id]->getPlaintextAggregatorId());
    EXPECT_EQ(getterText[TILE], testutil::messageOf([&] {
                run.protocol[id]->getOutputVectorDouble();
              }));
  }
  // The aggregator id is kept, but its role is back only when the id is
  // set again.
  EXPECT_EQ((std::set<MultiPartyRole>{MP_KEY_OWNER}), run.protocol[2]->getRoles());
  // The holder's role went away with its input.
  EXPECT_TRUE(run.protocol[4]->getRoles().empty());
  run.protocol[2]->setPlaintextAggregatorId(2);
  EXPECT_EQ((std::set<MultiPartyRole>{MP_KEY_OWNER, MP_PLAINTEXT_AGGREGATOR}),
            run.protocol[2]->getRoles());
  // The holder can take a new input.
  EXPECT_NO_THROW(run.setInput(4, TILE_TENSOR));
}

// Setting id 3 on every participant moves the aggregator role from 2 to 3. A full run then
// delivers the plaintext to 3.
TEST(MockupDecryptProtocol, AggregatorRoleFollowsTheIdToAnotherKeyOwner)
{
  DecryptRun run({1, 2, 3, 4}, decryptKeyOwners, 2);
  ASSERT_TRUE(run.protocol[2]->isRole(MP_PLAINTEXT_AGGREGATOR));
  for (int id : {1, 2, 3, 4})
    run.protocol[id]->setPlaintextAggregatorId(3);
  EXPECT_EQ(std::set<MultiPartyRole>{MP_KEY_OWNER}, run.protocol[2]->getRoles());
  EXPECT_TRUE(run.protocol[3]->isRole(MP_PLAINTEXT_AGGREGATOR));
  run.setInput(4, TILE);
  for (int round = 1; round <= 3; ++round)
    for (const auto& [id, result] : run.router.runRound().results)
      EXPECT_TRUE(result) << "participant " << id << ", round " << round;
  run.expectOutput(3, TILE);
  // The former aggregator took part as a key owner only: no plaintext.
  EXPECT_TRUE(run.protocol[2]->getOutputVectorDouble().empty());
}

// A participant built with owners 1 and 2 gets a context id different from run.he[4]'s. Each input
// kind encrypted on it must be refused by holder 4.
TEST(MockupDecryptProtocol, InputOfAnotherContextIsRefusedAtSetInput)
{
  DecryptRun run({1, 2, 3, 4}, decryptKeyOwners, 2);
  const auto other = makeParticipant(4, {1, 2}, 1, 1);
  ASSERT_NE(other->getContextId(), run.he[4]->getContextId());
  CTile tile(*other);
  Encoder(*other).encodeEncrypt(tile, tileValues());
  const auto tensor = encryptTensor(*other, dataValues[0]);
  const EncryptedData data = encryptData(*other);
  // The expected message names both context ids: first the input's, then the protocol's.
  const std::string tail = " of context id " +
                           std::to_string(other->getContextId()) +
                           " was given to an object of context id " +
                           std::to_string(run.he[4]->getContextId());
  const std::string prefix =
      "Objects of different HE contexts cannot be combined: ";
  DecryptProtocol& holder = *run.protocol[4];
  EXPECT_THROW_MSG(holder.setInput(tile), std::invalid_argument,
                   prefix + "a tile" + tail);
  EXPECT_THROW_MSG(holder.setInput(*tensor), std::invalid_argument,
                   prefix + "a tile tensor" + tail);
  EXPECT_THROW_MSG(holder.setInput(data), std::invalid_argument,
                   prefix + "a data set" + tail);
  // A refused input leaves no ciphertext-holder role behind.
  EXPECT_TRUE(holder.getRoles().empty());
  // Nothing was taken: a run with an input of its own goes through.
  run.setInput(4, TILE);
  for (int round = 1; round <= 3; ++round)
    run.router.runRound();
  run.expectOutput(2, TILE);
}

// The same steps are checked for both transports: a data set still being written to storage is
// refused, and the one read back is decrypted.
TEST(MockupDecryptProtocol, DataSetInAStorageIsDecryptedFromWhatReadersSee)
{
  for (bool throughSavedForm : {false, true}) {
    SCOPED_TRACE(throughSavedForm ? "saved" : "in memory");
    const auto storage = std::make_shared<foundationtest::MemoryStorage>();
    DecryptRun run({1, 2, 3, 4}, decryptKeyOwners, 2, throughSavedForm);
    const HeContext& h = *run.he[4];
    const EncryptedData inMemory = encryptData(h);
    EncryptedData written(h);
    // Attaching an output storage makes the added batches go to the storage instead of being kept
    // in written.
    written.attachOutputStorage(storage);
    written.addEncryptedData(inMemory);
    // Its batches are in the storage only, out of reach of a copy.
    EXPECT_THROW_MSG(run.protocol[4]->setInput(written), std::runtime_error,
                     "Cannot decrypt a data set that is being written to an "
                     "output storage: flush it and decrypt the data set read "
                     "from the storage");
    // As with other refused inputs, no role was taken.
    EXPECT_TRUE(run.protocol[4]->getRoles().empty());
    written.flushToStorage();
    EncryptedData read(h);
    // A reader of the flushed storage is accepted as input, and its batches decrypt to dataValues.
    read.attachInputStorage(storage);
    run.protocol[4]->setInput(read);
    for (int round = 1; round <= 3; ++round)
      for (const auto& [id, result] : run.router.runRound().results)
        EXPECT_TRUE(result) << "participant " << id << ", round " << round;
    run.expectOutput(2, ENCRYPTED_DATA);
  }
}

// One run object is reused for all three kinds. Every participant is reset between kinds, so each
// input follows a finished run of a different kind.
TEST(MockupDecryptProtocol, ResetProtocolsRunAgainForEveryRole)
{
  // Holder outside the key owners, holder that is a key owner, holder that
  // aggregates, and one participant holding every role.
  struct Case
  {
    const char* name;
    std::vector<int> participants;
    std::vector<int> owners;
    int aggregator;
    int holder;
  };
  const std::vector<Case> cases = {
      {"holder outside", {1, 2, 3, 4}, decryptKeyOwners, 2, 4},
      {"holder is a key owner", {1, 2, 3}, decryptKeyOwners, 2, 3},
      {"holder aggregates", {1, 2, 3}, decryptKeyOwners, 2, 2},
      {"single participant", {1}, {1}, 1, 1},
  };
  for (const Case& c : cases) {
    for (bool throughSavedForm : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (throughSavedForm ? ", saved" : ""));
      DecryptRun run(c.participants, c.owners, c.aggregator, throughSavedForm);
      const std::set<MultiPartyRole> aggregatorRoles =
          run.protocol[c.aggregator]->getRoles();
      // The order differs from the enum, so each kind follows a reset of a different kind.
      for (InputKind kind : {TILE, ENCRYPTED_DATA, TILE_TENSOR}) {
        SCOPED_TRACE(kind);
        run.setInput(c.holder, kind);
        for (int round = 1; round <= 3; ++round)
          for (const auto& [id, result] : run.router.runRound().results)
            EXPECT_TRUE(result) << "participant " << id << ", round " << round;
        run.expectOutput(c.aggregator, kind);
        // The id is set again after each reset, because reset removes the aggregator role even
        // though it keeps the id.
        for (int id : c.participants) {
          run.protocol[id]->resetProtocol();
          run.protocol[id]->setPlaintextAggregatorId(c.aggregator);
        }
        // The roles match those before the first run, so the next kind starts from the same roles.
        EXPECT_EQ(aggregatorRoles, run.protocol[c.aggregator]->getRoles());
      }
    }
  }
}

// Uses key owner 1 and outsider 4 of the owner list 1 to 3 directly, without a router.
class AbstractDecryptProtocolTest : public ::testing::Test
{
protected:
  std::unique_ptr<MockupContext> owner = makeParticipant(1, decryptKeyOwners, 1, 1);
  std::unique_ptr<MockupContext> outsider = makeParticipant(4, decryptKeyOwners, 1, 1);

  /// The decrypted tiles of the data set's input, in the order the protocol
  /// hands them out.
  static std::vector<PTile> decryptedTiles(const HeContext& he,
                                           const OpenDecryptProtocol& p)
  {
    // Asks the protocol for the input's ciphertexts as a tile vector, then decrypts each with the
    // one context. The result mimics what the aggregator would hand to
    // transformPTileVectorToOutput.
    std::vector<CTile> tiles;
    p.transformInputToCTileVector(tiles);
    std::vector<PTile> res;
    for (const CTile& tile : tiles) {
      PTile plain(he);
      Encoder(he).decrypt(plain, tile);
      res.push_back(plain);
    }
    return res;
  }
};

// A new protocol has aggregator id -1, the key-owner and initiator roles, and 3 rounds.
TEST_F(AbstractDecryptProtocolTest, FreshProtocolHasNoInputAndNoAggregator)
{
  OpenDecryptProtocol p(*owner);
  EXPECT_EQ(-1, p.getPlaintextAggregatorId());
  EXPECT_EQ((std::set<MultiPartyRole>{MP_KEY_OWNER, MP_INITIATOR}), p.getRoles());
  EXPECT_EQ(PROTOCOL_DECRYPT, p.getProtocolType());
  EXPECT_EQ(3, p.getTotalNumberOfRounds());
  EXPECT_EQ(getterText[TILE],
            testutil::messageOf([&] { p.getOutputVectorDouble(); }));
  // Converting before any input is set throws.
  std::vector<CTile> tiles;
  EXPECT_THROW_MSG(p.transformInputToCTileVector(tiles), std::runtime_error,
                   "AbstractDecryptProtocol::validateInit - input is not set.");
}

TEST_F(AbstractDecryptProtocolTest, OnlyAKeyOwnerWithItsOwnIdBecomesAggregator)
{
  OpenDecryptProtocol p(*owner);
  // Its own id makes owner 1 the aggregator.
  p.setPlaintextAggregatorId(1);
  EXPECT_TRUE(p.isRole(MP_PLAINTEXT_AGGREGATOR));
  // The role follows the id to the other participant.
  p.setPlaintextAggregatorId(2);
  EXPECT_FALSE(p.isRole(MP_PLAINTEXT_AGGREGATOR));
  // Id 2 is in the owner list, so the aggregator counts as a key owner even though it is not this
  // participant.
  EXPECT_TRUE(p.isPlaintextAggregatorAKeyOwner());

  // An outsider naming itself aggregator throws. The id 4 is still stored, as
  // getPlaintextAggregatorId shows after the throw.
  OpenDecryptProtocol q(*outsider);
  EXPECT_THROW_MSG(q.setPlaintextAggregatorId(4), std::invalid_argument,
                   "AbstractProtocol::addRole - plaintext-aggregator which is a "
                   "non-key-owner is not supported.");
  EXPECT_EQ(4, q.getPlaintextAggregatorId());
  EXPECT_FALSE(q.isPlaintextAggregatorAKeyOwner());
}

// Each empty input throws, yet the holder role has already been added. A later non-empty input is
// accepted, and a second input is then refused.
TEST_F(AbstractDecryptProtocolTest, EmptyInputIsRefusedAndASecondInputToo)
{
  const std::function<void(OpenDecryptProtocol&)> emptyInputs[] = {
      [&](OpenDecryptProtocol& p) { p.setInput(CTile(*outsider)); },
      [&](OpenDecryptProtocol& p) { p.setInput(CTileTensor(*outsider)); },
      [&](OpenDecryptProtocol& p) { p.setInput(EncryptedData(*outsider)); },
  };
  for (const auto& setEmpty : emptyInputs) {
    OpenDecryptProtocol p(*outsider);
    EXPECT_THROW_MSG(setEmpty(p), std::invalid_argument,
                     "AbstractDecryptProtocol::setInput - input is empty");
    EXPECT_TRUE(p.isRole(MP_CIPHERTEXT_HOLDER));
    p.setInput(*encryptTensor(*outsider, dataValues[1]));
    EXPECT_THROW_MSG(p.setInput(encryptData(*outsider)), std::runtime_error,
                     "AbstractDecryptProtocol::validateNotInit - input is "
                     "already set.");
  }
}

TEST_F(AbstractDecryptProtocolTest, RoundOneNeedsTheAggregatorIdAndNoMessages)
{
  OpenDecryptProtocol p(*outsider);
  p.setInput(encryptData(*outsider));
  std::vector<ProtocolMessage> out;
  EXPECT_THROW_MSG(p.executeRoundOne(out, {}), std::runtime_error,
                   "AbstractDecryptProtocol::executeRoundOne - Plaintext "
                   "aggregator ID is not set.");
  p.setPlaintextAggregatorId(2);
  // The message only has to exist. Round one asserts that its input message list is empty.
  const ProtocolMessage stray(*owner, PROTOCOL_DECRYPT, MP_CIPHERTEXT_HOLDER, 1);
  EXPECT_THROW_ASSERT(p.executeRoundOne(out, {stray}),
                      "hebase/impl/AbstractDecryptProtocol", "executeRoundOne",
                      "inputMessages.size() == 0");

  // The message holds a copy of the input, not the protocol's own object.
  EXPECT_TRUE(p.executeRoundOne(out, {}));
  ASSERT_EQ(1u, out.size());
  const auto sent = out[0].getImpl()->getEncryptedData();
  ASSERT_NE(nullptr, sent);
  // A copy of the message points to a different EncryptedData than the original.
  ProtocolMessage again(out[0]);
  EXPECT_NE(sent, again.getImpl()->getEncryptedData());
  // The two batches of encryptData.
  EXPECT_EQ(2u, sent->getNumBatches());
}

TEST_F(AbstractDecryptProtocolTest, InputMessageMustCarryAnInput)
{
  OpenDecryptProtocol p(*owner);
  // An empty message list ends in std::out_of_range.
  EXPECT_THROW(p.loadInputFromMessages({}), std::out_of_range);
  // A message with metadata only. The expected text ends with that metadata.
  const ProtocolMessage bare(*outsider, PROTOCOL_DECRYPT, MP_KEY_OWNER, 2);
  EXPECT_THROW_MSG(p.loadInputFromMessages({bare}), std::invalid_argument,
                   "The given message is invalid.\n Error message: The message "
                   "does not contain encrypted input." +
                       bare.getMetadataAsString(false));
}

// The data set's 5 tiles are turned into output twice. Each call appends its tensors, so 4 tensors
// result, and tensor i equals dataValues[i % 2].
TEST_F(AbstractDecryptProtocolTest, DataSetTilesComeBackAsTensorsInInputOrder)
{
  OpenDecryptProtocol p(*outsider);
  p.setInput(encryptData(*outsider));
  const std::vector<PTile> plain = decryptedTiles(*outsider, p);
  ASSERT_EQ(5u, plain.size());
  p.transformPTileVectorToOutput(plain);
  p.transformPTileVectorToOutput(plain);
  const auto got = p.getOutputVectorDoubleTensorCPtr();
  ASSERT_EQ(4u, got.size());
  for (size_t i = 0; i < 4; ++i)
    expectTensorNear(dataValues[i % 2], *got[i], "tensor " + std::to_string(i));
}

TEST_F(AbstractDecryptProtocolTest, ShortPlaintextVectorIsRefused)
{
  OpenDecryptProtocol data(*outsider);
  data.setInput(encryptData(*outsider));
  const std::vector<PTile> plain = decryptedTiles(*outsider, data);
  // Enough for either tensor alone, not for both.
  for (size_t n : {3u, 4u}) {
    const std::vector<PTile> shorter(plain.begin(), plain.begin() + n);
    EXPECT_THROW_ASSERT(data.transformPTileVectorToOutput(shorter),
                        "hebase/impl/AbstractDecryptProtocol",
                        "transformPTileVectorToOutput",
                        "plaintexts.size() >= offset + numTiles");
  }

  // A tile input needs exactly one plaintext. It is given the data set's five decrypted tiles.
  OpenDecryptProtocol tile(*outsider);
  CTile c(*outsider);
  Encoder(*outsider).encodeEncrypt(c, tileValues());
  tile.setInput(c);
  const std::vector<PTile> two = decryptedTiles(*outsider, data);
  EXPECT_THROW_ASSERT(tile.transformPTileVectorToOutput(two),
                      "hebase/impl/AbstractDecryptProtocol",
                      "transformPTileVectorToOutput", "plaintexts.size() == 1");
}

} // namespace
} // namespace vantelis
