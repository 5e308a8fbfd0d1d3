/*
 * Checks the generic ciphertext operations built on top of a backend, using the test backend's
 * TestCiphertext, whose slot values (vals), chain index, scale, device and transparency flag the
 * tests read and set directly. The fixture's encrypt helper encodes at chain index 5 and then
 * empties the backend's rotation log, so any rotation count read afterwards belongs only to the
 * operation under test. windowSums is the plaintext reference for the exponentiation-by-squaring
 * sums. Further tests cover inner sums, complex-number refusals, scalar operations routed through
 * plaintexts, optional operations that throw, plaintext defaults and the hiding of transparent
 * ciphertexts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "HeTestBackend.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"

using namespace vantelis;
using namespace vantelis::testing;

namespace {

class AbstractCiphertextTest : public ::testing::Test
{
protected:
  std::shared_ptr<TestContext> he = makeTestContext(8, 5);

  std::shared_ptr<TestCiphertext> encrypt(const Values& vals)
  {
    auto c = std::make_shared<TestCiphertext>(*he);
    Encoder(*he).getImpl().encodeEncrypt(*c, vals, 5);
    // Cleared after encoding so that the rotation counts checked later include nothing the
    // encoding step logged.
    he->log().rotations.clear();
    return c;
  }

  // Powers of two make every window sum distinct, so a slot that picked up the wrong neighbours
  // shows up; the total of all eight is 255.
  static Values ramp() { return {1, 2, 4, 8, 16, 32, 64, 128}; }

  /// Slot j holds the sum of slots j, ..., j + n - 1 (cyclic).
  static Values windowSums(const Values& in, int n)
  {
    // Worked case: ramp with n = 3 gives slot 0 = 1 + 2 + 4 = 7 and slot 7 = 128 + 1 + 2 = 131,
    // the index wrapping through the modulo.
    Values out(in.size());
    for (size_t j = 0; j < in.size(); ++j)
      for (int i = 0; i < n; ++i)
        out[j] += in[(j + i) % in.size()];
    return out;
  }
};

} // namespace

TEST_F(AbstractCiphertextTest, SumExpBySquaringBothDirections)
{
  // Pairs of window length and the rotation count both directions must use; the expected counts do
  // not grow with n, e.g. 8 takes 3 rotations while 7 takes 4.
  const std::pair<int, size_t> cases[] = {{2, 1}, {3, 2}, {5, 3},
                                          {6, 3}, {7, 4}, {8, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE("n=" + std::to_string(c.first));
    auto left = encrypt(ramp());
    left->sumExpBySquaringLeftToRight(c.first);
    EXPECT_EQ(windowSums(ramp(), c.first), left->vals);
    // encrypt cleared the log, so this counts only the left-to-right call.
    EXPECT_EQ(c.second, he->log().rotations.size());

    auto right = encrypt(ramp());
    right->sumExpBySquaringRightToLeft(c.first);
    EXPECT_EQ(windowSums(ramp(), c.first), right->vals);
    // The second encrypt clears the log again, so both directions are held to the same count.
    EXPECT_EQ(c.second, he->log().rotations.size());
  }
}

// Window lengths of 1 or less must leave the values alone; the two directions differ only in what
// they print.
TEST_F(AbstractCiphertextTest, SumExpBySquaringTrivialCounts)
{
  for (int n : {1, 0, -3}) {
    auto right = encrypt(ramp());
    ::testing::internal::CaptureStdout();
    right->sumExpBySquaringRightToLeft(n);
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    EXPECT_EQ(ramp(), right->vals);

    auto left = encrypt(ramp());
    ::testing::internal::CaptureStdout();
    left->sumExpBySquaringLeftToRight(n);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // Only the left-to-right form writes to stdout, and only for n == 0; n == 1 and negative n are
    // silent.
    EXPECT_EQ(n == 0 ? "sumExpBySquaringLeftToRight() finished with 0 "
                       "rotations\n"
                     : "",
              printed);
    EXPECT_EQ(ramp(), left->vals);
  }
}

TEST_F(AbstractCiphertextTest, InnerSum)
{
  auto all = encrypt(ramp());
  // With the default offsets every slot becomes the total of all eight, 255.
  all->innerSum(8);
  EXPECT_EQ(Values(8, 255.0), all->vals);

  auto reverse = encrypt(ramp());
  // The reverse flag rotates by negative offsets, -1 then -2 here, so slot 0 collects slots 0, 7,
  // 6 and 5.
  reverse->innerSum(1, 4, true);
  EXPECT_EQ((std::vector<int>{-1, -2}), he->log().rotations);
  EXPECT_EQ(1.0 + 128 + 64 + 32, reverse->vals[0].real());

  auto same = encrypt(ramp());
  // Equal first and second offsets add nothing, and the values come back unchanged.
  same->innerSum(4, 4, false);
  EXPECT_EQ(ramp(), same->vals);

  // A zero first offset or a negative second one is refused with std::invalid_argument, and the
  // check after the catch shows the values were not touched.
  for (auto offsets : {std::make_pair(0, 8), std::make_pair(1, -1)}) {
    auto refused = encrypt(ramp());
    try {
      refused->innerSum(offsets.first, offsets.second, false);
      FAIL() << "expected a refusal";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ("Rotation offsets should be positive.", e.what());
    }
    EXPECT_EQ(ramp(), refused->vals);
  }
}

TEST_F(AbstractCiphertextTest, ImaginaryParts)
{
  auto c = encrypt({{3, 4}, {1, -2}});
  // Real parts stay and imaginary parts become zero; the slots past the two given were encoded as
  // zero.
  c->nullifyImaginaryPart();
  EXPECT_EQ(Values({3, 1, 0, 0, 0, 0, 0, 0}), c->vals);

  auto i = encrypt({{3, 4}});
  // Multiplying by i maps a + bi to -b + ai, so 3 + 4i becomes -4 + 3i.
  i->multiplyImaginaryUnit();
  EXPECT_EQ(std::complex<double>(-4, 3), i->vals[0]);

  // Once the context reports no complex support, nullifyImaginaryPart does nothing and 3 + 4i
  // stays as it is.
  he->setTrait("supportsComplexNumbers", false);
  auto real = encrypt({{3, 4}});
  real->nullifyImaginaryPart();
  EXPECT_EQ(std::complex<double>(3, 4), real->vals[0]);

  // Each operation that needs a complex number is refused with the same runtime_error when complex
  // support is off.
  const std::function<void(TestCiphertext&)> refused[] = {
      [](TestCiphertext& t) { t.multiplyImaginaryUnit(); },
      [](TestCiphertext& t) { t.addScalar(std::complex<double>(1, 1)); },
      [](TestCiphertext& t) { t.multiplyScalar(std::complex<double>(1, 1)); },
      [](TestCiphertext& t) { t.multiplyScalarRaw(std::complex<double>(1, 1)); },
  };
  for (const auto& op : refused) {
    auto t = encrypt({{3, 4}});
    try {
      op(*t);
      FAIL() << "expected a refusal";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ("HeContext does not support operations with complex "
                   "numbers.",
                   e.what());
    }
    // A refusal leaves both the value and the chain index where encryption put them.
    EXPECT_EQ(std::complex<double>(3, 4), t->vals[0]);
    EXPECT_EQ(5, t->chainIndex);
  }
}

TEST_F(AbstractCiphertextTest, ScalarDefaultsGoThroughPlaintexts)
{
  auto c = encrypt({1, 2});
  c->multiplyScalar(3); // the int form reaches the long override
  EXPECT_EQ(1, he->log().multiplyScalarLongCalls);
  EXPECT_EQ(3.0, c->vals[0].real());
  // The non-raw product spends one chain index, 5 to 4; the addScalar and multiplyScalarRaw calls
  // below keep it at 4, while the values go 3, then 5.5 after adding 2 and 0.5, then 11.
  EXPECT_EQ(4, c->chainIndex);
  c->addScalar(2);
  c->addScalar(0.5);
  EXPECT_EQ(5.5, c->vals[0].real());
  c->multiplyScalarRaw(2.0);
  EXPECT_EQ(11.0, c->vals[0].real());
  EXPECT_EQ(4, c->chainIndex);
  c->toDevice(DEVICE_GPU, 0);
  // The counter is reset after the move to a GPU device, so exactly one multiplyPlain call must
  // come from this double product alone.
  he->log().multiplyPlainCalls = 0;
  c->multiplyScalar(2.0);
  EXPECT_EQ(1, he->log().multiplyPlainCalls);
}

TEST_F(AbstractCiphertextTest, ScaleOnlyProductAndChainIndexHelpers)
{
  auto c = encrypt({1, 2});
  c->scale = 8;
  // The product is carried only by the scale: 8 with factor 2 becomes 4, and the slot values stay
  // as encoded.
  c->multiplyByChangingScale(2.0);
  EXPECT_EQ(4, c->getScale());
  EXPECT_EQ(Values({1, 2, 0, 0, 0, 0, 0, 0}), c->vals);
  // Takes 5 down to 4 without touching the values.
  c->reduceChainIndex();
  EXPECT_EQ(4, c->getChainIndex());
  auto other = encrypt({1});
  other->setChainIndex(2);
  // The overload that takes a ciphertext copies that ciphertext's chain index, here 2.
  c->setChainIndex(*other);
  EXPECT_EQ(2, c->getChainIndex());
}

TEST_F(AbstractCiphertextTest, DefaultsOfOptionalOperations)
{
  auto c = encrypt({1});
  EXPECT_EQ(-1, c->getEstimatedMemoryUsageBytes());
  // The qualified name calls the base-class version directly, bypassing any override, to check its
  // default answer.
  EXPECT_FALSE(c->AbstractCiphertext::isTransparent());
  try {
    c->getSize();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("getSize operation not implemented for this class of "
                 "ciphertext",
                 e.what());
  }
  try {
    c->remod(3);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("remod operation not implemented for this class of "
                 "ciphertext",
                 e.what());
  }
  const Values before = c->vals;
  // The ciphertext is not transparent, so this call must change nothing.
  c->encryptZeroIfTransparent();
  EXPECT_EQ(before, c->vals);
}

TEST_F(AbstractCiphertextTest, PlaintextDefaults)
{
  TestPlaintext p(*he);
  Encoder(*he).getImpl().encode(p, Values{{1, 2}, {3, 0}}, 3);
  p.reduceChainIndex();
  EXPECT_EQ(2, p.getChainIndex());

  TestPlaintext out(*he);
  p.device = Device(DEVICE_GPU, 1);
  // reencode writes into out at the requested chain index, keeping the slot values and the
  // source's device, here GPU 1.
  p.reencode(out, 4);
  EXPECT_EQ(4, out.getChainIndex());
  EXPECT_EQ(p.vals, out.vals);
  EXPECT_EQ(Device(DEVICE_GPU, 1), out.getCurrentDevice());

  // Without complex support, re-encoding drops the imaginary part, so 1 + 2i comes out as 1.
  he->setTrait("supportsComplexNumbers", false);
  TestPlaintext realOut(*he);
  p.reencode(realOut, 5);
  EXPECT_EQ(std::complex<double>(1, 0), realOut.vals[0]);

  AbstractPlaintext& base = p;
  EXPECT_EQ(-1, base.getEstimatedMemoryUsageBytes());
  // Called through qualified names, the base versions throw runtime_error; multiplyPlain and
  // rotate share the message checked below.
  EXPECT_THROW(base.AbstractPlaintext::add(p), std::runtime_error);
  EXPECT_THROW(base.AbstractPlaintext::isAllZeroes(), std::runtime_error);
  try {
    base.AbstractPlaintext::multiplyPlain(p);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("not implemented yet.", e.what());
  }
  try {
    base.AbstractPlaintext::rotate(1);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("not implemented yet.", e.what());
  }
}

TEST_F(AbstractCiphertextTest, HidingATransparentCiphertextKeepsItsDevice)
{
  // With data: a fresh zero is added; without: the zero replaces it. Either
  // way the ciphertext stays where it was.
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty" : "with data");
    // The empty case starts from a default-constructed ciphertext and gets chain index 3 and eight
    // zero slots set by hand.
    auto c = empty ? std::make_shared<TestCiphertext>(*he) : encrypt({1, 2});
    if (empty) {
      c->chainIndex = 3;
      c->vals = Values(8);
    }
    c->scale = 16;
    c->device = Device(DEVICE_GPU, 1);
    c->transparent = true;
    c->encryptZeroIfTransparent();
    EXPECT_FALSE(c->transparent);
    EXPECT_FALSE(c->isEmpty());
    EXPECT_EQ(Device(DEVICE_GPU, 1), c->getCurrentDevice());
    EXPECT_EQ(16, c->getScale());
    // The chain index is kept in both cases: 5 from encrypt, 3 set by hand.
    EXPECT_EQ(empty ? 3 : 5, c->getChainIndex());
    EXPECT_EQ(empty ? Values(8) : Values({1, 2, 0, 0, 0, 0, 0, 0}), c->vals);
  }
}
