/*
 * Checks that the mockup ciphertext acts like an encrypted vector while giving exact values. Each
 * test builds a MockupContext from an insecure requirement, makes tiles at a chain index with the
 * encrypt/encode helpers, applies operations, and checks the decrypted values, chain index and
 * scale. Operation counts and rotations build up in the context's run stats only after
 * startOperationCountTrack, and operationCount reads them per operation and chain index. Overflow
 * warnings follow a global internal flag, which OverflowWarnings sets for one test and restores.
 * Save/load tests build binary streams by hand and check that refused loads or operations leave
 * the tile as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tests/mockup/RunStatsTestUtils.h"
#include "hebase/InternalFlags.h"
#include "hebase/mockup/MockupCiphertext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/utils/BinIoUtils.h"
#include "tests/mockup/MockupTestUtils.h"

using namespace vantelis;
using testutil::operationCount;
using namespace vantelis::testing_mockup;

namespace {

/// Switches the overflow warnings on for one test and restores the flag.
class OverflowWarnings
{
public:
  // Reads the current flag before overwriting it, so the destructor can put it back and the global
  // flag does not carry into later tests, even when a test returns early.
  OverflowWarnings() : previous(vantelisInternalFlags().mockupOverflowWarning())
  {
    vantelisInternalFlags().setBool("mockupOverflowWarning", true);
  }
  ~OverflowWarnings()
  {
    vantelisInternalFlags().setBool("mockupOverflowWarning", previous);
  }

private:
  // Flag value seen at construction, written back by the destructor.
  bool previous;
};

} // namespace

// multiply is counted as a raw product, a relinearize and a rescale, all at chain index 3, and
// leaves the result one level lower, at 2.
TEST(MockupCiphertext, MultiplyIsExactAndRescales)
{
  MockupContext he;
  he.init(insecureRequirement(16, 3));
  std::ostringstream before;
  // Before startOperationCountTrack the report only says tracking is off; rfind with position 0
  // checks that the text starts with that sentence.
  he.printStatsAndClear(before);
  EXPECT_EQ(before.str().rfind("Performance tracking is disabled.", 0), 0u);

  he.startOperationCountTrack();
  // A 16-slot context decrypts all 16 slots, so the expected values are padded with zeros: [1*3,
  // 2*4] becomes [3, 8, 0, ...].
  auto a = encryptValues(he, {1, 2}, 3);
  auto b = encryptValues(he, {3, 4}, 3);
  a->multiply(*b);
  EXPECT_EQ(decryptValues(he, *a), padded({3, 8}, 16));
  EXPECT_EQ(a->getChainIndex(), 2);
  // Back at the working scale, 2^F, after the rescale.
  EXPECT_EQ(a->getScale(), std::ldexp(1.0, 40));
  // Counts are keyed by chain index: the multiply steps happen at 3, so none land at 2, while the
  // decrypt of the rescaled tile lands at 2.
  EXPECT_EQ(operationCount(he, RunStats::OP_MULTIPLY_RAW, 3), 1);
  EXPECT_EQ(operationCount(he, RunStats::OP_RELINEARIZE, 3), 1);
  EXPECT_EQ(operationCount(he, RunStats::OP_RESCALE_RAW, 3), 1);
  EXPECT_EQ(operationCount(he, RunStats::OP_RESCALE_RAW, 2), 0);
  EXPECT_EQ(operationCount(he, RunStats::OP_ENCRYPT, 3), 2);
  EXPECT_EQ(operationCount(he, RunStats::OP_ENCODE, 3), 2);
  EXPECT_EQ(operationCount(he, RunStats::OP_DECRYPT, 2), 1);
  // The tracked range covers every counted operation: encrypts at 3 and the decrypt at 2.
  EXPECT_EQ(he.getRunStats()->getMinChainIndex(), 2);
  EXPECT_EQ(he.getRunStats()->getMaxChainIndex(), 3);

  std::ostringstream report;
  he.printStatsAndClear(report);
  // The report pads each operation name and right-aligns its count, so the exact spacing is part
  // of the checked text.
  EXPECT_NE(report.str().find("multiply       :    1\n"), std::string::npos)
      << report.str();
  EXPECT_NE(report.str().find("rescale        :    1\n"), std::string::npos)
      << report.str();
}

TEST(MockupCiphertext, CountsAreKeptPerDevice)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  he.startOperationCountTrack();
  auto a = encryptValues(he, {1}, 3);
  auto b = encryptValues(he, {2}, 3);
  // The add runs with both tiles on the GPU and the negate runs back on the CPU; each is still
  // found by operationCount at chain index 3.
  a->toDevice(DEVICE_GPU, 0);
  b->toDevice(DEVICE_GPU, 0);
  a->addRaw(*b);
  b->toDevice(DEVICE_CPU, 0);
  b->negate();
  EXPECT_EQ(operationCount(he, RunStats::OP_ADD_RAW, 3), 1);
  EXPECT_EQ(operationCount(he, RunStats::OP_NEGATE, 3), 1);
  // A device neither CPU nor GPU cannot be counted.
  b->toDevice(static_cast<DeviceType>(2), 0);
  // The count update for the unknown device throws out_of_range.
  EXPECT_THROW(b->negate(), std::out_of_range);
}

// multiplyRaw neither relinearizes nor rescales, so the chain index stays at 3 and only the raw
// product is counted.
TEST(MockupCiphertext, RawProductKeepsTheChainIndex)
{
  MockupContext he;
  he.init(insecureRequirement(2, 3));
  he.startOperationCountTrack();
  auto a = encryptValues(he, {1, 2}, 3);
  auto b = encryptValues(he, {3, 4}, 3);
  a->multiplyRaw(*b);
  EXPECT_EQ(decryptValues(he, *a), (std::vector<double>{3, 8}));
  EXPECT_EQ(a->getChainIndex(), 3);
  EXPECT_EQ(operationCount(he, RunStats::OP_MULTIPLY_RAW, 3), 1);
  EXPECT_EQ(operationCount(he, RunStats::OP_RELINEARIZE, 3), 0);
  EXPECT_EQ(operationCount(he, RunStats::OP_RESCALE_RAW, 3), 0);
}

TEST(MockupCiphertext, ArithmeticMatchesTheClearValues)
{
  // One table row: the operation on a (b and p are its other operands), the expected decrypted a,
  // and the chain index and scale a should end with.
  struct Case
  {
    const char* name;
    std::function<void(AbstractCiphertext&, const AbstractCiphertext&,
                       const AbstractPlaintext&)>
        op;
    std::vector<double> expected;
    int chainIndex;
    // The scale in powers of the working scale: 2 for a product not
    // rescaled yet.
    int scalePower = 1;
  };
  // a = [1, 2, -3, 0.5], b = [3, 4, 5, 6], p = [2, 0, 1, -1], all at 3.
  const Case cases[] = {
      {"add", [](auto& a, auto& b, auto&) { a.add(b); }, {4, 6, 2, 6.5}, 3},
      {"sub", [](auto& a, auto& b, auto&) { a.sub(b); }, {-2, -2, -8, -5.5}, 3},
      {"addPlain", [](auto& a, auto&, auto& p) { a.addPlain(p); },
       {3, 2, -2, -0.5}, 3},
      {"subPlain", [](auto& a, auto&, auto& p) { a.subPlainRaw(p); },
       {-1, 2, -4, 1.5}, 3},
      {"multiplyPlain", [](auto& a, auto&, auto& p) { a.multiplyPlain(p); },
       {2, 0, -3, -0.5}, 2},
      {"multiplyPlainRaw",
       [](auto& a, auto&, auto& p) { a.multiplyPlainRaw(p); },
       {2, 0, -3, -0.5}, 3, 2},
      {"square", [](auto& a, auto&, auto&) { a.square(); },
       {1, 4, 9, 0.25}, 2},
      {"squareRaw", [](auto& a, auto&, auto&) { a.squareRaw(); },
       {1, 4, 9, 0.25}, 3, 2},
      {"negate", [](auto& a, auto&, auto&) { a.negate(); },
       {-1, -2, 3, -0.5}, 3},
      {"multiplyScalar", [](auto& a, auto&, auto&) { a.multiplyScalar(3L); },
       {3, 6, -9, 1.5}, 3},
      {"multiplyScalar(int)",
       [](auto& a, auto&, auto&) { a.multiplyScalar(3); },
       {3, 6, -9, 1.5}, 3},
      {"multiplyByChangingScale",
       [](auto& a, auto&, auto&) { a.multiplyByChangingScale(0.5); },
       {0.5, 1, -1.5, 0.25}, 3},
      // Nothing to rescale: the level is kept, as a scheme keeps it.
      {"rescale", [](auto& a, auto&, auto&) { a.rescale(); },
       {1, 2, -3, 0.5}, 3},
  };
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  // Fresh a, b and p for every row, so no row sees another row's result; e.g. sub gives 1-3 = -2
  // and 0.5-6 = -5.5.
  for (const Case& tc : cases) {
    auto a = encryptValues(he, {1, 2, -3, 0.5}, 3);
    auto b = encryptValues(he, {3, 4, 5, 6}, 3);
    auto p = encodeValues(he, {2, 0, 1, -1}, 3);
    tc.op(*a, *b, *p);
    EXPECT_EQ(decryptValues(he, *a), tc.expected) << tc.name;
    // The rescaling forms (multiplyPlain, square) drop to 2; their raw forms stay at 3 with scale
    // power 2.
    EXPECT_EQ(a->getChainIndex(), tc.chainIndex) << tc.name;
    // Expected scale is 2^(40*scalePower): 2^40 at the working scale, 2^80 for an unrescaled
    // product such as squareRaw.
    EXPECT_EQ(a->getScale(), std::ldexp(1.0, 40 * tc.scalePower)) << tc.name;
    // b is an input only, and no row may change it.
    EXPECT_EQ(decryptValues(he, *b), (std::vector<double>{3, 4, 5, 6}))
        << tc.name;
  }
}

TEST(MockupCiphertext, ScalarProductCountsAsPlainProduct)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  he.startOperationCountTrack();
  auto a = encryptValues(he, {1, 2}, 3);
  // The scalar product is counted as one raw plain product, and multiplyByChangingScale adds no
  // second one; [1, 2]*3*0.5 gives [1.5, 3], padded to four slots.
  a->multiplyScalar(3L);
  a->multiplyByChangingScale(0.5);
  EXPECT_EQ(operationCount(he, RunStats::OP_MULTIPLY_PLAIN_RAW, 3), 1);
  EXPECT_EQ(decryptValues(he, *a), (std::vector<double>{1.5, 3, 0, 0}));
}

// Works on complex slots through the encoder: i*(1+2i) = -2+i, and conjugating twice gives 1+2i
// back.
TEST(MockupCiphertext, ComplexOperations)
{
  MockupContext he;
  he.init(insecureRequirement(2, 3));
  he.startOperationCountTrack();
  auto encoder = he.getEncoder();
  auto a = he.createAbstractCipher();
  encoder->encodeEncrypt(*a, std::vector<std::complex<double>>{{1, 2}}, 3);
  auto b = a->doClone();
  a->multiplyImaginaryUnit();
  EXPECT_EQ(decryptComplex(he, *a)[0], std::complex<double>(-2, 1));
  b->conjugate();
  EXPECT_EQ(decryptComplex(he, *b)[0], std::complex<double>(1, -2));
  b->conjugateRaw();
  EXPECT_EQ(decryptComplex(he, *b)[0], std::complex<double>(1, 2));
  // Neither conjugate call adds to OP_CONJUGATE in the total over all chain indices, and doClone
  // counts one ciphertext copy.
  EXPECT_EQ(operationCount(he, RunStats::OP_MULTIPLY_IMAGINARY_UNIT, 3), 1);
  EXPECT_EQ(he.getRunStats()->getOperationCount(RunStats::OP_CONJUGATE), 0);
  EXPECT_EQ(operationCount(he, RunStats::OP_C_COPY, 3), 1);
}

TEST(MockupCiphertext, RotationMovesValuesToLowerIndices)
{
  struct Case
  {
    int steps;
    std::vector<double> expected;
  };
  // A positive step moves slot k+steps to slot k, a negative step moves values up, and steps wrap
  // modulo the slot count: 6 on 4 slots acts like 2.
  const Case cases[] = {{1, {2, 3, 4, 1}}, {-1, {4, 1, 2, 3}},
                        {2, {3, 4, 1, 2}}, {6, {3, 4, 1, 2}}};
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  he.startOperationCountTrack();
  for (const Case& tc : cases) {
    auto a = encryptValues(he, {1, 2, 3, 4}, 3);
    a->rotate(tc.steps);
    EXPECT_EQ(decryptValues(he, *a), tc.expected) << "steps " << tc.steps;
  }
  // The recorded rotations come back in ascending order, not call order (1, -1, 2, 6 were used).
  EXPECT_EQ(he.getRunStats()->getRotations(),
            (std::vector<int>{-1, 1, 2, 6}));
}

TEST(MockupCiphertext, InnerSumAddsRotatedCopies)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  he.startOperationCountTrack();
  auto a = encryptValues(he, {1, 2, 3, 4}, 3);
  // Rotate-and-add by doubling offsets 1 and 2 takes two copies and two adds: [1,2,3,4] becomes
  // [3,5,7,5], then [10,10,10,10].
  a->innerSum(1, 4, false);
  EXPECT_EQ(decryptValues(he, *a), (std::vector<double>{10, 10, 10, 10}));
  EXPECT_EQ(operationCount(he, RunStats::OP_C_COPY, 3), 2);
  EXPECT_EQ(operationCount(he, RunStats::OP_ADD_RAW, 3), 2);

  auto b = encryptValues(he, {1, 2, 3, 4}, 3);
  // With the reverse flag the copy is rotated the other way: [1,2,3,4] + [4,1,2,3] = [5,3,5,7].
  b->innerSum(1, 2, true);
  EXPECT_EQ(decryptValues(he, *b), (std::vector<double>{5, 3, 5, 7}));

  auto c = encryptValues(he, {1, 2, 3, 4}, 3);
  // A zero offset and a negative size are both refused, and the refused calls leave c's values as
  // they were.
  EXPECT_EQ(messageOf([&] { c->innerSum(0, 4, false); }),
            "Rotation offsets should be positive.");
  EXPECT_THROW(c->innerSum(1, -1, false), std::invalid_argument);
  EXPECT_EQ(decryptValues(he, *c), (std::vector<double>{1, 2, 3, 4}));
}

TEST(MockupCiphertext, RescaleAtChainIndexZeroIsRefusedOnlyWhenNeeded)
{
  MockupContext he;
  he.init(insecureRequirement(2, 1));
  auto a = encryptValues(he, {2}, 0);
  // At the working scale there is nothing to rescale, so index 0 is accepted and kept.
  a->rescale();
  EXPECT_EQ(a->getChainIndex(), 0);
  a->squareRaw();
  // After squareRaw the scale is squared, so a rescale is needed but index 0 has no level left;
  // the refusal keeps the index and the value 2^2 = 4.
  EXPECT_THROW(a->rescale(), std::invalid_argument);
  EXPECT_EQ(a->getChainIndex(), 0);
  EXPECT_EQ(decryptValues(he, *a)[0], 4);
}

TEST(MockupCiphertext, CloneOfNewCiphertextCountsNothing)
{
  MockupContext he;
  he.init(insecureRequirement(2, 3));
  he.startOperationCountTrack();
  auto fresh = he.createAbstractCipher();
  EXPECT_TRUE(fresh->isEmpty());
  // A copy of a tile that was never encrypted stays empty and counts no copy.
  auto copy = fresh->doClone();
  EXPECT_TRUE(copy->isEmpty());
  EXPECT_EQ(he.getRunStats()->getOperationCount(RunStats::OP_C_COPY), 0);
}

TEST(MockupCiphertext, OverflowWarningsArePrintedNeverThrown)
{
  OverflowWarnings on;
  MockupContext he;
  // The third requirement value sets the range to 2^10 = 1024, as the warning text shows; 1024 + 1
  // = 1025 goes past it.
  he.init(insecureRequirement(2, 3, 10));
  const std::string line = "Warning: MockupCiphertext overflow detected. "
                           "Value: (1025,0), supported range: <2^ 10>.\n";
  struct Case
  {
    const char* name;
    std::function<void(AbstractCiphertext&, const AbstractCiphertext&)> op;
    int lines;
  };
  // add prints the warning twice and addRaw once; in both cases the sum is kept and nothing is
  // thrown.
  const Case cases[] = {
      {"addRaw", [](auto& a, auto& b) { a.addRaw(b); }, 1},
      {"add", [](auto& a, auto& b) { a.add(b); }, 2},
  };
  for (const Case& tc : cases) {
    auto a = encryptValues(he, {1024, 1}, 3);
    auto b = encryptValues(he, {1, -1}, 3);
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(tc.op(*a, *b));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOccurrences(out, line), tc.lines) << tc.name << ": " << out;
    EXPECT_EQ(decryptValues(he, *a), (std::vector<double>{1025, 0}));
  }
  // Magnitudes equal to 1024 (1023+1 and -1024) are within range, so no warning is printed.
  auto exact = encryptValues(he, {1023, -1024}, 3);
  auto one = encryptValues(he, {1, 0}, 3);
  testing::internal::CaptureStdout();
  exact->add(*one);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  auto mc = std::dynamic_pointer_cast<MockupCiphertext>(
      encryptValues(he, {1.5, 0.5}, 3));
  testing::internal::CaptureStdout();
  // Checked directly against 2^0 = 1, only 1.5 goes past the bound; the value is printed as a
  // complex pair.
  mc->checkOverflow(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning: MockupCiphertext overflow detected. Value: (1.5,0), "
            "supported range: <2^ 0>.\n");
}

TEST(MockupCiphertext, NoWarningsWhenTheFlagIsOff)
{
  // The flag is read and restored by hand here, and the output is captured before the check, so
  // the restore happens before any expectation can fail.
  bool previous = vantelisInternalFlags().mockupOverflowWarning();
  vantelisInternalFlags().setBool("mockupOverflowWarning", false);
  MockupContext he;
  he.init(insecureRequirement(2, 3, 10));
  auto a = encryptValues(he, {5000, 1}, 3);
  testing::internal::CaptureStdout();
  // Doubling 5000 gives 10000, far past 2^10, yet with the flag off nothing is printed.
  a->add(*a->doClone());
  std::string out = testing::internal::GetCapturedStdout();
  vantelisInternalFlags().setBool("mockupOverflowWarning", previous);
  EXPECT_EQ(out, "");
}

TEST(MockupCiphertext, SavedFormLoadsBack)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  auto a = encryptValues(he, {1.25, -2, 3, 4}, 2);
  a->setScale(3.0);
  std::stringstream stream;
  // 84 bytes, following the layout of the hand-written load streams: chain index int32 (4) + scale
  // double (8) + count size_t (8) + 4 slots * 2 doubles * 8 (64).
  EXPECT_EQ(a->save(stream), 84);
  EXPECT_EQ(stream.str().size(), 84u);
  auto loaded = he.createAbstractCipher();
  EXPECT_EQ(loaded->load(stream), 84);
  loaded->toDevice(DEVICE_CPU, 0);
  EXPECT_EQ(loaded->getChainIndex(), 2);
  EXPECT_EQ(loaded->getScale(), 3.0);
  EXPECT_EQ(decryptValues(he, *loaded), (std::vector<double>{1.25, -2, 3, 4}));
}

// Each row sets a scale whose product or rescale leaves the normal double range (1e300 squared is
// infinite; 1e-300 squared, or divided by the rescale factor, is subnormal or zero); the operation
// must throw before scale, index or values change.
TEST(MockupCiphertext, ProductsAndRescalesKeepAScaleTheTileCanBeLoadedWith)
{
  // The scale follows products and rescales; one that no backend takes
  // (infinite, subnormal) is refused before the values change, and the tile
  // still saves and loads.
  MockupContext he;
  he.init(insecureRequirement(2, 3));
  struct Case
  {
    const char* name;
    double scale;
    std::function<void(AbstractCiphertext&)> op;
  };
  const Case cases[] = {
      {"multiplyRaw", 1e300,
       [&](AbstractCiphertext& a) {
         auto b = encryptValues(he, {3, 4}, 3);
         b->setScale(1e300);
         a.multiplyRaw(*b);
       }},
      {"multiplyPlainRaw", 1e300,
       [&](AbstractCiphertext& a) {
         auto p = encodeValues(he, {3, 4}, 3);
         p->setScale(1e300);
         a.multiplyPlainRaw(*p);
       }},
      {"squareRaw", 1e-300, [](AbstractCiphertext& a) { a.squareRaw(); }},
      {"rescaleRaw", 1e-300, [](AbstractCiphertext& a) { a.rescaleRaw(); }},
  };
  for (const Case& tc : cases) {
    auto a = encryptValues(he, {1, 2}, 3);
    a->setScale(tc.scale);
    EXPECT_THROW(tc.op(*a), std::invalid_argument) << tc.name;
    EXPECT_EQ(a->getScale(), tc.scale) << tc.name;
    EXPECT_EQ(a->getChainIndex(), 3) << tc.name;
    std::stringstream stream;
    a->save(stream);
    auto loaded = he.createAbstractCipher();
    // The tile with the extreme but finite scale still saves and loads with its values.
    loaded->load(stream);
    EXPECT_EQ(decryptValues(he, *loaded), (std::vector<double>{1, 2})) << tc.name;
  }
}

TEST(MockupCiphertext, LoadRefusesValueCountOtherThanSlotCount)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));

  // Writes chain index 1, scale 1.0, the value count n, and then valuesWritten complex values as
  // real/imaginary pairs of doubles.
  auto streamWithCount = [](size_t n, size_t valuesWritten) {
    std::stringstream s;
    BinIoUtils::writeInt32(s, 1);
    BinIoUtils::writeDouble(s, 1.0);
    BinIoUtils::writeSizeT(s, n);
    for (size_t i = 0; i < 2 * valuesWritten; ++i)
      BinIoUtils::writeDouble(s, 9.0);
    return s.str();
  };
  struct Case
  {
    std::string stream;
    std::string message;
  };
  // A count above 100000 fails in the checked size read; counts of 2 or 8 differ from the 4 slots;
  // a count of 4 with only 3 pairs written ends early.
  const Case cases[] = {
      {streamWithCount(100001, 0),
       "BinIoUtils::readSizeTChecked() failed: the loaded value (100001) is "
       "larger than the specified maximum (100000)."},
      {streamWithCount(2, 2), "MockupCiphertext::load: the stream holds 2 "
                              "values while the context has 4 slots"},
      {streamWithCount(8, 8), "MockupCiphertext::load: the stream holds 8 "
                              "values while the context has 4 slots"},
      {streamWithCount(4, 3), "MockupCiphertext::load: the stream ended "
                              "inside the ciphertext"},
  };
  for (const Case& tc : cases) {
    auto a = encryptValues(he, {5, 6, 7, 8}, 3);
    a->setScale(2.0);
    std::stringstream in(tc.stream);
    EXPECT_EQ(messageOf([&] { a->load(in); }), tc.message);
    // Every refused load leaves a's chain index, scale and values untouched.
    EXPECT_EQ(a->getChainIndex(), 3);
    EXPECT_EQ(a->getScale(), 2.0);
    EXPECT_EQ(decryptValues(he, *a), (std::vector<double>{5, 6, 7, 8}));
  }
}

TEST(MockupCiphertext, ShortOperandIsRefused)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  auto a = encryptValues(he, {1, 2, 3, 4}, 3);
  // A plaintext put on the CPU at a chain index but holding no values is refused as an operand,
  // and a keeps its values.
  auto bare = he.createAbstractPlain();
  bare->toDevice(DEVICE_CPU, 0);
  bare->setChainIndex(3);
  EXPECT_THROW(a->addPlainRaw(*bare), std::invalid_argument);
  EXPECT_EQ(decryptValues(he, *a), (std::vector<double>{1, 2, 3, 4}));
}
