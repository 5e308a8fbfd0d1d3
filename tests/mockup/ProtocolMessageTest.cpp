// Protocol messages on the mockup backend: their texts, their saved form,
// copying, and the contexts that cannot make them.
#include "hebase/CTile.h"
#include "hebase/DecryptProtocol.h"
#include "hebase/Encoder.h"
#include "hebase/InitProtocol.h"
#include "hebase/ProtocolMessage.h"
#include "hebase/impl/AbstractProtocol.h"
#include "hebase/impl/MultiPartyUtils.h"
#include "hebase/mockup/DebugContext.h"
#include "hebase/mockup/MockupProtocolMessage.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/utils/SaveableHeader.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/EncryptedData.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"
#include "tests/TestUtils.h"
#include "tests/mockup/MultiPartyTestUtils.h"

#include <functional>
#include <sstream>

namespace vantelis {
namespace {

using mptest::makeParticipant;
using mptest::makeSingleParty;
using testutil::b8;
using testutil::le32;

// Key owners shared by most tests; PayloadsLoadBackOnAContextWithTheSameId asserts that two
// contexts made with this list share a context id.
const std::vector<int> messageKeyOwners = {1, 2, 3};

// Slot i holds shift + i / 8, so shift 1 gives 1, 1.125, up to 2.875 in slot 15, filling the 16
// slots of makeParticipant's contexts.
std::vector<double> tileValues(double shift)
{
  std::vector<double> v(16);
  for (int i = 0; i < 16; ++i)
    v[i] = shift + i / 8.0;
  return v;
}

std::shared_ptr<const CTile> encryptedTile(const HeContext& he, double shift)
{
  auto tile = std::make_shared<CTile>(he);
  Encoder(he).encodeEncrypt(*tile, tileValues(shift));
  return tile;
}

// Entry i of the 15 holds shift + i / 4, so shift 2 runs from 2 to 5.5.
DoubleTensor tensorValues(double shift)
{
  DoubleTensor t({3, 5});
  for (int i = 0; i < t.size(); ++i)
    t.at(i) = shift + i / 4.0;
  return t;
}

/// A tensor of 3 x 5 values under tiles of 4 x 4: two tiles.
std::shared_ptr<const CTileTensor> encryptedTensor(const HeContext& he,
                                                   double shift)
{
  // Three rows fit in one tile of 4; five columns need ceil(5 / 4) = 2.
  auto tensor = std::make_shared<CTileTensor>(he);
  TTEncoder(he).encodeEncrypt(*tensor, TTShape({4, 4}), tensorValues(shift));
  return tensor;
}

void expectValues(const std::vector<double>& expected,
                  const std::vector<double>& actual)
{
  // An ASSERT failure here returns only from this helper; the calling test goes on.
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(expected[i], actual[i], 1e-9) << "slot " << i;
}

// Throws std::bad_cast if the message's implementation is not the mockup one. Gives write access
// to members only that class has, such as the ciphertext shares.
MockupProtocolMessage& mockupMessageOf(const ProtocolMessage& m)
{
  return dynamic_cast<MockupProtocolMessage&>(*m.getImpl());
}

// The whole saved form, header included, as Saveable::load reads it.
std::string savedBytes(const ProtocolMessage& m)
{
  std::ostringstream out;
  m.save(out);
  return out.str();
}

TEST(ProtocolMessage, RoleAndTypeTexts)
{
  const struct
  {
    int value;
    std::string role;
    std::string type;
  } cases[] = {
      {0, "KEY-OWNER", "INIT"},
      {1, "INITIATOR", "DECRYPT"},
      {2, "AGGREGATOR", "INVALID-PROTOCOL-TYPE"},
      {3, "CIPHERTEXT-HOLDER", "INVALID-PROTOCOL-TYPE"},
      {4, "PLAINTEXT-AGGREGATOR", "INVALID-PROTOCOL-TYPE"},
      {5, "INVALID-ROLE-TYPE", "INVALID-PROTOCOL-TYPE"},
      {-1, "INVALID-ROLE-TYPE", "INVALID-PROTOCOL-TYPE"},
  };
  // Each value is cast to both enumerations. Roles are known for 0 to 4, protocol types only for 0
  // and 1, and anything else, negative values included, maps to an invalid text.
  for (const auto& c : cases) {
    EXPECT_EQ(c.role, AbstractProtocol::protocolRoleToString(
                          static_cast<MultiPartyRole>(c.value)))
        << c.value;
    EXPECT_EQ(c.type, AbstractProtocol::protocolTypeToString(
                          static_cast<ProtocolType>(c.value)))
        << c.value;
  }
}

TEST(ProtocolMessage, MetadataTextsNameSenderRoleTypeAndRound)
{
  auto he = makeParticipant(3, messageKeyOwners, 1, 3);
  const struct
  {
    int round;
    std::string singleLine;
    std::string readable;
  } cases[] = {
      {2, "source_id_3_dest_role_KEY-OWNER_protocol_type_DECRYPT_for_round_2_",
       "\nMessage metadata:\nSource ID: 3\nDestination role: KEY-OWNER\n"
       "Protocol type: DECRYPT\nTo be received on round #: 2"},
      {-1,
       "source_id_3_dest_role_KEY-OWNER_protocol_type_DECRYPT_for_round_-1_",
       "\nMessage metadata:\nSource ID: 3\nDestination role: KEY-OWNER\n"
       "Protocol type: DECRYPT\nTo be received on round #: -1"},
  };
  for (const auto& c : cases) {
    // The round is printed as given, -1 included, so the constructor does not reject it.
    ProtocolMessage m(*he, PROTOCOL_DECRYPT, MP_KEY_OWNER, c.round);
    EXPECT_EQ(c.singleLine, m.getMetadataAsString(true));
    EXPECT_EQ(c.readable, m.getMetadataAsString(false));
  }
}

TEST(ProtocolMessage, DebugPrintFramesTheReadableMetadata)
{
  auto he = makeParticipant(3, messageKeyOwners, 1, 3);
  ProtocolMessage m(*he, PROTOCOL_INIT, MP_AGGREGATOR, 4);
  const std::string metadata = m.getMetadataAsString(false);
  const struct
  {
    std::string title;
    Verbosity verbosity;
    std::string expected;
  } cases[] = {
      {"", VERBOSITY_NONE, ""},
      {"", VERBOSITY_LOW, "ProtocolMessage" + metadata + "\n"},
      {"sent", VERBOSITY_REGULAR, "ProtocolMessage sent:" + metadata + "\n"},
  };
  // VERBOSITY_NONE prints nothing. Otherwise a non-empty title follows after a space and ends with
  // a colon, and the metadata brings its own leading newline.
  for (const auto& c : cases) {
    std::ostringstream out;
    m.debugPrint(c.title, c.verbosity, out);
    EXPECT_EQ(c.expected, out.str()) << c.title << " " << c.verbosity;
  }
}

TEST(ProtocolMessage, EmptyMessageIsAMockupMessageWithoutPayloads)
{
  auto he = makeParticipant(2, messageKeyOwners, 1, 3);
  ProtocolMessage m(*he);
  const MockupProtocolMessage& impl = mockupMessageOf(m);
  // A message made from the context alone carries id 0 and no payload, and refers to the given
  // context.
  EXPECT_EQ(0, impl.getContextId());
  EXPECT_EQ(nullptr, impl.getEncryptedData());
  EXPECT_EQ(nullptr, impl.getCTileTensor());
  EXPECT_EQ(nullptr, impl.getCTile());
  EXPECT_TRUE(impl.getCiphertextsShares().empty());
  EXPECT_EQ(&*he, &m.getHeContext());
}

TEST(ProtocolMessage, SaveWritesTheHeaderAndA23ByteBody)
{
  auto he = makeParticipant(3, messageKeyOwners, 1, 3);
  ProtocolMessage m(*he, PROTOCOL_DECRYPT, MP_PLAINTEXT_AGGREGATOR, 3);
  m.getImpl()->setContextId(77);

  std::ostringstream body;
  // Body only: four 32-bit fields, three one-byte payload flags (all false here), and the carried
  // id, so 4 * 4 + 3 + 4 = 23 bytes.
  EXPECT_EQ(23, m.getImpl()->save(body));
  // Type DECRYPT is 1 and role PLAINTEXT-AGGREGATOR is 4; the two 3s are the sender and the round.
  EXPECT_EQ(le32(1) + le32(3) + le32(4) + le32(3) + b8(false) + b8(false) +
                b8(false) + le32(77),
            body.str());

  std::ostringstream header;
  // The header holds the sending context's id, not the carried 77, and that header id is what
  // loading compares.
  SaveableHeader("ProtocolMessage", he->getContextId()).save(header);
  EXPECT_EQ(header.str() + body.str(), savedBytes(m));
}

TEST(ProtocolMessage, PayloadsLoadBackOnAContextWithTheSameId)
{
  auto sender = makeParticipant(3, messageKeyOwners, 1, 3);
  auto receiver = makeParticipant(2, messageKeyOwners, 1, 3);
  // Same key owners, initiator and aggregator give the same id, so the load below is allowed.
  ASSERT_EQ(sender->getContextId(), receiver->getContextId());

  ProtocolMessage m(*sender, PROTOCOL_DECRYPT, MP_KEY_OWNER, 2);
  m.getImpl()->setCTile(encryptedTile(*sender, 1));
  m.getImpl()->setCTileTensor(encryptedTensor(*sender, 2));
  // A carried id unrelated to the context's, restored exactly.
  m.getImpl()->setContextId(-5);

  std::istringstream in(savedBytes(m));
  // Reads the header and builds a new ProtocolMessage on the receiver's context.
  std::shared_ptr<Saveable> loaded = Saveable::load(*receiver, in);
  auto& back = dynamic_cast<ProtocolMessage&>(*loaded);
  EXPECT_EQ(m.getMetadataAsString(true), back.getMetadataAsString(true));
  EXPECT_EQ(-5, back.getImpl()->getContextId());
  EXPECT_EQ(&*receiver, &back.getHeContext());
  // Never set, so it is saved absent and loaded absent.
  EXPECT_EQ(nullptr, back.getImpl()->getEncryptedData());
  ASSERT_NE(nullptr, back.getImpl()->getCTile());
  ASSERT_NE(nullptr, back.getImpl()->getCTileTensor());
  expectValues(tileValues(1),
               Encoder(*receiver).decryptDecodeDouble(*back.getImpl()->getCTile()));
  const DoubleTensor tensor =
      TTEncoder(*receiver).decryptDecodeDouble(*back.getImpl()->getCTileTensor());
  ASSERT_EQ(tensorValues(2).getShape(), tensor.getShape());
  for (int i = 0; i < tensor.size(); ++i)
    EXPECT_NEAR(tensorValues(2).at(i), tensor.at(i), 1e-9) << i;
}

TEST(ProtocolMessage, TypesAndRolesOutsideTheirEnumerationsAreRefused)
{
  // Once loaded as they were, such messages failed only where a protocol
  // used them, and printed as no value at all.
  auto he = makeParticipant(3, messageKeyOwners, 1, 3);
  ProtocolMessage m(*he, PROTOCOL_DECRYPT, MP_KEY_OWNER, 2);
  const std::string bytes = savedBytes(m);
  // With no payloads the 23-byte body is the tail, so the type sits at body and the role at body +
  // 8.
  const size_t body = bytes.size() - 23;
  struct Case
  {
    size_t at;
    std::int32_t value;
    std::string message;
  };
  const Case cases[] = {
      {body, 2, "Cannot load a ProtocolMessage: the protocol type 2 is none of the known ones"},
      {body, -1, "Cannot load a ProtocolMessage: the protocol type -1 is none of the known ones"},
      {body + 8, 5,
       "Cannot load a ProtocolMessage: the destination role 5 is none of the known ones"},
      {body + 8, -7,
       "Cannot load a ProtocolMessage: the destination role -7 is none of the known ones"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string forged = bytes;
    // Overwrites one 32-bit field in place, keeping the stream length.
    forged.replace(c.at, 4, le32(c.value));
    std::istringstream in(forged);
    EXPECT_THROW_MSG(Saveable::load(*he, in), std::runtime_error, c.message);
    // A refused in-place load leaves the target's routing as it was.
    ProtocolMessage target(*he, PROTOCOL_INIT, MP_INITIATOR, 5);
    std::istringstream again(forged);
    EXPECT_THROW_MSG(target.load(again), std::runtime_error, c.message);
    EXPECT_EQ(PROTOCOL_INIT, target.getProtocolType());
    EXPECT_EQ(MP_INITIATOR, target.getDestinationRole());
    EXPECT_EQ(5, target.getToBeReceivedOnRound());
  }
  // The last of each loads, and so does an empty message, whose routing no
  // constructor set.
  std::string last = bytes;
  // DECRYPT and PLAINTEXT-AGGREGATOR are the highest known values, and they still load.
  last.replace(body, 4, le32(PROTOCOL_DECRYPT));
  last.replace(body + 8, 4, le32(MP_PLAINTEXT_AGGREGATOR));
  std::istringstream in(last);
  ProtocolMessage target(*he);
  const std::string empty = savedBytes(target);
  target.load(in);
  EXPECT_EQ(MP_PLAINTEXT_AGGREGATOR, target.getDestinationRole());
  std::istringstream emptyIn(empty);
  // Whatever routing an empty message holds passes the same check and saves back byte for byte.
  target.load(emptyIn);
  EXPECT_EQ(empty, savedBytes(target));

  // A message is made with known ones only.
  EXPECT_THROW_MSG(ProtocolMessage(*he, static_cast<ProtocolType>(2), MP_KEY_OWNER, 1),
                   std::invalid_argument,
                   "ProtocolMessage: the protocol type 2 is none of the known ones");
  EXPECT_THROW_MSG(ProtocolMessage(*he, PROTOCOL_INIT, static_cast<MultiPartyRole>(5), 1),
                   std::invalid_argument,
                   "ProtocolMessage: the destination role 5 is none of the known ones");
}

TEST(ProtocolMessage, LoadOnAContextWithAnotherIdIsRefused)
{
  auto sender = makeParticipant(3, messageKeyOwners, 1, 3);
  // Key owners {1, 2} give another context id, so both load paths stop at the header.
  auto other = makeParticipant(2, {1, 2}, 1, 2);
  ASSERT_NE(sender->getContextId(), other->getContextId());
  ProtocolMessage m(*sender, PROTOCOL_DECRYPT, MP_KEY_OWNER, 2);
  m.getImpl()->setCTile(encryptedTile(*sender, 1));
  const std::string bytes = savedBytes(m);

  std::istringstream in(bytes);
  EXPECT_THROW_MSG(Saveable::load(*other, in), std::runtime_error,
                   "loading failed due to mismatching contexts.");
  ProtocolMessage target(*other);
  std::istringstream again(bytes);
  EXPECT_THROW_MSG(target.load(again), std::runtime_error,
                   "loading failed due to mismatching contexts.");
}

TEST(ProtocolMessage, LoadReplacesEveryPayloadAndKeepsTheShares)
{
  auto he = makeParticipant(2, messageKeyOwners, 1, 3);
  ProtocolMessage saved(*he, PROTOCOL_DECRYPT, MP_KEY_OWNER, 2);
  saved.getImpl()->setCTile(encryptedTile(*he, 5));

  ProtocolMessage target(*he, PROTOCOL_INIT, MP_AGGREGATOR, 4);
  target.getImpl()->setCTile(encryptedTile(*he, 9));
  target.getImpl()->setCTileTensor(encryptedTensor(*he, 0));
  // Shares held only by the target, which the load must not drop.
  mockupMessageOf(target).setCiphertextsShares({*encryptedTile(*he, 7)});

  std::istringstream in(savedBytes(saved));
  target.load(in);
  EXPECT_EQ(saved.getMetadataAsString(true), target.getMetadataAsString(true));
  expectValues(tileValues(5),
               Encoder(*he).decryptDecodeDouble(*target.getImpl()->getCTile()));
  // Saved absent, so absent once loaded: the message is the saved one.
  EXPECT_EQ(nullptr, target.getImpl()->getCTileTensor());
  // The saved form has no shares, so the target keeps its own.
  ASSERT_EQ(1u, mockupMessageOf(target).getCiphertextsShares().size());
  expectValues(tileValues(7), Encoder(*he).decryptDecodeDouble(
                                  mockupMessageOf(target).getCiphertextsShares()[0]));
}

TEST(ProtocolMessage, SavedFormLeavesTheSharesBehind)
{
  auto he = makeParticipant(2, messageKeyOwners, 1, 3);
  ProtocolMessage m(*he, PROTOCOL_DECRYPT, MP_PLAINTEXT_AGGREGATOR, 3);
  mockupMessageOf(m).setCiphertextsShares(
      {*encryptedTile(*he, 1), *encryptedTile(*he, 2)});
  ProtocolMessage withoutShares(*he, PROTOCOL_DECRYPT, MP_PLAINTEXT_AGGREGATOR, 3);
  // The bytes match those of a message without shares, so shares never reach the saved form.
  EXPECT_EQ(savedBytes(withoutShares), savedBytes(m));

  // A round trip through save and Saveable::load on the same context drops the shares while the
  // routing survives.
  ProtocolMessage back = mptest::throughBytes(m, *he);
  EXPECT_EQ(m.getMetadataAsString(true), back.getMetadataAsString(true));
  EXPECT_TRUE(mockupMessageOf(back).getCiphertextsShares().empty());
}

TEST(ProtocolMessage, CopiesNeverShareAPayloadOrAShare)
{
  auto he = makeParticipant(2, messageKeyOwners, 1, 3);
  ProtocolMessage source(*he, PROTOCOL_DECRYPT, MP_KEY_OWNER, 2);
  // The source holds all three payloads, a carried id and one share, so every kind is checked in
  // the copies.
  auto data = std::make_shared<EncryptedData>(*he);
  EncryptedBatch batch(*he);
  batch.addItem(encryptedTensor(*he, 3));
  data->addBatch(batch);
  source.getImpl()->setEncryptedData(data);
  source.getImpl()->setCTileTensor(encryptedTensor(*he, 1));
  source.getImpl()->setCTile(encryptedTile(*he, 2));
  source.getImpl()->setContextId(12);
  mockupMessageOf(source).setCiphertextsShares({*encryptedTile(*he, 4)});

  // Starts empty, then takes the source by copy assignment; the other copy comes from the copy
  // constructor.
  ProtocolMessage assigned(*he);
  assigned = source;
  ProtocolMessage constructed(source);
  for (ProtocolMessage* copy : {&constructed, &assigned}) {
    const auto& c = *copy->getImpl();
    const auto& s = *source.getImpl();
    EXPECT_EQ(source.getMetadataAsString(true), copy->getMetadataAsString(true));
    EXPECT_EQ(12, c.getContextId());
    ASSERT_NE(nullptr, c.getEncryptedData());
    // Distinct pointers with equal contents: each copy holds its own payload objects.
    EXPECT_NE(s.getEncryptedData(), c.getEncryptedData());
    EXPECT_EQ(1u, c.getEncryptedData()->getNumBatches());
    EXPECT_NE(s.getCTileTensor(), c.getCTileTensor());
    EXPECT_NE(s.getCTile(), c.getCTile());
    expectValues(tileValues(2), Encoder(*he).decryptDecodeDouble(*c.getCTile()));
    const auto& shares = mockupMessageOf(*copy).getCiphertextsShares();
    ASSERT_EQ(1u, shares.size());
    // The share is compared by address too, so the copy holds its own share.
    EXPECT_NE(&mockupMessageOf(source).getCiphertextsShares()[0], &shares[0]);
    expectValues(tileValues(4), Encoder(*he).decryptDecodeDouble(shares[0]));
  }

  // Replacing what the copy holds leaves the source as it was.
  mockupMessageOf(constructed).setCiphertextsShares({});
  constructed.getImpl()->setCTile(encryptedTile(*he, 8));
  ASSERT_EQ(1u, mockupMessageOf(source).getCiphertextsShares().size());
  expectValues(tileValues(2),
               Encoder(*he).decryptDecodeDouble(*source.getImpl()->getCTile()));
}

TEST(ProtocolMessage, SettingTheSharesToThemselvesKeepsThem)
{
  auto he = makeParticipant(2, messageKeyOwners, 1, 3);
  ProtocolMessage m(*he);
  MockupProtocolMessage& impl = mockupMessageOf(m);
  impl.setCiphertextsShares({*encryptedTile(*he, 1), *encryptedTile(*he, 2)});
  // The argument is the very vector being replaced; both shares remain, and the second still
  // decrypts to shift 2's values.
  impl.setCiphertextsShares(impl.getCiphertextsShares());
  ASSERT_EQ(2u, impl.getCiphertextsShares().size());
  expectValues(tileValues(2),
               Encoder(*he).decryptDecodeDouble(impl.getCiphertextsShares()[1]));
}

TEST(ProtocolMessage, ContextIdFollowsTheContext)
{
  auto he = makeParticipant(2, messageKeyOwners, 1, 3);
  ProtocolMessage m(*he, PROTOCOL_INIT, MP_KEY_OWNER, 2);
  m.getImpl()->setContextId(4);
  he->setContextId(123456);
  // The message's own getContextId reads the context's current id, while the implementation keeps
  // the carried 4 apart from it.
  EXPECT_EQ(123456, m.getContextId());
  EXPECT_EQ(4, m.getImpl()->getContextId());
}

TEST(ProtocolMessage, AddressedMessageNeedsAMultiPartyContext)
{
  auto he = makeSingleParty();
  // A single-party context can make an empty message but not an addressed one.
  EXPECT_NO_THROW(ProtocolMessage{*he});
  EXPECT_THROW_MSG(ProtocolMessage(*he, PROTOCOL_INIT, MP_KEY_OWNER, 2),
                   std::runtime_error, "This HE context is not multi-party");
}

TEST(ProtocolMessage, MovedFromMessageRefusesUse)
{
  auto he = makeParticipant(2, messageKeyOwners, 1, 3);
  ProtocolMessage source(*he, PROTOCOL_INIT, MP_KEY_OWNER, 2);
  ProtocolMessage target(std::move(source));
  EXPECT_EQ(2, target.getToBeReceivedOnRound());
  // Using a moved-from message throws runtime_error; assigning a message to it makes it usable
  // again.
  EXPECT_THROW(source.getToBeReceivedOnRound(), std::runtime_error);
  source = target;
  EXPECT_EQ(2, source.getToBeReceivedOnRound());
}

TEST(MultiPartyFactory, ContextsWithoutOneRefuseEveryMultiPartyObject)
{
  SealCkksContext seal;
  MockupContext first;
  MockupContext second;
  DebugContext debug(first, second, 1e-5, false);
  const std::string text = "This HeContext cannot provide MultiPartyUtils";
  // Neither the SEAL context nor a debug context, even one built over two mockups, provides
  // multi-party utilities, so every multi-party object refuses with the same text.
  for (HeContext* he : std::vector<HeContext*>{&seal, &debug}) {
    SCOPED_TRACE(he->getLibraryName());
    EXPECT_THROW_MSG(ProtocolMessage{*he}, std::runtime_error, text);
    EXPECT_THROW_MSG(ProtocolMessage(*he, PROTOCOL_INIT, MP_KEY_OWNER, 1),
                     std::runtime_error, text);
    EXPECT_THROW_MSG(InitProtocol{*he}, std::runtime_error, text);
    EXPECT_THROW_MSG(DecryptProtocol{*he}, std::runtime_error, text);
  }
}

TEST(MultiPartyFactory, MockupContextHandsOutANewFactoryEveryTime)
{
  auto he = makeParticipant(1, messageKeyOwners, 1, 3);
  const HeContext& readOnly = *he;
  // Each call, through a mutable or a const reference, returns a new pointer.
  EXPECT_NE(he->getMultiPartyUtils(), he->getMultiPartyUtils());
  EXPECT_NE(readOnly.getMultiPartyUtils(), readOnly.getMultiPartyUtils());
  // The factory obtained through the const reference throws runtime_error when asked for an init
  // protocol.
  EXPECT_THROW(readOnly.getMultiPartyUtils()->createAbstractInitProtocol(),
               std::runtime_error);
}

} // namespace
} // namespace vantelis
