/*
 * Exercises Encoder over a test backend with 4 slots and a top chain index of 10: validation of
 * chain indices, scalars filling every slot and short vectors padded with zeros, rounding when
 * decoding integers, and the exact text of the assertEquals and printErrorStats reports. It also
 * covers tiles whose kind is known only at run time, settings passed on to the backend encoder,
 * the defaults an AbstractEncoder subclass inherits, and refusal of messages of an unknown kind.
 * Each test gets a fresh fixture, so traits or devices set in one test do not reach another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

#include "HeTestBackend.h"
#include "circuit/MTile.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/PTile.h"
#include "hebase/impl/AbstractMessage.h"
#include "hebase/utils/Assert.h"

using namespace vantelis;
using namespace vantelis::testing;

namespace {

class EncoderTest : public ::testing::Test
{
protected:
  // The tests below show 4 slots (vectors come back with 4 values) and a top chain index of 10.
  std::shared_ptr<TestContext> he = makeTestContext(4, 10);
  Encoder encoder{*he};

  // Encrypts vals at the default chain index into a new tile of the fixture's context.
  CTile encrypt(const std::vector<double>& vals)
  {
    CTile tile(*he);
    encoder.encodeEncrypt(tile, vals);
    return tile;
  }
};

} // namespace

TEST_F(EncoderTest, ChainIndexValidation)
{
  // -1 stands for the top index, so it resolves to 10; 0 and 10 are the bounds and come back
  // unchanged.
  EXPECT_EQ(10, encoder.validateChainIndex(-1));
  EXPECT_EQ(0, encoder.validateChainIndex(0));
  EXPECT_EQ(10, encoder.validateChainIndex(10));
  // 11 is above the maximum and -2 below the -1 sentinel; both get the same message form.
  for (int bad : {11, -2}) {
    try {
      encoder.validateChainIndex(bad);
      FAIL() << "expected a refusal of " << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ("Illegal chain index value " + std::to_string(bad) +
                    " where max=10",
                e.what());
    }
  }
  PTile p(*he);
  EXPECT_THROW(encoder.encode(p, 1.0, 11), std::invalid_argument);

  // Once the backend reports no explicit chain indices, any value is accepted and resolves to -1.
  he->setTrait("supportsExplicitChainIndices", false);
  EXPECT_EQ(-1, encoder.validateChainIndex(1000));
  EXPECT_EQ(-1, encoder.validateChainIndex(-5));
}

TEST_F(EncoderTest, ScalarsFillEverySlotAndVectorsArePadded)
{
  PTile p(*he);
  // The scalar 7 fills all 4 slots, and the chain index 3 that was passed is kept.
  encoder.encode(p, 7, 3);
  EXPECT_EQ((std::vector<double>(4, 7.0)), encoder.decodeDouble(p));
  EXPECT_EQ(3, p.getChainIndex());
  encoder.encode(p, std::complex<double>(1, 2));
  EXPECT_EQ(Values(4, std::complex<double>(1, 2)), encoder.decodeComplex(p));
  // Without an index, encoding uses the top index 10.
  EXPECT_EQ(10, p.getChainIndex());
  encoder.encode(p, 5L);
  EXPECT_EQ((std::vector<long>(4, 5)), encoder.decodeLong(p));

  CTile c(*he);
  encoder.encodeEncrypt(c, std::vector<int>{1, -2, 3});
  // Three values padded with one zero up to the 4 slots.
  EXPECT_EQ((std::vector<int>{1, -2, 3, 0}), encoder.decryptDecodeInt(c));
  encoder.encodeEncrypt(c, std::vector<long>{4, 5});
  EXPECT_EQ((std::vector<long>{4, 5, 0, 0}), encoder.decryptDecodeLong(c));
  encoder.encodeEncrypt(c, 2.5, 4);
  EXPECT_EQ(4, c.getChainIndex());

  // Five values exceed the 4 slots and are refused instead of being cut short.
  EXPECT_THROW(encoder.encode(p, std::vector<double>(5, 1.0)),
               std::invalid_argument);
}

TEST_F(EncoderTest, IntegerDecodingRoundsHalvesAwayFromZero)
{
  PTile p(*he);
  encoder.encode(p, std::vector<double>{2.5, -2.5, 2.4999, -0.4});
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. 2.4999 gives 2, and -0.4 gives 0.
  EXPECT_EQ((std::vector<int>{3, -3, 2, 0}), encoder.decodeInt(p));
  CTile c(*he);
  encoder.encrypt(c, p);
  EXPECT_EQ((std::vector<long>{3, -3, 2, 0}), encoder.decryptDecodeLong(c));
  PTile back(*he);
  encoder.decrypt(back, c);
  // Encrypting and then decrypting gives back exactly the doubles of the plaintext in this
  // backend.
  EXPECT_EQ(encoder.decodeDouble(p), encoder.decodeDouble(back));
}

TEST_F(EncoderTest, AssertEqualsReturnsLargestDifference)
{
  const CTile c = encrypt({1, 2, 3, 4});
  ::testing::internal::CaptureStdout();
  // Returns the largest absolute difference: 1.25 against 1 gives 0.25, within the epsilon 0.5.
  // Nothing is printed while all slots pass.
  EXPECT_EQ(0.0, encoder.assertEquals(c, "exact",
                                      std::vector<double>{1, 2, 3, 4}, 1e-9));
  EXPECT_NEAR(0.25,
              encoder.assertEquals(c, "close",
                                   std::vector<double>{1.25, 2, 3, 4}, 0.5),
              1e-12);
  // An empty expected vector compares nothing and returns 0. A shorter one compares only its
  // leading slots, so {1, 2} matches exactly.
  EXPECT_EQ(0.0, encoder.assertEquals(c, "empty", std::vector<int>{}, 1e-9));
  EXPECT_EQ(0.0, encoder.assertEquals(c, "ints", std::vector<int>{1, 2}, 0));
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
}

TEST_F(EncoderTest, AssertEqualsReportsFirstFailingSlot)
{
  const CTile c = encrypt({1, 2, 3, 4});
  ::testing::internal::CaptureStdout();
  try {
    // Slot 1 differs by 0.5, more than 0.1, so the check prints a report and throws. Slot 2 (9
    // against 3) also fails, but only slot 1 is reported. The relative-diff 0.25 is 0.5 divided by
    // the actual value 2.
    encoder.assertEquals(c, "check", std::vector<double>{1, 2.5, 9, 4}, 0.1);
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Assert Equals Failed", e.what());
  }
  EXPECT_EQ("Error in checking diff:\ncheck, at slot 1, expected value: "
            "(2.5,0), actual value: (2,0), diff: (0.5,0), relative-diff: "
            "0.25, epsilon: 0.1\n",
            ::testing::internal::GetCapturedStdout());

  try {
    // Five expected values exceed the 4 slots of the cipher.
    encoder.assertEquals(c, "long", std::vector<double>(5, 1.0), 1);
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Size of expected values vector is bigger than size of "
                 "cipher",
                 e.what());
  }
}

TEST_F(EncoderTest, AssertEqualsFailsOnNaN)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CTile c = encrypt({1, 2, 3, 4});
  const CTile withNan = encrypt({1, nan, 3, 4});
  struct Case
  {
    const char* name;
    const CTile* tile;
    std::vector<double> expected;
    bool percent;
  } cases[] = {
      {"expected NaN", &c, {1, nan, 3, 4}, false},
      {"actual NaN", &withNan, {1, 2, 3, 4}, false},
      {"expected NaN, relative", &c, {1, nan, 3, 4}, true},
      {"actual NaN, relative", &withNan, {1, 2, 3, 4}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ::testing::internal::CaptureStdout();
    // NaN on either side fails even with an epsilon of 1e9, in both absolute and relative mode.
    // The report names slot 1.
    EXPECT_THROW(encoder.assertEquals(*k.tile, "nan", k.expected, 1e9, k.percent),
                 std::runtime_error);
    EXPECT_NE(std::string::npos,
              ::testing::internal::GetCapturedStdout().find("at slot 1"));
  }
}

TEST_F(EncoderTest, AssertEqualsRelativeModeAgainstZero)
{
  const CTile c = encrypt({0, 10});
  // Relative mode: 10.5 against 10 differs by 0.05, within 0.1. Against an actual 0, an expected
  // 0.05 passes too.
  EXPECT_NO_THROW(encoder.assertEquals(c, "rel", std::vector<double>{0.05, 10.5},
                                       0.1, true));
  ::testing::internal::CaptureStdout();
  // An expected 0.5 against the actual 0 fails at epsilon 0.1, and the report starts with the
  // relative-diff header.
  EXPECT_THROW(encoder.assertEquals(c, "rel", std::vector<double>{0.5, 10},
                                    0.1, true),
               std::runtime_error);
  EXPECT_EQ(0u, ::testing::internal::GetCapturedStdout().find(
                    "Error in checking relative diff:\n"));
}

TEST_F(EncoderTest, TilesOfRunTimeKind)
{
  CTile source = encrypt({1, 2});
  CTile copy(*he);
  // The copy does not follow later changes to the source: adding 1 to source leaves copy at {1, 2,
  // 0, 0}.
  encoder.encryptTile(copy, source);
  source.addScalar(1);
  EXPECT_EQ((std::vector<double>{1, 2, 0, 0}), encoder.decryptDecodeDouble(copy));

  PTile p(*he);
  encoder.encode(p, std::vector<double>{5, 6});
  CTile encrypted(*he);
  encoder.encryptTile(encrypted, p);
  // encryptTile with a plaintext encrypts it, and decryptDecodeTileDouble accepts both a
  // ciphertext and a plaintext.
  EXPECT_EQ((std::vector<double>{5, 6, 0, 0}),
            encoder.decryptDecodeTileDouble(encrypted));
  EXPECT_EQ((std::vector<double>{5, 6, 0, 0}), encoder.decryptDecodeTileDouble(p));

  // An MTile is neither ciphertext nor plaintext, so both run-time dispatches fail their typeid
  // assertion. The message has the form "file:line: function: Assertion failed: expression".
  MTile m(*he, 2);
  try {
    encoder.encryptTile(encrypted, m);
    FAIL() << "expected an assertion failure";
  } catch (const assert_error& e) {
    EXPECT_TRUE(std::regex_match(
        e.what(), std::regex("hebase/Encoder(\\.cpp)?:[0-9]+: encryptTile: "
                             "Assertion failed: typeid\\(src\\) == "
                             "typeid\\(PTile\\)")))
        << e.what();
  }
  try {
    encoder.decryptDecodeTileDouble(m);
    FAIL() << "expected an assertion failure";
  } catch (const assert_error& e) {
    EXPECT_TRUE(std::regex_match(
        e.what(), std::regex("hebase/Encoder(\\.cpp)?:[0-9]+: "
                             "decryptDecodeTileDouble: Assertion failed: "
                             "typeid\\(t\\) == typeid\\(PTile\\)")))
        << e.what();
  }
}

TEST_F(EncoderTest, MessageTilesEncodeTheirValues)
{
  MTile m(*he);
  m.set(Values{{1, 1}, {2, 0}});
  PTile p(*he);
  encoder.encode(p, m, 3);
  // The two complex values set on m are encoded at chain index 3 and padded with zeros to 4 slots.
  EXPECT_EQ((Values{{1, 1}, {2, 0}, 0, 0}), encoder.decodeComplex(p));
  EXPECT_EQ(3, p.getChainIndex());
  CTile c(*he);
  encoder.encodeEncrypt(c, m);
  // encodeEncrypt without an index uses the top index 10.
  EXPECT_EQ(10, c.getChainIndex());
  try {
    // Index 2 lies past the two values set on m and is refused.
    m.set(2, 1.0);
    FAIL() << "expected a refusal";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ("MTile::set - invalid index", e.what());
  }
  // A message tile has no chain index to report.
  EXPECT_THROW(m.getChainIndex(), std::runtime_error);
}

TEST_F(EncoderTest, PrintErrorStats)
{
  CTile c = encrypt({1, 2, 4, 0});
  std::ostringstream exact;
  // When actual and expected agree, every statistic is 0.
  encoder.printErrorStats(c, {1, 2, 4, 0}, exact);
  EXPECT_EQ("Max diff  : expected=1 actual=1 diff=0 diff%=0%\n"
            "Max diff% : expected=1 actual=1 diff=0 diff%=0%\n"
            "Mean diff : diff=0 diff%= 0\n"
            "STD diff  : diff=0 diff%= 0\n",
            exact.str());

  std::ostringstream off;
  // A slot that decrypts to 0 counts 100 times its difference as percent.
  encoder.printErrorStats(c, {1, 1, 4, 1}, off);
  // Slots 1 and 3 both differ by 1. Slot 1 is 1/2 = 50% of its actual 2; slot 3, with actual 0,
  // counts as 100%. Max diff reports slot 1 and Max diff% reports slot 3. Only the start of the
  // text is checked.
  EXPECT_EQ(0u, off.str().find("Max diff  : expected=1 actual=2 diff=1 "
                               "diff%=50%\nMax diff% : expected=1 actual=0 "
                               "diff=1 diff%=100%\n"));

  std::ostringstream csv;
  // With the last argument true, the output is three comma-separated numbers, all 0 for an exact
  // match.
  encoder.printErrorStats(c, {1, 2, 4, 0}, csv, true);
  EXPECT_EQ("0, 0, 0", csv.str());

  try {
    // Two expected values for 4 slots are refused before any statistics are printed.
    encoder.printErrorStats(c, {1, 2}, csv);
    FAIL() << "expected a refusal";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ("printErrorStats expects at least 4 expected values, one per "
                 "slot, but got 2",
                 e.what());
  }
}

TEST_F(EncoderTest, SettingsForwardToTheBackendEncoder)
{
  // A fresh encoder starts on CPU device 0.
  EXPECT_EQ(Device(DEVICE_CPU, 0), encoder.getDefaultDevice());
  encoder.setDefaultDevice(DEVICE_GPU, 1);
  EXPECT_EQ(Device(DEVICE_GPU, 1), encoder.getDefaultDevice());

  he->setDefaultDevice(DEVICE_GPU, 3, false);
  // An encoder created after the context's default device changes starts on that device.
  EXPECT_EQ(Device(DEVICE_GPU, 3), Encoder(*he).getDefaultDevice());

  encoder.setDefaultScale(16);
  EXPECT_EQ(16, encoder.getDefaultScale());
  EXPECT_THROW(encoder.getDefaultScale(11), std::invalid_argument);

  // Turning added decrypt noise off is accepted; the test backend refuses turning it on and any
  // use of its precision.
  encoder.setDecryptAddedNoiseEnabled(false);
  EXPECT_FALSE(encoder.getDecryptAddedNoiseEnabled());
  const std::pair<std::function<void()>, std::string> refused[] = {
      {[&] { encoder.setDecryptAddedNoiseEnabled(true); },
       "Enabling decrypt added noise not supported"},
      {[&] { encoder.setDecryptAddedNoisePrecision(10); },
       "Decrypt added noise precision not supported"},
      {[&] { encoder.getDecryptAddedNoisePrecision(); },
       "Decrypt added noise precision not supported"},
      {[&] { encoder.restoreDefaultScale(); },
       "restoreDefaultScale is not supported by this encoder"},
  };
  for (const auto& r : refused) {
    try {
      r.first();
      FAIL() << "expected: " << r.second;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(r.second, e.what());
    }
  }
}

namespace {

/// A message of another kind than the one the encoders know.
class OtherMessage : public AbstractMessage
{
public:
  // A message of one slot holding 1. Its setters ignore their input, so only its kind matters to
  // the test.
  explicit OtherMessage(const HeContext& he) : AbstractMessage(he) {}
  void set(const std::vector<std::complex<double>>&) override {}
  void set(unsigned long, std::complex<double>) override {}
  std::vector<std::complex<double>> getValues() const override { return {1}; }
  int slotCount() const override { return 1; }
  void toDevice(DeviceType, int) override {}
  Device getCurrentDevice() const override { return Device(DEVICE_CPU, 0); }
};

/// Keeps every default of the encoder interface.
class BareEncoder : public AbstractEncoder
{
public:
  // Passes the six pure operations on to a TestEncoder and overrides nothing else, so scale and
  // device calls reach AbstractEncoder's defaults. The using-declaration keeps the base class's
  // other encode overloads visible, because declaring overrides named encode would otherwise hide
  // them.
  explicit BareEncoder(const TestContext& he) : inner(he) {}
  using AbstractEncoder::encode;
  void encode(AbstractPlaintext& res,
              const std::vector<double>& vals,
              int chainIndex) const override
  {
    inner.encode(res, vals, chainIndex);
  }
  void encode(AbstractPlaintext& res,
              const std::vector<std::complex<double>>& vals,
              int chainIndex) const override
  {
    inner.encode(res, vals, chainIndex);
  }
  std::vector<double> decodeDouble(const AbstractPlaintext& src) const override
  {
    return inner.decodeDouble(src);
  }
  std::vector<std::complex<double>>
  decodeComplex(const AbstractPlaintext& src) const override
  {
    return inner.decodeComplex(src);
  }
  void encrypt(AbstractCiphertext& res,
               const AbstractPlaintext& src) const override
  {
    inner.encrypt(res, src);
  }
  void decrypt(AbstractPlaintext& res,
               const AbstractCiphertext& src) const override
  {
    inner.decrypt(res, src);
  }
  const HeContext& getHeContext() const override
  {
    return inner.getHeContext();
  }

private:
  TestEncoder inner;
};

} // namespace

TEST_F(EncoderTest, ScaleSettingsOfAnEncoderWithoutThemAreRefused)
{
  BareEncoder bare(*he);
  // The inherited defaults refuse all three scale settings, naming the function in each message.
  const std::pair<std::function<void()>, std::string> refused[] = {
      {[&] { bare.setDefaultScale(2); },
       "setDefaultScale is not supported by this encoder"},
      {[&] { bare.getDefaultScale(3); },
       "getDefaultScale is not supported by this encoder"},
      {[&] { bare.restoreDefaultScale(); },
       "restoreDefaultScale is not supported by this encoder"},
  };
  for (const auto& r : refused) {
    try {
      r.first();
      FAIL() << "expected: " << r.second;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(r.second, e.what());
    }
  }
  // The inherited default device is CPU 0.
  EXPECT_EQ(Device(DEVICE_CPU, 0), bare.getDefaultDevice());
}

TEST_F(EncoderTest, MessagesOfAnotherKindAreRefused)
{
  const OtherMessage other(*he);
  TestPlaintext p(*he);
  // The backend encoder fails with std::bad_cast when handed a message of a kind it does not know.
  EXPECT_THROW(encoder.getImpl().encode(p, other, 3), std::bad_cast);
  CTile c = encrypt({1, 2});
  EXPECT_THROW(encoder.getImpl().encodeEncrypt(c.getImpl(), other, 3),
               std::bad_cast);
  // The refused encodeEncrypt left c with its earlier contents.
  EXPECT_EQ((std::vector<double>{1, 2, 0, 0}), encoder.decryptDecodeDouble(c));
}

// A copy would share the backend encoder, so a setting changed on one would
// change the other: encoders are made afresh, never copied or moved.
static_assert(!std::is_copy_constructible<Encoder>::value &&
                  !std::is_copy_assignable<Encoder>::value &&
                  !std::is_move_constructible<Encoder>::value &&
                  !std::is_move_assignable<Encoder>::value,
              "an Encoder is neither copied nor moved");

TEST_F(EncoderTest, EncodersOfOneContextKeepTheirOwnSettings)
{
  // Two encoders of the same context keep separate scale and device settings.
  Encoder other(*he);
  encoder.setDefaultScale(16);
  other.setDefaultScale(64);
  other.setDefaultDevice(DEVICE_GPU, 2);
  EXPECT_EQ(16, encoder.getDefaultScale());
  EXPECT_EQ(Device(DEVICE_CPU, 0), encoder.getDefaultDevice());
  EXPECT_EQ(64, other.getDefaultScale());
}
