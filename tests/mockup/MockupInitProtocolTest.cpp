// The initialisation protocol on mockup participants: its six rounds of
// messages and the context id they agree on.
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/InitProtocol.h"
#include "hebase/ProtocolMessage.h"
#include "hebase/impl/AbstractProtocolMessage.h"
#include "tests/TestUtils.h"
#include "tests/mockup/MultiPartyTestUtils.h"

#include <set>
#include <sstream>

namespace vantelis {
namespace {

using mptest::makeParticipant;
using mptest::RoundOutcome;
using mptest::Router;

/// Participants with their contexts and initialisation protocols, wired to
/// a router.
struct InitRun
{
  // Declared before protocol and router because members are destroyed in reverse order: the
  // router's pointers go before the protocols, and the protocols, each built on its context, go
  // before the contexts.
  std::map<int, std::unique_ptr<MockupContext>> he;
  std::map<int, std::unique_ptr<InitProtocol>> protocol;
  Router router;

  // Every participant gets the same key owners, initiator and aggregator, so all configurations
  // agree. Each id gets its own context, a protocol on that context and an entry in the router,
  // which later runs them in ascending id order.
  InitRun(const std::vector<int>& participants, const std::vector<int>& keyOwners,
          int initiator, int aggregator)
  {
    for (int id : participants) {
      he[id] = makeParticipant(id, keyOwners, initiator, aggregator);
      protocol[id] = std::make_unique<InitProtocol>(*he[id]);
      router.add(id, *protocol[id]);
    }
  }

  /// Runs all rounds and returns what each did.
  std::vector<RoundOutcome> runAll()
  {
    // Six rounds, one per router call. Each RoundOutcome holds what that round returned and sent,
    // and the messages it sent wait in the router's inbox for the next call.
    std::vector<RoundOutcome> res;
    for (int round = 1; round <= 6; ++round)
      res.push_back(router.runRound());
    return res;
  }
};

TEST(MockupInitProtocol, ThreeKeyOwnersAgreeOnOneContextId)
{
  // All three are key owners; 1 starts the protocol and 3 aggregates.
  InitRun run({1, 2, 3}, {1, 2, 3}, 1, 3);
  // Senders and their message counts per round: 1 opens, key owners 1 and 2 answer the aggregator
  // 3, 3 replies, all three answer, 3 replies, and round 6 sends nothing. Round 6's map is empty
  // because numOutputs lists only non-empty outputs. In round 4, participant 3 addresses the
  // aggregator role it holds itself, and the router delivers nothing back to a sender.
  const std::vector<std::map<int, int>> expectedOutputs = {
      {{1, 1}}, {{1, 1}, {2, 1}}, {{3, 1}}, {{1, 1}, {2, 1}, {3, 1}}, {{3, 1}}, {}};
  // Destination role for each sending round, indexed like expectedOutputs; round 6 sends no
  // messages and needs no entry.
  const std::vector<MultiPartyRole> expectedRole = {
      MP_KEY_OWNER, MP_AGGREGATOR, MP_KEY_OWNER, MP_AGGREGATOR, MP_KEY_OWNER};
  // Read before any round, to show below that the run replaced the id the context started with.
  const int initialId = run.he[1]->getContextId();

  const std::vector<RoundOutcome> rounds = run.runAll();
  const int agreed = run.he[1]->getContextId();
  for (int r = 0; r < 6; ++r) {
    SCOPED_TRACE("round " + std::to_string(r + 1));
    EXPECT_EQ(expectedOutputs[r], rounds[r].numOutputs);
    for (const auto& [id, result] : rounds[r].results)
      EXPECT_TRUE(result) << "participant " << id;
    for (const auto& [id, messages] : rounds[r].outputs)
      for (const ProtocolMessage& m : messages) {
        EXPECT_EQ(PROTOCOL_INIT, m.getProtocolType());
        EXPECT_EQ(id, m.getSourceParticipantId());
        EXPECT_EQ(expectedRole[r], m.getDestinationRole());
        // r counts from 0, so a message sent in round r + 1 is for round r + 2, the very next one.
        EXPECT_EQ(r + 2, m.getToBeReceivedOnRound());
        EXPECT_EQ(nullptr, m.getImpl()->getCTile());
        EXPECT_EQ(nullptr, m.getImpl()->getCTileTensor());
        EXPECT_EQ(nullptr, m.getImpl()->getEncryptedData());
        // Only the opening message carries the agreed id; every later one carries 0, the value an
        // empty message holds.
        EXPECT_EQ(r == 0 ? agreed : 0, m.getImpl()->getContextId());
      }
  }

  // The agreed id differs from the initial one and is never negative.
  EXPECT_NE(initialId, agreed);
  EXPECT_GE(agreed, 0);
  for (int id : {2, 3}) {
    EXPECT_EQ(agreed, run.he[id]->getContextId()) << id;
    EXPECT_FALSE(run.protocol[id]->needsAnotherRound()) << id;
  }
  // Six executed rounds move the counter from 1 to 7.
  EXPECT_EQ(7, run.protocol[1]->getCurrentRound());

  // What one participant saves now loads on another.
  CTile tile(*run.he[1]);
  Encoder(*run.he[1]).encodeEncrypt(tile, std::vector<double>{1.5, -2});
  std::stringstream bytes;
  tile.save(bytes);
  // Load refuses a tile from a context with another id (see TwoRunsDrawIndependentIds), so this
  // passes only because participant 2 now holds 1's id.
  CTile loaded(*run.he[2]);
  loaded.load(bytes);
  const std::vector<double> values = Encoder(*run.he[2]).decryptDecodeDouble(loaded);
  EXPECT_DOUBLE_EQ(1.5, values[0]);
  EXPECT_DOUBLE_EQ(-2, values[1]);
}

TEST(MockupInitProtocol, AggregatorOutsideTheKeyOwnersGetsItsOwnMessage)
{
  // 4 aggregates without being a key owner, so its roles and the key owners' roles differ.
  InitRun run({1, 2, 3, 4}, {1, 2, 3}, 1, 4);
  EXPECT_TRUE(run.protocol[4]->isRole(MP_AGGREGATOR));
  EXPECT_EQ(std::set<MultiPartyRole>{MP_KEY_OWNER}, run.protocol[3]->getRoles());
  // Since the aggregator is not a key owner, the initiator's opening goes out twice, once per
  // role. All three key owners, 3 included, answer the outside aggregator 4.
  const std::vector<std::map<int, int>> expectedOutputs = {
      {{1, 2}},
      {{1, 1}, {2, 1}, {3, 1}},
      {{4, 1}},
      {{1, 1}, {2, 1}, {3, 1}},
      {{4, 1}},
      {}};
  const std::vector<RoundOutcome> rounds = run.runAll();
  for (int r = 0; r < 6; ++r) {
    EXPECT_EQ(expectedOutputs[r], rounds[r].numOutputs) << "round " << r + 1;
    for (const auto& [id, result] : rounds[r].results)
      EXPECT_TRUE(result) << "round " << r + 1 << " participant " << id;
  }
  // The opening's messages come key-owner one first, then the aggregator one.
  const std::vector<ProtocolMessage>& first = rounds[0].outputs.at(1);
  EXPECT_EQ(MP_KEY_OWNER, first[0].getDestinationRole());
  EXPECT_EQ(MP_AGGREGATOR, first[1].getDestinationRole());
  EXPECT_EQ(2, first[1].getToBeReceivedOnRound());
  const int agreed = run.he[1]->getContextId();
  // Both opening messages carry the agreed id, so the outside aggregator learns it as well.
  for (const ProtocolMessage& m : first)
    EXPECT_EQ(agreed, m.getImpl()->getContextId());
  for (int id : {2, 3, 4})
    EXPECT_EQ(agreed, run.he[id]->getContextId()) << id;
}

TEST(MockupInitProtocol, SingleKeyOwnerRunsAllRoundsAlone)
{
  // One participant holds every role. The router delivers nothing to a sender, so each round runs
  // on an empty inbox and must still succeed.
  InitRun run({1}, {1}, 1, 1);
  const std::vector<RoundOutcome> rounds = run.runAll();
  for (int r = 0; r < 6; ++r)
    EXPECT_TRUE(rounds[r].results.at(1)) << "round " << r + 1;
  EXPECT_FALSE(run.protocol[1]->needsAnotherRound());
}

TEST(MockupInitProtocol, ResetProtocolsRunAgainAndAgreeOnANewId)
{
  struct Case
  {
    const char* name;
    std::vector<int> participants, keyOwners;
    int aggregator;
  };
  const std::vector<Case> cases = {
      {"aggregator is a key owner", {1, 2, 3}, {1, 2, 3}, 3},
      {"aggregator outside the key owners", {1, 2, 3, 4}, {1, 2, 3}, 4},
      {"single key owner", {1}, {1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Initiator 1 in every case; one run object serves all three passes and is reset after each.
    InitRun run(c.participants, c.keyOwners, 1, c.aggregator);
    std::set<int> ids;
    for (int pass = 0; pass < 3; ++pass) {
      SCOPED_TRACE("run " + std::to_string(pass + 1));
      // The messages each kept for itself in the run before must not stand
      // in the way of those of this run.
      for (const RoundOutcome& round : run.runAll())
        for (const auto& [id, result] : round.results)
          EXPECT_TRUE(result) << "participant " << id;
      const int agreed = run.he[1]->getContextId();
      for (int id : c.participants) {
        EXPECT_EQ(agreed, run.he[id]->getContextId()) << id;
        EXPECT_FALSE(run.protocol[id]->needsAnotherRound()) << id;
        // Reset puts the protocol back to round 1, so the same router can run it again.
        run.protocol[id]->resetProtocol();
        EXPECT_EQ(1, run.protocol[id]->getCurrentRound()) << id;
      }
      ids.insert(agreed);
    }
    // Three distinct ids from three passes: each pass drew a new id.
    EXPECT_EQ(3u, ids.size());
  }
}

TEST(MockupInitProtocol, InitiatorMustBeAKeyOwner)
{
  // Participant 2's configuration names 5 as initiator, and 5 is outside the key owners, so the
  // constructor refuses.
  auto keyOwner = makeParticipant(2, {1, 2, 3}, 5, 3);
  EXPECT_THROW_MSG(InitProtocol{*keyOwner}, std::invalid_argument,
                   "AbstractInitProtocol::AbstractInitProtocol - Initiator must "
                   "be a key-owner.");
  // When the participant is itself the outside initiator, the refusal comes from adding its role,
  // with a different text.
  auto initiator = makeParticipant(5, {1, 2, 3}, 5, 3);
  EXPECT_THROW_MSG(InitProtocol{*initiator}, std::invalid_argument,
                   "AbstractProtocol::addRole - the participant is not a "
                   "key-owner and therefore cannot be the initiator.");
}

TEST(MockupInitProtocol, TwoRunsDrawIndependentIds)
{
  // Same participants and configuration in two separate runs.
  InitRun first({1, 2}, {1, 2}, 1, 2);
  InitRun second({1, 2}, {1, 2}, 1, 2);
  first.runAll();
  second.runAll();
  // ASSERT stops the test here if the two draws coincide, since the load check below needs them
  // apart.
  ASSERT_NE(first.he[1]->getContextId(), second.he[1]->getContextId());

  // So objects of one run do not pass the other run's context check.
  CTile tile(*first.he[1]);
  Encoder(*first.he[1]).encodeEncrypt(tile, 1.0);
  std::stringstream bytes;
  tile.save(bytes);
  CTile other(*second.he[1]);
  EXPECT_THROW_MSG(other.load(bytes), std::runtime_error,
                   "loading failed due to mismatching contexts.");
}

TEST(MockupInitProtocol, AggregatorMissingAnAnswerReturnsFalseAndSendsNothing)
{
  InitRun run({1, 2, 3}, {1, 2, 3}, 1, 3);
  // Two rounds leave the key owners' answers waiting for the aggregator's round 3.
  run.router.runRound();
  run.router.runRound();
  std::vector<ProtocolMessage>& toAggregator = run.router.inbox[3];
  ASSERT_EQ(2u, toAggregator.size());
  // Picked by sender, not by position.
  const ProtocolMessage fromFirst = toAggregator[0].getSourceParticipantId() == 1
                                        ? toAggregator[0]
                                        : toAggregator[1];

  // The output vector arrives holding a message; the round empties it.
  std::vector<ProtocolMessage> out = {fromFirst};
  // Only one of the two expected answers: the round returns false rather than throwing, and it
  // still advances the counter from 3 to 4.
  EXPECT_FALSE(run.protocol[3]->executeNextRound(out, {fromFirst}));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(4, run.protocol[3]->getCurrentRound());
}

TEST(MockupInitProtocol, AggregatorNamesTheKeyOwnerThatDidNotAnswer)
{
  InitRun run({1, 2, 3}, {1, 2, 3}, 1, 3);
  run.router.runRound();
  run.router.runRound();
  const std::vector<ProtocolMessage>& received = run.router.inbox[3];
  const ProtocolMessage& fromFirst =
      received[0].getSourceParticipantId() == 1 ? received[0] : received[1];
  std::vector<ProtocolMessage> out;
  // Two messages, which is the expected count, but both from 1: the check by sender throws and
  // names 2.
  EXPECT_THROW_MSG(run.protocol[3]->executeNextRound(out, {fromFirst, fromFirst}),
                   std::invalid_argument,
                   "AbstractProtocol::validateMessagesFromAllKeyOwners - The "
                   "input messages does not contain messages from all other "
                   "key-owners. Missing key-owners: 2");
  // A throw leaves the counter at 3, unlike the false return in the test before.
  EXPECT_EQ(3, run.protocol[3]->getCurrentRound());
}

TEST(MockupInitProtocol, LastRoundNeedsExactlyOneMessage)
{
  InitRun run({1, 2, 3}, {1, 2, 3}, 1, 3);
  // Five rounds leave the aggregator's last message waiting for key owner 2's round 6.
  for (int round = 1; round <= 5; ++round)
    run.router.runRound();
  std::vector<ProtocolMessage> received = run.router.inbox[2];
  ASSERT_EQ(1u, received.size());
  std::vector<ProtocolMessage> out;
  EXPECT_THROW_HAS(
      run.protocol[2]->executeNextRound(out, {received[0], received[0]}),
      std::invalid_argument, "Expected: 1, received: 2");
  // Too few messages returns false, whereas too many threw.
  EXPECT_FALSE(run.protocol[2]->executeNextRound(out, {}));
  // Participant 1, given its real delivered message, completes the protocol.
  EXPECT_TRUE(run.protocol[1]->executeNextRound(out, run.router.inbox[1]));
}

TEST(MockupInitProtocol, FirstRoundTakesNoMessage)
{
  InitRun run({1, 2, 3}, {1, 2, 3}, 1, 3);
  std::vector<ProtocolMessage> out;
  // A hand-made message addressed to key owners for round 1, which takes no input at all.
  ProtocolMessage early(*run.he[3], PROTOCOL_INIT, MP_KEY_OWNER, 1);
  EXPECT_THROW_MSG(run.protocol[2]->executeNextRound(out, {early}),
                   std::invalid_argument,
                   "AbstractProtocol::validateNumMessages - too many input "
                   "messages received. Expected: 0, received: 1");
}

TEST(MockupInitProtocol, SecondRoundWithoutTheIdMessageFailsTheAssertion)
{
  InitRun run({1, 2, 3}, {1, 2, 3}, 1, 3);
  run.router.runRound();
  std::vector<ProtocolMessage> out;
  // The initiator's opening, the one message that round 2 expects.
  const ProtocolMessage m = run.router.inbox[2].at(0);
  for (const std::vector<ProtocolMessage>& input :
       {std::vector<ProtocolMessage>{}, std::vector<ProtocolMessage>{m, m}}) {
    // Zero or two messages trip an internal assertion rather than an argument error; if they do
    // not, messageOf reports what happened instead.
    EXPECT_TRUE(testutil::failsAssertion(
        [&] { run.protocol[2]->executeNextRound(out, input); },
        "hebase/impl/AbstractInitProtocol", "executeNextRound",
        "inputMessages.size() == 1",
        "Init protocol first round output is not of the expected form. Number "
        "of messages: " +
            std::to_string(input.size()) + ". Expected: 1."))
        << testutil::messageOf([&] { run.protocol[2]->executeNextRound(out, input); });
    // The failed round leaves the counter at 2.
    EXPECT_EQ(2, run.protocol[2]->getCurrentRound());
  }
}

} // namespace
} // namespace vantelis
