// The round engine every multi-party protocol shares: rounds, validation of
// incoming messages, roles, messages to self and the printed state.
#include "hebase/ProtocolMessage.h"
#include "hebase/impl/AbstractProtocol.h"
#include "tests/TestUtils.h"
#include "tests/mockup/MultiPartyTestUtils.h"

#include <functional>
#include <sstream>

namespace vantelis {
namespace {

using mptest::makeParticipant;

// The key owners every participant is built with. Participant 4 is not among them, so it serves as
// the outsider in the role and key-owner coverage tests.
const std::vector<int> protocolKeyOwners = {1, 2, 3};

/// Three rounds that each need a set number of input messages and send
/// nothing.
class ThreeRoundProtocol : public AbstractProtocol
{
public:
  // The type defaults to INIT, which matches the messages the fixture's `from` builds by default.
  // The debug-print test passes DECRYPT so that the type shows in the output. With three rounds,
  // getCurrentRound runs from 1 to 3 and reads 4 once the protocol has finished.
  explicit ThreeRoundProtocol(const HeContext& he, ProtocolType type = PROTOCOL_INIT)
      : AbstractProtocol(he)
  {
    setProtocolType(type);
    setTotalNumberOfRounds(3);
  }

  // Number of input messages every round demands. At 0 every round passes with an empty input, and
  // tests raise it between rounds because it is public.
  int needed = 0;

  using AbstractProtocol::addRole;
  using AbstractProtocol::existsMessageFromMyself;
  using AbstractProtocol::receiveMessageFromMyself;
  using AbstractProtocol::removeAllTempRoles;
  using AbstractProtocol::removeRole;
  using AbstractProtocol::sendMessageToMyself;
  using AbstractProtocol::validateInputMessage;
  using AbstractProtocol::validateMessagesFromAllKeyOwners;
  using AbstractProtocol::validateNumMessages;

protected:
  // Every round runs the same check whatever its number. So executeNextRound's result depends only
  // on `needed` and the input count, and clearing the output shows that rounds send nothing.
  bool executeRound(int,
                    std::vector<ProtocolMessage>& outputMessages,
                    const std::vector<ProtocolMessage>& inputMessages) override
  {
    outputMessages.clear();
    // Too few messages is reported by a false return. Too many throws instead, as the
    // ValidateNumMessages test shows.
    return validateNumMessages(needed, inputMessages);
  }
};

class AbstractProtocolTest : public ::testing::Test
{
protected:
  /// Participant 1 is a key owner and the initiator; 4 is neither.
  std::map<int, std::unique_ptr<MockupContext>> he;

  // Every participant gets the same key-owner list and the same further arguments, so they differ
  // only by id. The role tests confirm through getRoles that 1 holds INITIATOR and 2 does not.
  void SetUp() override
  {
    for (int id : {1, 2, 3, 4})
      he[id] = makeParticipant(id, protocolKeyOwners, 1, 3);
  }

  /// A message from participant `from`.
  ProtocolMessage from(int sender, MultiPartyRole role = MP_KEY_OWNER,
                       int round = 1, ProtocolType type = PROTOCOL_INIT)
  {
    // The defaults (KEY_OWNER, round 1, INIT) form a message that a key owner's protocol accepts
    // in round 1. Each test then changes only the field it checks.
    return ProtocolMessage(*he[sender], type, role, round);
  }
};

TEST_F(AbstractProtocolTest, RoundsRunUpToTheTotalAndThenRefuse)
{
  ThreeRoundProtocol p(*he[1]);
  EXPECT_EQ(1, p.getCurrentRound());
  EXPECT_EQ(3, p.getTotalNumberOfRounds());
  std::vector<ProtocolMessage> out;
  for (int round = 1; round <= 3; ++round) {
    EXPECT_TRUE(p.needsAnotherRound()) << round;
    EXPECT_TRUE(p.executeNextRound(out, {}));
  }
  EXPECT_FALSE(p.needsAnotherRound());
  // After the third round the current round is 4, past the total of 3. Another call throws and
  // does not advance the counter further.
  EXPECT_THROW_MSG(p.executeNextRound(out, {}), std::runtime_error,
                   "The current round number is out of range. The protocol has "
                   "already finished or an unexpected error occurred. Current "
                   "round number: 4, total number of rounds in the protocol: 3");
  EXPECT_EQ(4, p.getCurrentRound());
}

TEST_F(AbstractProtocolTest, RoundWithTooFewMessagesReturnsFalseAndStillAdvances)
{
  ThreeRoundProtocol p(*he[1]);
  p.needed = 1;
  std::vector<ProtocolMessage> out;
  // With needed set to 1, an empty input makes the round return false, yet the round still
  // advances from 1 to 2.
  EXPECT_FALSE(p.executeNextRound(out, {}));
  EXPECT_EQ(2, p.getCurrentRound());
  // The message is addressed to round 2 because the current round moved on. The single message
  // then satisfies needed = 1.
  EXPECT_TRUE(p.executeNextRound(out, {from(2, MP_KEY_OWNER, 2)}));
}

TEST_F(AbstractProtocolTest, ValidateNumMessagesComparesWithTheExpectedCount)
{
  ThreeRoundProtocol p(*he[1]);
  const std::vector<ProtocolMessage> three = {from(2), from(3), from(4)};
  const struct
  {
    int expected;
    size_t received;
    bool result;
  } cases[] = {{2, 1, false}, {2, 2, true}, {0, 0, true}, {-1, 0, false}, {-1, 3, false}};
  for (const auto& c : cases) {
    // Takes the first `received` of the three messages, so one vector serves every case.
    const std::vector<ProtocolMessage> messages(three.begin(),
                                                three.begin() + c.received);
    EXPECT_EQ(c.result, p.validateNumMessages(c.expected, messages))
        << c.expected << " of " << c.received;
  }
  EXPECT_THROW_MSG(p.validateNumMessages(2, three), std::invalid_argument,
                   "AbstractProtocol::validateNumMessages - too many input "
                   "messages received. Expected: 2, received: 3");
}

TEST_F(AbstractProtocolTest, MessageChecksFailInTheirOrderOfPrecedence)
{
  ThreeRoundProtocol p(*he[1]);
  // Each expected error is this prefix, then the failing check's own text, then the message's
  // metadata string.
  const std::string prefix = "The given message is invalid.\n Error message: ";
  const struct
  {
    std::string name;
    ProtocolMessage message;
    std::string text;
  } cases[] = {
      {"own message with every other field wrong",
       from(1, MP_AGGREGATOR, 2, PROTOCOL_DECRYPT),
       "AbstractProtocol::validateMessageMetadata - The message was created by "
       "the participant of this protocol. It should not receive it."},
      {"wrong type, role and round", from(2, MP_AGGREGATOR, 2, PROTOCOL_DECRYPT),
       "AbstractProtocol::validateMessageMetadata - The protocol type of the "
       "message does not match the protocol type of the protocol. Protocol type "
       "of message: DECRYPT, protocol type of the protocol: INIT"},
      {"wrong role and round", from(2, MP_AGGREGATOR, 2),
       "The destination role of the message does not match the roles of the "
       "current participant. Message destination role: AGGREGATOR, roles of the "
       "current participant: KEY-OWNER; INITIATOR"},
      {"wrong round", from(2, MP_KEY_OWNER, 2),
       "The round number in which this message is to be received by the "
       "destination does not match the current round number. The message "
       "should be received on round: 2, the current round number:1"},
  };
  // The checks fire in the order sender-is-self, type, role, round. Each case spoils every field
  // from its own check onward, so only its first failing check can be the reported one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW_MSG(p.validateInputMessage(c.message), std::invalid_argument,
                     prefix + c.text + c.message.getMetadataAsString(false));
    // The same rejection shows up as a false return instead of an exception.
    EXPECT_FALSE(p.isInputMessageValidForCurrentRound(c.message));
    std::vector<ProtocolMessage> out;
    // One bad message next to a valid one from 3 makes the whole round throw. The round then stays
    // at 1, unlike the false-returning case where it advanced.
    EXPECT_THROW(p.executeNextRound(out, {from(3), c.message}),
                 std::invalid_argument);
    EXPECT_EQ(1, p.getCurrentRound());
  }
  // The unaltered message from 2 passes, so each case failed only because of the fields it
  // changed.
  EXPECT_TRUE(p.isInputMessageValidForCurrentRound(from(2)));
}

TEST_F(AbstractProtocolTest, RoleTextListsNothingForAParticipantWithoutRoles)
{
  // Participant 4 holds no roles, so the printed role list is empty and is followed directly by
  // the newline and the metadata.
  ThreeRoundProtocol p(*he[4]);
  EXPECT_THROW_HAS(p.validateInputMessage(from(2)), std::invalid_argument,
                   "Message destination role: KEY-OWNER, roles of the current "
                   "participant: \nMessage metadata:");
}

TEST_F(AbstractProtocolTest, EveryOtherKeyOwnerMustHaveAnswered)
{
  ThreeRoundProtocol keyOwner(*he[1]);
  ThreeRoundProtocol outsider(*he[4]);
  // The text goes on with " other key-owners" for a protocol run by a key owner, which excludes
  // itself. For the outsider it goes on with " key-owners".
  const std::string prefix =
      "AbstractProtocol::validateMessagesFromAllKeyOwners - The input messages "
      "does not contain messages from all";
  const struct
  {
    std::string name;
    ThreeRoundProtocol* protocol;
    std::vector<int> senders;
    std::string error;
  } cases[] = {
      {"key owner 1 hears from 2 only", &keyOwner, {2},
       prefix + " other key-owners. Missing key-owners: 3"},
      {"key owner 1 hears from nobody", &keyOwner, {},
       prefix + " other key-owners. Missing key-owners: 2, 3"},
      {"key owner 1 hears twice from 2", &keyOwner, {2, 2},
       prefix + " other key-owners. Missing key-owners: 3"},
      {"outsider 4 hears from 1 and 3", &outsider, {1, 3},
       prefix + " key-owners. Missing key-owners: 2"},
      {"key owner 1 hears from everybody", &keyOwner, {2, 3, 4}, ""},
      {"outsider 4 hears from every key owner", &outsider, {3, 2, 1}, ""},
  };
  // Two messages from 2 count once, so 3 is still missing. A message from non-key-owner 4 is
  // accepted alongside the others, and the order of senders does not matter.
  for (const auto& c : cases) {
    std::vector<ProtocolMessage> messages;
    for (int id : c.senders)
      messages.push_back(from(id));
    EXPECT_EQ(c.error.empty() ? "<none>" : c.error,
              testutil::messageOf(
                  [&] { c.protocol->validateMessagesFromAllKeyOwners(messages); },
                  "<none>"))
        << c.name;
  }
}

TEST_F(AbstractProtocolTest, MessagesToSelfAreKeptForTheirRound)
{
  ThreeRoundProtocol p(*he[1]);
  const ProtocolMessage m = from(1, MP_KEY_OWNER, 2);
  // With -1 the message is filed under its own round 2, which existsMessageFromMyself(2) confirms.
  p.sendMessageToMyself(m, -1);
  EXPECT_TRUE(p.existsMessageFromMyself(2));
  // In round 1 the lookup with -1 finds nothing. Receiving throws with a text that names the
  // current round.
  EXPECT_FALSE(p.existsMessageFromMyself(-1));
  EXPECT_THROW_MSG(p.receiveMessageFromMyself(-1), std::runtime_error,
                   "AbstractProtocol::receiveMessageFromMyself - there doesn't "
                   "exist a message from the participant to itself for the "
                   "current round.");
  // A second message for a round that already holds one is refused.
  EXPECT_THROW_MSG(p.sendMessageToMyself(m, 2), std::runtime_error,
                   "AbstractProtocol::sendMessageToMyself - there is already "
                   "exist a message from the participant to itself for the "
                   "given round.");
  // Rounds 0 and 4 lie outside 1..3 and are refused.
  for (int round : {0, 4})
    EXPECT_THROW_MSG(p.sendMessageToMyself(m, round), std::runtime_error,
                     "AbstractProtocol::sendMessageToMyself - round number is "
                     "invalid.");
  std::vector<ProtocolMessage> out;
  // One round moves the current round to 2, where receiving with -1 finds the message stored for
  // round 2.
  p.executeNextRound(out, {});
  const ProtocolMessage& kept = p.receiveMessageFromMyself(-1);
  EXPECT_EQ(m.getMetadataAsString(true), kept.getMetadataAsString(true));
  // The kept message has metadata equal to m's but a different impl pointer, so m and the kept
  // message do not share one impl.
  EXPECT_NE(m.getImpl(), kept.getImpl());
}

TEST_F(AbstractProtocolTest, RolesFollowTheKeyOwnerRules)
{
  ThreeRoundProtocol owner(*he[2]);
  ThreeRoundProtocol outsider(*he[4]);
  // Key owner 2 starts with KEY_OWNER alone, without INITIATOR. The outsider starts with no roles.
  EXPECT_EQ(std::set<MultiPartyRole>{MP_KEY_OWNER}, owner.getRoles());
  EXPECT_TRUE(outsider.getRoles().empty());

  EXPECT_THROW_MSG(outsider.addRole(MP_INITIATOR), std::invalid_argument,
                   "AbstractProtocol::addRole - the participant is not a "
                   "key-owner and therefore cannot be the initiator.");
  EXPECT_THROW_MSG(outsider.addRole(MP_PLAINTEXT_AGGREGATOR),
                   std::invalid_argument,
                   "AbstractProtocol::addRole - plaintext-aggregator which is a "
                   "non-key-owner is not supported.");
  // Removing KEY_OWNER from the outsider, which lacks it, is accepted. From a key owner it throws.
  EXPECT_NO_THROW(outsider.removeRole(MP_KEY_OWNER));
  EXPECT_THROW_MSG(owner.removeRole(MP_KEY_OWNER), std::invalid_argument,
                   "AbstractProtocol::removeRole - cannot remove key-owner role.");

  owner.addRole(MP_PLAINTEXT_AGGREGATOR);
  owner.addRole(MP_PLAINTEXT_AGGREGATOR);
  owner.addRole(MP_AGGREGATOR);
  owner.addRole(MP_CIPHERTEXT_HOLDER);
  // Roles form a set, so adding PLAINTEXT_AGGREGATOR twice counts once: KEY_OWNER plus three
  // distinct roles makes 4.
  EXPECT_EQ(4u, owner.getRoles().size());
  // Leaves participant 2 with KEY_OWNER alone. The reset test shows that INITIATOR survives for
  // participant 1.
  owner.removeAllTempRoles();
  EXPECT_EQ(std::set<MultiPartyRole>{MP_KEY_OWNER}, owner.getRoles());
}

TEST_F(AbstractProtocolTest, DebugPrintShowsTheRoundAndAtRegularTheRoles)
{
  ThreeRoundProtocol p(*he[1], PROTOCOL_DECRYPT);
  const struct
  {
    std::string title;
    Verbosity verbosity;
    std::string expected;
  } cases[] = {
      {"", VERBOSITY_NONE, ""},
      {"", VERBOSITY_LOW, "Protocol:\nCurrent round: 1 out of 3\n\n"},
      {"Participant 1", VERBOSITY_REGULAR,
       "Participant 1\nCurrent round: 1 out of 3\nProtocol type: DECRYPT\n"
       "Participant roles: KEY-OWNER, INITIATOR\nParticipant ID: 1\n\n"},
  };
  // NONE prints nothing. LOW prints the title, or "Protocol:" when the title is empty, and the
  // round. REGULAR adds type, roles (joined by ", " here, unlike the "; " in validation errors)
  // and id.
  for (const auto& c : cases) {
    std::ostringstream out;
    p.debugPrint(c.title, c.verbosity, out);
    EXPECT_EQ(c.expected, out.str()) << c.verbosity;
  }
  std::vector<ProtocolMessage> out;
  // Three rounds take the current round to 4, so LOW prints that the protocol already finished.
  for (int i = 0; i < 3; ++i)
    p.executeNextRound(out, {});
  std::ostringstream finished;
  p.debugPrint("", VERBOSITY_LOW, finished);
  EXPECT_EQ("Protocol:\nCurrent round: the protocol already finished\n\n",
            finished.str());
}

TEST_F(AbstractProtocolTest, ResetGoesBackToRoundOneKeepsRolesAndDropsMessagesToSelf)
{
  ThreeRoundProtocol p(*he[1]);
  p.sendMessageToMyself(from(1, MP_KEY_OWNER, 2));
  std::vector<ProtocolMessage> out;
  p.executeNextRound(out, {});
  p.executeNextRound(out, {});
  // Reset returns to round 1 and keeps KEY_OWNER and INITIATOR. It also drops the message stored
  // for round 2, so storing another one for that round no longer clashes.
  p.resetProtocol();
  EXPECT_EQ(1, p.getCurrentRound());
  EXPECT_EQ((std::set<MultiPartyRole>{MP_KEY_OWNER, MP_INITIATOR}), p.getRoles());
  EXPECT_FALSE(p.existsMessageFromMyself(2));
  // The next run keeps its own message for the same round.
  EXPECT_NO_THROW(p.sendMessageToMyself(from(1, MP_KEY_OWNER, 2)));
}

TEST_F(AbstractProtocolTest, ContextWithoutMultiPartyConfigurationIsRefused)
{
  auto single = mptest::makeSingleParty();
  // Building the protocol over a context without a multi-party configuration throws from the
  // constructor.
  EXPECT_THROW_MSG(ThreeRoundProtocol{*single}, std::runtime_error,
                   "This HE context is not multi-party");
}

} // namespace
} // namespace vantelis
