/*
 * Tests the mockup backend's encoder and plaintext on contexts whose slot count is the first
 * argument of insecureRequirement. Encoding pads values with zeros to the slot count and records
 * chain index and scale. Too many values and objects of another backend are refused. The tests
 * also cover rotation, slot-wise addition, saving and loading with count and length checks, and
 * the debugPrint format. Every check decodes back to values and compares them exactly.
 */
#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "hebase/mockup/EmptyContext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/mockup/MockupPlaintext.h"
#include "hebase/utils/BinIoUtils.h"
#include "tests/mockup/MockupTestUtils.h"

using namespace vantelis;
using namespace vantelis::testing_mockup;

namespace {

// The mockup plaintext stores long double complex values, so real test values get a zero imaginary
// part for comparison with getRawValues.
std::vector<std::complex<long double>>
complexValues(const std::vector<double>& re)
{
  std::vector<std::complex<long double>> out;
  for (double v : re)
    out.emplace_back(v, 0);
  return out;
}

} // namespace

TEST(MockupEncoder, EncodingPadsToTheSlotCount)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  auto encoder = he.getEncoder();
  encoder->setDefaultScale(8.0);
  auto p = he.createAbstractPlain();
  // Two values go into four slots at chain index 2. The raw values become {1.5, -2, 0, 0}, and the
  // encoder's scale of 8 is stored.
  encoder->encode(*p, std::vector<double>{1.5, -2}, 2);
  const auto& mp = dynamic_cast<const MockupPlaintext&>(*p);
  EXPECT_EQ(mp.getRawValues(), complexValues({1.5, -2, 0, 0}));
  EXPECT_EQ(p->getChainIndex(), 2);
  EXPECT_EQ(p->getScale(), 8.0);
  EXPECT_EQ(p->getCurrentDevice(), Device(DEVICE_CPU, 0));
  EXPECT_FALSE(p->isAllZeroes());
  EXPECT_EQ(encoder->decodeDouble(*p), (std::vector<double>{1.5, -2, 0, 0}));
}

TEST(MockupEncoder, AllZeroFlagIsSetOnceAndKept)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  auto encoder = he.getEncoder();
  auto p = he.createAbstractPlain();
  // Both values count as zero here, 1e-11 included. Re-encoding {1} does not clear the flag.
  encoder->encode(*p, std::vector<double>{0, 1e-11}, 3);
  EXPECT_TRUE(p->isAllZeroes());
  encoder->encode(*p, std::vector<double>{1}, 3);
  EXPECT_TRUE(p->isAllZeroes());
}

TEST(MockupEncoder, MoreValuesThanSlotsAreRefusedAsByTheCkksBackend)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  auto encoder = he.getEncoder();
  auto p = he.createAbstractPlain();
  // A valid first encoding, so each refused call can be shown to leave {7, 8, 0, 0} untouched.
  encoder->encode(*p, std::vector<double>{7, 8}, 3);
  struct Case
  {
    std::string name;
    std::function<void()> encode;
  };
  const std::vector<Case> cases = {
      {"doubles", [&] { encoder->encode(*p, std::vector<double>{1, 2, 3, 4, 5}, 3); }},
      {"complex values",
       [&] { encoder->encode(*p, std::vector<std::complex<double>>(5), 3); }},
      {"integers", [&] { encoder->encode(*p, std::vector<int>{1, 2, 3, 4, 5}, 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW_MSG(c.encode(), std::invalid_argument, "values_size is too large");
    EXPECT_EQ((std::vector<double>{7, 8, 0, 0}), encoder->decodeDouble(*p));
  }
}

TEST(MockupEncoder, RestoredScaleIsOneNotTheContextsDefault)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  // The context default is 2^40. The encoder reports it until restoreDefaultScale.
  he.setDefaultScale(1099511627776.0);
  auto encoder = he.getEncoder();
  EXPECT_EQ(encoder->getDefaultScale(0), 1099511627776.0);
  // After the restore, this encoder encodes at scale 1. The assertions show that encodeValues
  // still gives the context's 2^40.
  encoder->restoreDefaultScale();
  auto p = encodeValues(he, {1}, 3);
  auto q = he.createAbstractPlain();
  encoder->encode(*q, std::vector<double>{1}, 3);
  EXPECT_EQ(q->getScale(), 1.0);
  EXPECT_EQ(p->getScale(), 1099511627776.0);
}

TEST(MockupEncoder, EncryptDecryptRoundTripIsExact)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  auto encoder = he.getEncoder();
  std::vector<std::complex<double>> values = {{0.1, -0.3}, {1e10, 1e-10}};
  auto c = he.createAbstractCipher();
  encoder->encodeEncrypt(*c, values, 1);
  EXPECT_EQ(c->getChainIndex(), 1);
  std::vector<std::complex<double>> expected = values;
  // Decryption returns all four slots, the two unused ones as zero, and the mockup round trip
  // compares equal exactly.
  expected.resize(4);
  EXPECT_EQ(encoder->decryptDecodeComplex(*c), expected);
}

TEST(MockupEncoder, OtherBackendsObjectsAreRefused)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  EmptyContext empty;
  empty.init(insecureRequirement(4, 3));
  auto encoder = he.getEncoder();
  auto foreignPlain = empty.createAbstractPlain();
  auto foreignCipher = empty.createAbstractCipher();
  auto c = he.createAbstractCipher();
  auto p = encodeValues(he, {1}, 2);
  EXPECT_THROW(encoder->encode(*foreignPlain, std::vector<double>{1}, 1),
               std::bad_cast);
  EXPECT_THROW(encoder->encrypt(*foreignCipher, *p), std::bad_cast);
  EXPECT_THROW(encoder->encrypt(*c, *foreignPlain), std::bad_cast);
  // The refused encrypt leaves the ciphertext empty.
  EXPECT_TRUE(c->isEmpty());
  EXPECT_THROW(encoder->decodeDouble(*foreignPlain), std::bad_cast);
}

// Rotating by k puts slot (i + k) mod 4 at slot i. Steps 5 act as 1, and -6 acts as 2: {1,2,3,4}
// becomes {3,4,1,2}.
TEST(MockupPlaintext, RotationMovesValuesToLowerIndices)
{
  struct Case
  {
    int steps;
    std::vector<double> expected;
  };
  const Case cases[] = {{1, {2, 3, 4, 1}},  {-1, {4, 1, 2, 3}},
                        {5, {2, 3, 4, 1}},  {0, {1, 2, 3, 4}},
                        {-6, {3, 4, 1, 2}}};
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  for (const Case& tc : cases) {
    auto p = encodeValues(he, {1, 2, 3, 4}, 3);
    p->rotate(tc.steps);
    EXPECT_EQ(he.getEncoder()->decodeDouble(*p), tc.expected)
        << "steps " << tc.steps;
  }
}

TEST(MockupPlaintext, AddSumsSlotBySlot)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  auto p = encodeValues(he, {1, 2}, 3);
  auto q = encodeValues(he, {10, 20, 30}, 1);
  // {1,2,0,0} + {10,20,30,0} gives {11,22,30,0}. p keeps its chain index 3 although q is at 1.
  p->add(*q);
  EXPECT_EQ(he.getEncoder()->decodeDouble(*p),
            (std::vector<double>{11, 22, 30, 0}));
  EXPECT_EQ(p->getChainIndex(), 3);
}

TEST(MockupPlaintext, SavedFormLoadsBack)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  auto encoder = he.getEncoder();
  encoder->setDefaultScale(2.0);
  auto p = he.createAbstractPlain();
  encoder->encode(*p, std::vector<std::complex<double>>{{1, 2}, {-3, 0.5}}, 2);
  std::stringstream stream;
  // save and load both report 80 bytes, the same as the stream's length.
  EXPECT_EQ(p->save(stream), 80);
  EXPECT_EQ(stream.str().size(), 80u);

  auto loaded = he.createAbstractPlain();
  EXPECT_EQ(loaded->load(stream), 80);
  EXPECT_EQ(loaded->getChainIndex(), 2);
  EXPECT_EQ(loaded->getScale(), 2.0);
  EXPECT_EQ(dynamic_cast<const MockupPlaintext&>(*loaded).getRawValues(),
            dynamic_cast<const MockupPlaintext&>(*p).getRawValues());
}

TEST(MockupPlaintext, LoadRefusesValueCountOtherThanSlotCount)
{
  MockupContext four;
  four.init(insecureRequirement(4, 3));
  std::stringstream stream;
  encodeValues(four, {1, 2, 3, 4}, 2)->save(stream);

  // More values than slots: the bound check of the encoding comes first.
  MockupContext two;
  two.init(insecureRequirement(2, 3));
  auto small = encodeValues(two, {7, 8}, 1);
  stream.seekg(0);
  // The stored count 4 is read with a range of [0, 2] for a two-slot context.
  EXPECT_EQ(messageOf([&] { small->load(stream); }),
            "BinIoUtils::readInt32Checked() failed: The loaded value (4) "
            "doesn't fall in the specified valid range ([0, 2]).");

  // Fewer values than slots would be read past their end later.
  MockupContext eight;
  eight.init(insecureRequirement(8, 3));
  auto large = encodeValues(eight, {7, 8}, 1);
  stream.clear();
  stream.seekg(0);
  EXPECT_EQ(messageOf([&] { large->load(stream); }),
            "MockupPlaintext::load: the stream holds 4 values while the "
            "context has 8 slots");

  // After both refused loads, the targets keep chain index 1 and their first values 7 and 8.
  for (auto* p : {&small, &large}) {
    EXPECT_EQ((*p)->getChainIndex(), 1);
    std::vector<double> values = (*p)->getContext().getEncoder()->decodeDouble(**p);
    EXPECT_EQ(values[0], 7);
    EXPECT_EQ(values[1], 8);
  }
}

TEST(MockupPlaintext, LoadRefusesTruncatedStream)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  std::stringstream stream;
  encodeValues(he, {1, 2, 3, 4}, 2)->save(stream);
  std::string saved = stream.str();
  // The last 5 bytes are dropped. The load throws and p keeps chain index 3 and its value 9.
  std::stringstream truncated(saved.substr(0, saved.size() - 5));
  auto p = encodeValues(he, {9}, 3);
  EXPECT_THROW(p->load(truncated), std::runtime_error);
  EXPECT_EQ(p->getChainIndex(), 3);
  EXPECT_EQ(he.getEncoder()->decodeDouble(*p)[0], 9);
}

TEST(MockupEncoder, PlaintextDebugPrintReportsFieldsBitsAndMaximum)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  auto encoder = he.getEncoder();
  encoder->setDefaultScale(8.0);
  auto p = he.createAbstractPlain();
  encoder->encode(*p, std::vector<double>{1.5, -2}, 2);

  // ceil(8 * 2) = 16 takes five bits; the scale switched the stream to fixed
  // notation, which the maximum then keeps.
  std::ostringstream low;
  p->debugPrint("p", VERBOSITY_LOW, low);
  EXPECT_EQ(low.str(),
            "PTile p: CI=2, scale=8.000000, bit usage=5, max value=2.000000\n");

  // VERBOSITY_NONE prints nothing.
  std::ostringstream none;
  p->debugPrint("p", VERBOSITY_NONE, none);
  EXPECT_EQ(none.str(), "");

  std::ostringstream regular;
  // An empty name drops it from the header. The regular level starts with the same line as the low
  // level and adds more after it.
  p->debugPrint("", VERBOSITY_REGULAR, regular);
  EXPECT_EQ(regular.str().rfind("PTile CI=2, scale=8.000000, bit usage=5, "
                                "max value=2.000000\n",
                                0),
            0u)
      << regular.str();
  EXPECT_GT(regular.str().size(), low.str().size());
}
