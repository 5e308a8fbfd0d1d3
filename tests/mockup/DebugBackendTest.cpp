/*
 * Tests the debug backend, which pairs two mockup contexts and runs everything on both.
 * DebugContext initialises, names, saves and loads the two contexts together. DebugEncoder encodes
 * into both halves, decodes from the first, and reports how the two decryptions differ.
 * DebugCiphertext applies each operation to both halves and logs it, and when the threshold is not
 * negative it compares the halves afterwards, throwing and printing a report if any slot differs
 * by more than the threshold. DebugPair builds the initialised pair, and alterSecond overwrites
 * the second half so a test can force a disagreement.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "hebase/mockup/DebugCiphertext.h"
#include "hebase/mockup/DebugContext.h"
#include "hebase/mockup/DebugEncoder.h"
#include "hebase/mockup/DebugPlaintext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/mockup/MockupPlaintext.h"
#include "tests/mockup/MockupTestUtils.h"

using namespace vantelis;
using namespace vantelis::testing_mockup;

namespace {

/// Two initialised mockups of the given slot counts and a debug context over
/// them.
struct DebugPair
{
  MockupContext first;
  MockupContext second;
  // Created only after both mockups are initialised. A debug context over initialised contexts is
  // initialised at once, and both contexts must share their initialisation state.
  std::unique_ptr<DebugContext> debug;

  // secondSlots of -1 means the same slot count as the first. One test passes 8 and 4 to get
  // mismatched halves, and a negative threshold turns comparison off.
  explicit DebugPair(int slots = 4, int secondSlots = -1,
                     double threshold = 1e-5)
  {
    first.init(insecureRequirement(slots, 3));
    second.init(insecureRequirement(secondSlots == -1 ? slots : secondSlots,
                                    3));
    debug = std::make_unique<DebugContext>(first, second, threshold, false);
  }
};

/// Re-encrypts other values into the second half of a debug ciphertext, as a
/// backend under test might have computed them.
void alterSecond(const DebugPair& pair, DebugCiphertext& c,
                 const std::vector<double>& values)
{
  // Encrypts at the ciphertext's own chain index, so only the values of the halves differ and not
  // their level.
  pair.second.getEncoder()->encodeEncrypt(*c.getSecond(), values,
                                          c.getChainIndex());
}

DebugCiphertext& asDebug(const std::shared_ptr<AbstractCiphertext>& c)
{
  // A reference dynamic_cast, so it throws std::bad_cast if the ciphertext is not a
  // DebugCiphertext.
  return dynamic_cast<DebugCiphertext&>(*c);
}

} // namespace

TEST(DebugContext, InitialisesBothContexts)
{
  MockupContext first;
  MockupContext second;
  DebugContext debug(first, second, 1e-5, false);
  EXPECT_FALSE(debug.isInitialized());
  debug.init(insecureRequirement(16, 3));
  EXPECT_TRUE(debug.isInitialized());
  EXPECT_TRUE(first.isInitialized());
  EXPECT_TRUE(second.isInitialized());
  EXPECT_EQ(debug.slotCount(), 16);
  EXPECT_EQ(debug.getTopChainIndex(), 3);
  EXPECT_EQ(debug.getSecurityLevel(), 0);
  // Initialising the debug context a second time is refused with the same text a single context
  // gives.
  EXPECT_EQ(messageOf([&] { debug.init(insecureRequirement(16, 3)); }),
            "HE context has already been initialized");
}

TEST(DebugContext, OverInitialisedContextsIsInitialisedAtOnce)
{
  // Wrapping already initialised contexts leaves the first one's id untouched. The debug context
  // reports the first one's configuration requirement.
  DebugPair pair(8);
  int firstId = pair.first.getContextId();
  EXPECT_TRUE(pair.debug->isInitialized());
  EXPECT_EQ(pair.debug->slotCount(), 8);
  EXPECT_EQ(pair.first.getContextId(), firstId);
  EXPECT_EQ(pair.debug->getHeConfigRequirement(),
            pair.first.getHeConfigRequirement());
}

TEST(DebugContext, BothContextsMustShareTheirInitialisation)
{
  MockupContext first;
  first.init(insecureRequirement(4, 3));
  MockupContext second;
  // One initialised context and one uninitialised context trip the constructor's assertion, and
  // the second context is left uninitialised.
  expectAssertion([&] { DebugContext debug(first, second, 1e-5, false); },
                  "hebase/mockup/DebugContext", "DebugContext",
                  "h1.isInitialized() == h2.isInitialized()");
  EXPECT_FALSE(second.isInitialized());
}

TEST(DebugContext, NamesAndTraitsComeFromTheFirstContext)
{
  DebugPair pair(16);
  DebugContext& debug = *pair.debug;
  // The library and scheme names join "DEBUG" with both contexts' names. The debug trait appears
  // only on the wrapper, not on its halves.
  EXPECT_EQ(debug.getLibraryName(), "DEBUG:Mockup:Mockup");
  EXPECT_EQ(debug.getSchemeName(), "DEBUG:Mockup:Mockup");
  EXPECT_EQ(debug.getContextFileHeaderCode(),
            "DEBUG:Mockup:Mockup_DEBUG:Mockup:Mockup");
  EXPECT_EQ(debug.getSignature(), "DEBUG_Mockup_DEG32_D3");
  EXPECT_TRUE(debug.getTraits().isDebug());
  EXPECT_TRUE(debug.getTraits().isMockup());
  EXPECT_FALSE(pair.first.getTraits().isDebug());

  // Setting the scale on the wrapper reaches both contexts.
  debug.setDefaultScale(8.0);
  EXPECT_EQ(pair.first.getDefaultScale(), 8.0);
  EXPECT_EQ(pair.second.getDefaultScale(), 8.0);
  EXPECT_EQ(debug.getDefaultScale(), 8.0);

  std::ostringstream out;
  debug.printSignature(out);
  std::string text = out.str();
  // printSignature states the comparison epsilon and prints context 1 before context 2.
  EXPECT_NE(text.find("Comparing two contexts with eps=1e-05\n"),
            std::string::npos)
      << text;
  EXPECT_LT(text.find("HE context 1:\n"), text.find("HE context 2:\n"));
}

TEST(DebugContext, SavedStreamNestsBothContexts)
{
  DebugPair pair(4);
  std::stringstream stream;
  std::streamoff written = pair.debug->save(stream);
  EXPECT_EQ(written, static_cast<std::streamoff>(stream.str().size()));
  // The saved stream holds "HeContext" three times: one for the wrapper and one for each nested
  // context.
  EXPECT_EQ(countOccurrences(stream.str(), "HeContext"), 3);

  MockupContext first;
  MockupContext second;
  DebugContext loaded(first, second, 1e-5, false);
  stream.seekg(0);
  loaded.load(stream);
  EXPECT_TRUE(loaded.isInitialized());
  EXPECT_TRUE(first.isInitialized());
  EXPECT_TRUE(second.isInitialized());
  EXPECT_EQ(first.getContextId(), pair.first.getContextId());
  EXPECT_EQ(second.getContextId(), pair.second.getContextId());
  EXPECT_EQ(loaded.slotCount(), 4);
}

TEST(DebugContext, SecretKeyStreamIsBothContextsStreams)
{
  DebugPair pair(4);
  std::stringstream debugKeys;
  // The wrapper's key stream is exactly the first context's key stream followed by the second's.
  pair.debug->saveSecretKey(debugKeys, false);
  std::stringstream expected;
  pair.first.saveSecretKey(expected, false);
  pair.second.saveSecretKey(expected, false);
  EXPECT_EQ(debugKeys.str(), expected.str());
}

TEST(DebugEncoder, EncodesIntoBothAndDecodesTheFirst)
{
  DebugPair pair(4);
  auto encoder = pair.debug->getEncoder();
  // The scale set on the debug encoder is also the scale of the second half's plaintext.
  encoder->setDefaultScale(4.0);
  EXPECT_EQ(encoder->getDefaultScale(2), 4.0);
  auto p = pair.debug->createAbstractPlain();
  encoder->encode(*p, std::vector<double>{1, 2}, 2);
  auto& dp = dynamic_cast<DebugPlaintext&>(*p);
  EXPECT_EQ(p->getChainIndex(), 2);
  EXPECT_EQ(dp.getFirst()->getChainIndex(), 2);
  EXPECT_EQ(dp.getSecond()->getChainIndex(), 2);
  EXPECT_EQ(dp.getSecond()->getScale(), 4.0);

  // Only the second half is overwritten. Decoding still gives the first half's 1, 2, padded with
  // zeros to 4 slots.
  pair.second.getEncoder()->encode(*dp.getSecond(), std::vector<double>{9}, 2);
  EXPECT_EQ(encoder->decodeDouble(*p), (std::vector<double>{1, 2, 0, 0}));

  // The clone changes its own chain index without affecting the original.
  auto clone = p->doClone();
  clone->setChainIndex(1);
  EXPECT_EQ(p->getChainIndex(), 2);

  std::stringstream stream;
  std::streamoff written = p->save(stream);
  // Load reads back exactly as many bytes as save wrote, and the loaded plaintext decodes to the
  // same values.
  EXPECT_EQ(written, 160);
  auto loaded = pair.debug->createAbstractPlain();
  EXPECT_EQ(loaded->load(stream), 160);
  EXPECT_EQ(encoder->decodeDouble(*loaded), (std::vector<double>{1, 2, 0, 0}));

  MockupContext other;
  other.init(insecureRequirement(4, 3));
  auto foreign = other.createAbstractPlain();
  // Encoding into a plaintext from a plain mockup context fails the cast to the debug type.
  EXPECT_THROW(encoder->encode(*foreign, std::vector<double>{1}, 1),
               std::bad_cast);
}

TEST(DebugEncoder, DiffsCompareTheTwoDecryptions)
{
  DebugPair pair(4);
  auto encoder = std::dynamic_pointer_cast<DebugEncoder>(
      pair.debug->getEncoder());
  auto c = encryptValues(*pair.debug, {1.0}, 3);
  DebugCiphertext& dc = asDebug(c);
  // First half 1.0, second half 0.75: diffDouble gives first minus second, 0.25.
  alterSecond(pair, dc, {0.75});
  EXPECT_EQ(encoder->diffDouble(dc)[0], 0.25);
  EXPECT_EQ(encoder->diffComplex(dc)[0], 0.25);
  EXPECT_GT(dc.getMeanAbsoluteError(), 0);

  pair.first.getEncoder()->encodeEncrypt(*dc.getFirst(),
                                         std::vector<double>{0.75}, 3);
  alterSecond(pair, dc, {1.0});
  // With the halves swapped to 0.75 and 1.0, diffDouble keeps the sign (-0.25), while diffComplex
  // still gives 0.25.
  EXPECT_EQ(encoder->diffDouble(dc)[0], -0.25);
  EXPECT_EQ(encoder->diffComplex(dc)[0], 0.25);
}

TEST(DebugEncoder, DiffsRefuseContextsOfDifferentSlotCounts)
{
  // The threshold of -1 lets encryption pass without comparing the halves of 8 and 4 slots.
  DebugPair pair(8, 4, -1);
  auto encoder = std::dynamic_pointer_cast<DebugEncoder>(
      pair.debug->getEncoder());
  auto c = encryptValues(*pair.debug, {1.0, 2.0}, 3);
  DebugCiphertext& dc = asDebug(c);
  const std::string message = "Sizes of c1 and c2 are not equal";
  EXPECT_EQ(messageOf([&] { encoder->diffDouble(dc); }), message);
  EXPECT_EQ(messageOf([&] { encoder->diffComplex(dc); }), message);
  std::ostringstream out;
  EXPECT_EQ(messageOf([&] { dc.debugPrint("", VERBOSITY_REGULAR, out); }),
            message);
  EXPECT_EQ(messageOf([&] { dc.getMeanAbsoluteError(); }), message);
  // Once the threshold is not negative, an ordinary negate runs the comparison and throws the same
  // size error.
  pair.debug->setDiffThreshold(1e-5);
  EXPECT_EQ(messageOf([&] { dc.negate(); }), message);
}

TEST(DebugCiphertext, AgreeingContextsPassEveryOperation)
{
  // A threshold of 0 demands exact agreement after every operation.
  DebugPair pair(4, -1, 0.0);
  auto a = encryptValues(*pair.debug, {1, 2, 3, 4}, 3);
  auto b = encryptValues(*pair.debug, {0.5, -1, 2, 0}, 3);
  auto p = encodeValues(*pair.debug, {2, 2, 2, 2}, 2);
  a->add(*b);
  a->multiply(*b);
  a->addPlain(*p);
  a->rotate(1);
  a->multiplyScalar(2);
  a->addScalar(1.5);
  // The rotations of innerSum happen on copies, logged there.
  a->innerSum(1, 4, false);
  EXPECT_EQ(a->getChainIndex(), 2);
  EXPECT_EQ(asDebug(a).getMeanAbsoluteError(), 0.0);
  std::vector<double> values = decryptValues(*pair.debug, *a);
  // innerSum(1, 4) adds shifted copies across all four slots, so slots 0 and 3 hold the same
  // total.
  EXPECT_EQ(values[0], values[3]);
  // multiplyScalar(2) is logged as the integer form. innerSum adds two "add" entries, one for each
  // of its rotations by 1 and 2.
  EXPECT_EQ(asDebug(a).getOperationLog(),
            "add\nmultiply\naddPlain\nrotate 1\nmultiplyScalar-int\n"
            "addScalar\nadd\nadd\n");
}

TEST(DebugCiphertext, DisagreementBeyondTheThresholdFails)
{
  DebugPair pair(4, -1, 0.25);
  auto a = encryptValues(*pair.debug, {1, 2, 3, 4}, 3);
  auto b = encryptValues(*pair.debug, {1, 1, 1, 1}, 3);
  a->add(*b);
  // The first half is {2, 3, 4, 5} rotated by 3, giving {5, 2, 3, 4}. The altered second half
  // differs by 0.25 in slot 2, which passes, and by 0.5 in slot 3, which fails.
  a->rotate(3);
  DebugCiphertext& da = asDebug(a);
  // Slot 2 differs by exactly the threshold and passes; slot 3 fails.
  alterSecond(pair, da, {5, 2, 3.25, 4.5});
  // The full report goes to stdout, while the exception carries only the short text.
  testing::internal::CaptureStdout();
  EXPECT_EQ(messageOf([&] { a->multiply(*b); }),
            "DebugCiphertext verification error");
  std::string report = testing::internal::GetCapturedStdout();
  EXPECT_NE(report.find("DebugCiphertext verification error:\n"),
            std::string::npos);
  EXPECT_NE(report.find("Operation log (beta):\nadd\nrotate 3\nmultiply\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Slot: 3\n"), std::string::npos) << report;
  EXPECT_NE(report.find("c1 value: 4\n"), std::string::npos) << report;
  EXPECT_NE(report.find("c2 value: 4.5\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Difference threshold: 0.25\n"), std::string::npos);
  // The failed operation's results stay for inspection.
  EXPECT_EQ(a->getChainIndex(), 2);
}

TEST(DebugCiphertext, NegativeThresholdSkipsTheComparison)
{
  // A threshold of -1 skips the comparison entirely, so a disagreement of 100 neither throws nor
  // prints.
  DebugPair pair(4, -1, -1);
  auto a = encryptValues(*pair.debug, {1, 2}, 3);
  alterSecond(pair, asDebug(a), {100});
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(a->negate());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  pair.debug->setDiffThreshold(1e-5);
  EXPECT_THROW(a->negate(), std::runtime_error);
}

TEST(DebugCiphertext, ContextsWithoutSecretKeyOnlyWarn)
{
  // Both contexts are loaded from a saved context that holds no secret key. With threshold 0 and
  // halves of 1 and 2, the comparison only prints a warning.
  MockupContext source;
  source.init(insecureRequirement(4, 3));
  std::stringstream stream;
  source.save(stream);
  MockupContext first;
  MockupContext second;
  stream.seekg(0);
  first.load(stream);
  stream.seekg(0);
  second.load(stream);
  DebugContext debug(first, second, 0.0, false);
  auto c = debug.createAbstractCipher();
  DebugCiphertext& dc = asDebug(c);
  first.getEncoder()->encodeEncrypt(*dc.getFirst(), std::vector<double>{1}, 3);
  second.getEncoder()->encodeEncrypt(*dc.getSecond(), std::vector<double>{2},
                                     3);
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(c->negate());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warn: contexts don't have a secret key\n");
}

TEST(DebugCiphertext, LogNamesScaleAndConjugation)
{
  DebugPair pair(4);
  auto a = encryptValues(*pair.debug, {1, 2}, 3);
  // setScale is logged with six decimals. conjugateRaw is logged as "conjugate" too. A clone
  // starts with an empty log.
  a->setScale(2.5);
  a->conjugate();
  a->conjugateRaw();
  EXPECT_EQ(asDebug(a).getOperationLog(),
            "set scale 2.500000\nconjugate\nconjugate\n");
  EXPECT_EQ(a->getScale(), 2.5);
  auto copy = a->doClone();
  EXPECT_EQ(asDebug(copy).getOperationLog(), "");
}

TEST(DebugCiphertext, SavedFormIsBothHalvesAndVerifiesOnLoad)
{
  DebugPair pair(4);
  auto a = encryptValues(*pair.debug, {1, 2}, 3);
  std::stringstream stream;
  std::streamoff written = a->save(stream);
  // Each half writes 84 bytes. The load is logged on the loaded ciphertext, and the source's log
  // stays empty.
  EXPECT_EQ(written, 2 * 84);
  auto loaded = pair.debug->createAbstractCipher();
  stream.seekg(0);
  EXPECT_EQ(loaded->load(stream), 2 * 84);
  EXPECT_EQ(asDebug(loaded).getOperationLog(), "load\n");
  EXPECT_EQ(asDebug(a).getOperationLog(), "");

  // Halves that disagree are saved as they are and refused when loaded, because loading is
  // compared like an operation. The captured report is discarded.
  alterSecond(pair, asDebug(a), {7});
  std::stringstream disagreeing;
  a->save(disagreeing);
  auto rejected = pair.debug->createAbstractCipher();
  testing::internal::CaptureStdout();
  EXPECT_EQ(messageOf([&] { rejected->load(disagreeing); }),
            "DebugCiphertext verification error");
  testing::internal::GetCapturedStdout();
}

TEST(DebugCiphertext, CopyingOneHalfIntoTheOther)
{
  DebugPair pair(4);
  auto a = encryptValues(*pair.debug, {1, 2}, 3);
  // The rescale takes both halves to chain index 2, and copyFirstToSecond keeps the second half at
  // that index.
  a->rescaleRaw();
  DebugCiphertext& da = asDebug(a);
  alterSecond(pair, da, {9, 9});
  da.copyFirstToSecond();
  EXPECT_EQ(da.getMeanAbsoluteError(), 0.0);
  EXPECT_EQ(da.getSecond()->getChainIndex(), 2);

  alterSecond(pair, da, {5, 6});
  // Now the first half decrypts to the second half's altered 5, 6.
  da.copySecondToFirst();
  EXPECT_EQ(decryptValues(pair.first, *da.getFirst()),
            (std::vector<double>{5, 6, 0, 0}));
}

TEST(DebugCiphertext, PrintShowsBothHalvesAndTheirError)
{
  DebugPair pair(4);
  auto a = encryptValues(*pair.debug, {1, 2}, 3);
  alterSecond(pair, asDebug(a), {1, 1.5});
  std::ostringstream out;
  // The halves {1, 2} and {1, 1.5} differ by 0.5 in one of 4 slots, so the mean absolute error is
  // 0.125.
  a->debugPrint("t", VERBOSITY_LOW, out);
  // The halves' prints leave the stream in fixed notation.
  EXPECT_NE(out.str().find("Mean abs error complex/real/imag        (t): "
                           "0.125000/0.125000/0.000000\n"),
            std::string::npos)
      << out.str();
  // The bits line is not printed at VERBOSITY_LOW.
  EXPECT_EQ(out.str().find("Mean (used/good) bits"), std::string::npos);
}
