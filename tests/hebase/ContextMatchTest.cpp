// Tiles, tile tensors and encoders refuse objects of another context, and
// keep working with objects of a context of the same id.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/HeContext.h"
#include "hebase/MultiPartyConfig.h"
#include "hebase/PTile.h"
#include "hebase/utils/Loaders.h"
#include "math/CTileTensor.h"
#include "math/PTileTensor.h"
#include "math/TTEncoder.h"
#include "tests/TestUtils.h"

using namespace vantelis;

namespace {

// Builds n values that rise by 0.01 from shift: ramp(3, 0.5) gives 0.5, 0.51 and 0.52. The two
// contexts' tiles get different shifts so that their contents differ.
std::vector<double> ramp(int n, double shift)
{
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i)
    v[i] = 0.01 * i + shift;
  return v;
}

/// Expects f to throw std::invalid_argument whose text names both context ids.
void expectRefusal(const std::function<void()>& f, const HeContext& mine,
                   const HeContext& theirs, const std::string& what)
{
  // Labels any failure below with the case name, so a loop over many cases reports which call
  // misbehaved.
  SCOPED_TRACE(what);
  try {
    f();
    // Reached only when f returns normally. An exception of another type is not caught here and
    // fails the test on its own.
    ADD_FAILURE() << "an object of another context was accepted";
  } catch (const std::invalid_argument& e) {
    const std::string text = e.what();
    // The text must contain "context id N" for each of the two contexts, so a message that names
    // only one side fails.
    EXPECT_NE(std::string::npos,
              text.find("context id " + std::to_string(mine.getContextId())))
        << text;
    EXPECT_NE(std::string::npos,
              text.find("context id " + std::to_string(theirs.getContextId())))
        << text;
  }
}

/// Two contexts of equal parameters but different keys.
class ContextMatchTest : public ::testing::Test
{
protected:
  // Shared by every test of the suite and built once in SetUpTestSuite rather than per test.
  static std::shared_ptr<HeContext> a;
  static std::shared_ptr<HeContext> b;

  static void SetUpTestSuite()
  {
    // The tests of the requirement show that insecure(n, d, f, i) sets numSlots,
    // multiplicationDepth, fractionalPartPrecision and integerPartPrecision. Here that is 512
    // slots, which is why every ramp below has 512 values.
    const HeConfigRequirement req = HeConfigRequirement::insecure(512, 1, 40, 10);
    a = HeContext::create("SEAL_CKKS", req);
    // Creates b again until its id differs from a's, because expectRefusal needs two distinct ids
    // to find in the message.
    do
      b = HeContext::create("SEAL_CKKS", req);
    while (b->getContextId() == a->getContextId());
  }
  static void TearDownTestSuite()
  {
    // Releases both contexts when the suite ends instead of leaving them to static destruction.
    a.reset();
    b.reset();
  }
};

std::shared_ptr<HeContext> ContextMatchTest::a;
std::shared_ptr<HeContext> ContextMatchTest::b;

} // namespace

TEST_F(ContextMatchTest, TileOperationsRefuseOperandsOfAnotherContext)
{
  Encoder ea(*a), eb(*b);
  CTile ca(*a), cb(*b);
  PTile pa(*a), pb(*b);
  ea.encodeEncrypt(ca, ramp(512, 0.5));
  eb.encodeEncrypt(cb, ramp(512, 0.25));
  ea.encode(pa, ramp(512, 0.5));
  eb.encode(pb, ramp(512, 0.25));
  // Snapshot of ca, taken before any refused call, to prove afterwards that no refusal changed it.
  const std::vector<double> before = ea.decryptDecodeDouble(ca);

  struct Case
  {
    std::string name;
    std::function<void()> run;
  };
  // ca is the target and a tile of b the operand in every case; the last case repeats the check
  // for a plaintext target.
  const std::vector<Case> cases = {
      {"add", [&] { ca.add(cb); }},
      {"addRaw", [&] { ca.addRaw(cb); }},
      {"sub", [&] { ca.sub(cb); }},
      {"subRaw", [&] { ca.subRaw(cb); }},
      {"multiply", [&] { ca.multiply(cb); }},
      {"multiplyRaw", [&] { ca.multiplyRaw(cb); }},
      {"getMultiply", [&] { ca.getMultiply(cb); }},
      {"addPlain", [&] { ca.addPlain(pb); }},
      {"addPlainRaw", [&] { ca.addPlainRaw(pb); }},
      {"subPlain", [&] { ca.subPlain(pb); }},
      {"subPlainRaw", [&] { ca.subPlainRaw(pb); }},
      {"multiplyPlain", [&] { ca.multiplyPlain(pb); }},
      {"multiplyPlainRaw", [&] { ca.multiplyPlainRaw(pb); }},
      {"addTile with a ciphertext", [&] { ca.addTile(cb); }},
      {"subTile with a plaintext", [&] { ca.subTile(pb); }},
      {"multiplyTile with a plaintext", [&] { ca.multiplyTile(pb); }},
      {"PTile add", [&] { pa.add(pb); }},
  };
  for (const Case& c : cases)
    expectRefusal(c.run, *a, *b, c.name);

  // After all seventeen refusals ca must still decrypt to its first values within 1e-4, so a
  // refused operation leaves its target as it was.
  const std::vector<double> after = ea.decryptDecodeDouble(ca);
  for (int i = 0; i < 512; ++i)
    ASSERT_NEAR(before[i], after[i], 1e-4) << "slot " << i;
}

TEST_F(ContextMatchTest, EncoderRefusesTilesOfAnotherContext)
{
  Encoder ea(*a), eb(*b);
  CTile cb(*b);
  PTile pb(*b);
  eb.encodeEncrypt(cb, ramp(512, 0.25));
  eb.encode(pb, ramp(512, 0.25));
  CTile ca(*a);
  PTile pa(*a);
  // pa belongs to a, so in "encrypt into" and "decrypt" the only object of another context is the
  // b-side argument.
  ea.encode(pa, ramp(512, 0.5));

  struct Case
  {
    std::string name;
    std::function<void()> run;
  };
  // Each case hands ea a tile of b, either as the object written or as the one read.
  const std::vector<Case> cases = {
      {"encode into", [&] { ea.encode(pb, ramp(512, 0)); }},
      {"encode a scalar into", [&] { ea.encode(pb, 2.0); }},
      {"encodeEncrypt into", [&] { ea.encodeEncrypt(cb, ramp(512, 0)); }},
      {"encrypt from", [&] { ea.encrypt(ca, pb); }},
      {"encrypt into", [&] { ea.encrypt(cb, pa); }},
      {"decrypt", [&] { ea.decrypt(pa, cb); }},
      {"decodeDouble", [&] { ea.decodeDouble(pb); }},
      {"decodeComplex", [&] { ea.decodeComplex(pb); }},
      {"decryptDecodeDouble", [&] { ea.decryptDecodeDouble(cb); }},
      {"decryptDecodeLong", [&] { ea.decryptDecodeLong(cb); }},
      {"encryptTile of a ciphertext", [&] { ea.encryptTile(ca, cb); }},
      {"encryptTile of a plaintext", [&] { ea.encryptTile(ca, pb); }},
      {"decryptDecodeTileDouble", [&] { ea.decryptDecodeTileDouble(cb); }},
      {"assertEquals", [&] { ea.assertEquals(cb, "x", ramp(512, 0.25), 1); }},
  };
  for (const Case& c : cases)
    expectRefusal(c.run, *a, *b, c.name);
}

TEST_F(ContextMatchTest, TileTensorsOfTwoContextsAreRefused)
{
  const TTShape shape({16, 32});
  DoubleTensor values({16, 32});
  for (int i = 0; i < values.size(); ++i)
    values.at(i) = 0.001 * i;
  CTileTensor ta(*a), tb(*b);
  TTEncoder(*a).encodeEncrypt(ta, shape, values);
  TTEncoder(*b).encodeEncrypt(tb, shape, values);
  PTileTensor pb(*b);
  TTEncoder(*b).encode(pb, shape, values);

  expectRefusal([&] { ta.add(tb); }, *a, *b, "CTileTensor add");
  expectRefusal([&] { ta.multiply(tb); }, *a, *b, "CTileTensor multiply");
  expectRefusal([&] { ta.multiplyPlain(pb); }, *a, *b, "CTileTensor multiplyPlain");
  // The tensor is encrypted under b but decrypted through an encoder of a.
  expectRefusal([&] { TTEncoder(*a).decryptDecodeDouble(tb); }, *a, *b,
                "TTEncoder decrypt");
}

TEST_F(ContextMatchTest, LoadedCopyOfAContextWorksWithTheOriginal)
{
  std::stringstream stream;
  a->save(stream);
  // A saved and reloaded context keeps its id, so the checks below treat it as the same context as
  // a.
  std::shared_ptr<HeContext> copy = loadHeContext(stream);
  ASSERT_EQ(a->getContextId(), copy->getContextId());

  Encoder original(*a), loaded(*copy);
  CTile x(*a), y(*copy);
  original.encodeEncrypt(x, ramp(512, 0.5));
  loaded.encodeEncrypt(y, ramp(512, 0.25));
  x.add(y);
  PTile p(*copy);
  loaded.encode(p, 2.0);
  // x holds u + v and is then multiplied by the plaintext 2. Slot 0 should be 2 * (0.5 + 0.25) =
  // 1.5.
  x.multiplyPlain(p);
  const std::vector<double> res = original.decryptDecodeDouble(x);
  const std::vector<double> u = ramp(512, 0.5), v = ramp(512, 0.25);
  for (int i = 0; i < 512; ++i)
    ASSERT_NEAR(2 * (u[i] + v[i]), res[i], 1e-3) << "slot " << i;

  DoubleTensor values({4, 128});
  for (int i = 0; i < values.size(); ++i)
    values.at(i) = 0.001 * i;
  CTileTensor tensor(*copy);
  TTEncoder(*copy).encodeEncrypt(tensor, TTShape({4, 128}), values);
  // Encrypted with the loaded copy and decrypted with the original, each element must come back
  // within 1e-4.
  const DoubleTensor back = TTEncoder(*a).decryptDecodeDouble(tensor);
  for (int i = 0; i < values.size(); ++i)
    ASSERT_NEAR(values.at(i), back.at(i), 1e-4) << "element " << i;
}

TEST(ContextMatch, ContextsOfTheSameKeyOwnersShareTheirId)
{
  HeConfigRequirement req = HeConfigRequirement::insecure(8, 2, 40, 10);
  MultiPartyConfig parties;
  parties.keyOwnersIds = {3, 5};
  req.multiPartyConfig = parties;
  // Both contexts are made from the same requirement with key owners 3 and 5, and the test expects
  // them to share an id.
  std::shared_ptr<HeContext> first = HeContext::create(MOCKUP_LIBRARY_NAME + "_" + MOCKUP_SCHEME_NAME, req);
  std::shared_ptr<HeContext> second = HeContext::create(MOCKUP_LIBRARY_NAME + "_" + MOCKUP_SCHEME_NAME, req);
  ASSERT_EQ(first->getContextId(), second->getContextId());

  Encoder e1(*first), e2(*second);
  CTile c1(*first), c2(*second);
  e1.encodeEncrypt(c1, std::vector<double>{1, 2, 3});
  e2.encodeEncrypt(c2, std::vector<double>{10, 20, 30});
  c1.add(c2);
  // Three values padded with zeros to the 8 slots: 1+10, 2+20 and 3+30, then five zeros. The
  // second context's encoder decrypts a tile that started in the first.
  EXPECT_EQ((std::vector<double>{11, 22, 33, 0, 0, 0, 0, 0}),
            e2.decryptDecodeDouble(c1));
}
