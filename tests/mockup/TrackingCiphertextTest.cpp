/*
 * Tests the bookkeeping of TrackingCiphertext through MockupContext. The bookkeeping covers the
 * chain index a fresh, forced or loaded ciphertext carries, how that index may change, and how
 * operands with different chain indices or devices are matched or refused. mockupWithTraits sets
 * three chain-index traits before init, so validateAndMakeCompatible can be checked under each
 * combination. Error cases check both the exact message and that the operands keep their state.
 * The counting tests show which chain index each save, load or operation is filed under.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "hebase/mockup/MockupCiphertext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/mockup/MockupPlaintext.h"
#include "hebase/utils/BinIoUtils.h"
#include "tests/mockup/MockupTestUtils.h"

using namespace vantelis;
using namespace vantelis::testing_mockup;

namespace {

// Traits are imitated before init. Setting explicitChainIndices to false hides chain indices, so
// getChainIndex reports -1.
std::unique_ptr<MockupContext> mockupWithTraits(bool reduce, bool increase,
                                                bool explicitChainIndices =
                                                    true)
{
  auto he = std::make_unique<MockupContext>();
  HeTraits traits = he->getTraits();
  traits.setBool("automaticallyMatchChainIndicesReduce", reduce);
  traits.setBool("automaticallyMatchChainIndicesIncreasePTile", increase);
  traits.setBool("supportsExplicitChainIndices", explicitChainIndices);
  he->imitateTraits(traits);
  he->init(insecureRequirement(4, 8));
  return he;
}

} // namespace

// A cipher that was created but never encrypted has chain index -1 and reports GPU0 as its device.
TEST(TrackingCiphertext, NewCiphertextHasNoChainIndexAndNoDevice)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  auto c = he.createAbstractCipher();
  EXPECT_EQ(c->getChainIndex(), -1);
  EXPECT_EQ(static_cast<int>(c->getCurrentDevice().first), 2);
  EXPECT_EQ(c->getCurrentDevice().second, 0);
  EXPECT_EQ(c->getCurrentDevice().toString(), "GPU0");
}

// With explicit chain indices off, setChainIndex has no visible effect. forceChainIndex still
// stores 7, and the base save writes it as one 32-bit int.
TEST(TrackingCiphertext, HiddenChainIndexIsStillSaved)
{
  auto he = mockupWithTraits(false, false, false);
  auto c = he->createAbstractCipher();
  c->setChainIndex(3);
  EXPECT_EQ(c->getChainIndex(), -1);
  auto& tracking = dynamic_cast<TrackingCiphertext&>(*c);
  tracking.forceChainIndex(7);
  std::stringstream out;
  // The qualified call runs TrackingCiphertext's own save rather than the mockup override, and it
  // returns the 4 bytes it wrote.
  EXPECT_EQ(tracking.TrackingCiphertext::save(out), 4);
  std::stringstream expected;
  BinIoUtils::writeInt32(expected, 7);
  EXPECT_EQ(out.str(), expected.str());
}

// A ciphertext's index may only be lowered: 3 to 4 throws and keeps 3, while 3 to 1 succeeds. A
// plaintext encoded at 1 may be raised to the top index 5, but not to 6.
TEST(TrackingCiphertext, ChainIndexCanOnlyGoDown)
{
  MockupContext he;
  he.init(insecureRequirement(4, 5));
  auto c = encryptValues(he, {1}, 3);
  EXPECT_THROW(c->setChainIndex(4), std::invalid_argument);
  EXPECT_EQ(c->getChainIndex(), 3);
  c->setChainIndex(1);
  EXPECT_EQ(c->getChainIndex(), 1);
  auto p = encodeValues(he, {1}, 1);
  p->setChainIndex(5);
  EXPECT_EQ(p->getChainIndex(), 5);
  EXPECT_THROW(p->setChainIndex(6), std::invalid_argument);
}

// With reduce on, only a call on the higher operand lowers it, here from 5 to 3. A call on the
// lower operand changes neither index. With both traits off, the mismatch throws and index 5 is
// kept.
TEST(TrackingCiphertext, MismatchingChainIndicesFollowTheTraits)
{
  {
    auto he = mockupWithTraits(true, false);
    auto high = encryptValues(*he, {1}, 5);
    auto low = encryptValues(*he, {1}, 3);
    auto& highT = dynamic_cast<TrackingCiphertext&>(*high);
    auto& lowT = dynamic_cast<TrackingCiphertext&>(*low);
    lowT.validateAndMakeCompatible(*high);
    EXPECT_EQ(low->getChainIndex(), 3);
    EXPECT_EQ(high->getChainIndex(), 5);
    highT.validateAndMakeCompatible(*low);
    EXPECT_EQ(high->getChainIndex(), 3);
    EXPECT_EQ(low->getChainIndex(), 3);
  }
  {
    auto he = mockupWithTraits(false, false);
    auto high = encryptValues(*he, {1}, 5);
    auto low = encryptValues(*he, {1}, 3);
    auto& highT = dynamic_cast<TrackingCiphertext&>(*high);
    EXPECT_EQ(messageOf([&] { highT.validateAndMakeCompatible(*low); }),
              "TrackingCiphertext: mismatching chain indexes. This "
              "ciphertext: 5, other ciphertext: 3");
    EXPECT_THROW(highT.validateAndMakeCompatible(*low), std::invalid_argument);
    EXPECT_EQ(high->getChainIndex(), 5);
  }
}

// With the increase trait on, a lower plaintext is re-encoded into a new plaintext at the
// ciphertext's index 5, and p stays at 2. The decoded values are zero-padded to 4 slots. With both
// traits off the mismatch throws. With reduce on and a higher plaintext, nullptr is returned and
// the ciphertext stays at 2.
TEST(TrackingCiphertext, LowerPlaintextIsReencodedWhenTraitsAllow)
{
  {
    auto he = mockupWithTraits(false, true);
    auto c = encryptValues(*he, {1}, 5);
    auto p = encodeValues(*he, {7, 8}, 2);
    auto& t = dynamic_cast<TrackingCiphertext&>(*c);
    std::shared_ptr<AbstractPlaintext> raised = t.validateAndMakeCompatible(*p);
    ASSERT_NE(raised, nullptr);
    EXPECT_EQ(raised->getChainIndex(), 5);
    EXPECT_EQ(p->getChainIndex(), 2);
    EXPECT_EQ(he->getEncoder()->decodeDouble(*raised),
              (std::vector<double>{7, 8, 0, 0}));
  }
  {
    auto he = mockupWithTraits(false, false);
    auto c = encryptValues(*he, {1}, 5);
    auto p = encodeValues(*he, {7, 8}, 2);
    auto& t = dynamic_cast<TrackingCiphertext&>(*c);
    std::string message = messageOf([&] { t.validateAndMakeCompatible(*p); });
    EXPECT_EQ(message, "TrackingCiphertext: mismatching chain indexes. This "
                       "ciphertext: 5, other plaintext: 2");
  }
  {
    auto he = mockupWithTraits(true, false);
    auto c = encryptValues(*he, {1}, 2);
    auto p = encodeValues(*he, {7, 8}, 5);
    auto& t = dynamic_cast<TrackingCiphertext&>(*c);
    EXPECT_EQ(t.validateAndMakeCompatible(*p), nullptr);
    EXPECT_EQ(c->getChainIndex(), 2);
  }
}

// The device check runs before the operation, so a failed add leaves a's values unchanged. The
// message names the devices of both operands, down to the device index.
TEST(TrackingCiphertext, OperandsOnDifferentDevicesAreRefused)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  auto a = encryptValues(he, {1}, 3);
  auto b = encryptValues(he, {2}, 3);
  b->toDevice(DEVICE_GPU, 0);
  std::string message = messageOf([&] { a->add(*b); });
  EXPECT_EQ(message, "Operands are not in the same device (CPU / GPU). This "
                     "ciphertext is on CPU0 while the other ciphertext is on "
                     "GPU0");
  EXPECT_EQ(decryptValues(he, *a), (std::vector<double>{1, 0, 0, 0}));

  auto p = encodeValues(he, {1}, 3);
  p->toDevice(DEVICE_GPU, 1);
  message = messageOf([&] { a->addPlain(*p); });
  EXPECT_EQ(message, "Operands are not in the same device (CPU / GPU). This "
                     "ciphertext is on CPU0 while the plaintext is on GPU1");
}

// Each save and load is counted at the object's chain index: one cipher save and two loads at 3,
// and one plaintext save and load at 2. Each fresh cipher is loaded while it is still on its
// default device and is moved to CPU0 only afterwards.
TEST(TrackingCiphertext, LoadingWhileCountingCountsAtTheDefaultDevice)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  he.startOperationCountTrack();
  auto saved = encryptValues(he, {1, 2}, 3);
  std::stringstream stream;
  saved->save(stream);
  for (int round = 0; round < 2; ++round) {
    auto fresh = he.createAbstractCipher();
    // Rewinding lets each round read the same saved bytes.
    stream.seekg(0);
    fresh->load(stream);
    fresh->toDevice(DEVICE_CPU, 0);
    EXPECT_EQ(decryptValues(he, *fresh), (std::vector<double>{1, 2, 0, 0}));
  }
  auto p = encodeValues(he, {5}, 2);
  std::stringstream plainStream;
  p->save(plainStream);
  auto freshPlain = he.createAbstractPlain();
  freshPlain->load(plainStream);
  const RunStats& stats = *he.getRunStats();
  EXPECT_EQ(stats.getOperationCount(RunStats::OP_C_SAVE, 3), 1);
  EXPECT_EQ(stats.getOperationCount(RunStats::OP_C_LOAD, 3), 2);
  EXPECT_EQ(stats.getOperationCount(RunStats::OP_P_SAVE, 2), 1);
  EXPECT_EQ(stats.getOperationCount(RunStats::OP_P_LOAD, 2), 1);
}

// While tracking is on, counting an operation on a cipher with index -1 throws out_of_range. An
// encrypted cipher on GPU0 is counted normally at index 3.
TEST(TrackingCiphertext, CountingAnObjectWithoutChainIndexFails)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  he.startOperationCountTrack();
  auto fresh = he.createAbstractCipher();
  fresh->toDevice(DEVICE_GPU, 0);
  EXPECT_THROW(fresh->negate(), std::out_of_range);
  auto c = encryptValues(he, {1}, 3);
  c->toDevice(DEVICE_GPU, 0);
  c->negate();
  EXPECT_EQ(he.getRunStats()->getOperationCount(RunStats::OP_NEGATE, 3), 1);
}
