/*
 * Checks how LeveledRawValues stores a chain index with its values. compress keeps the complex
 * form (type 0), or drops to real doubles (type 1) when every imaginary part compares equal to
 * zero. With the leveledRawValuesSimpleDupCompression flag on, it can also pack the repeating
 * 32,768-value pattern into 512 doubles (type 2). Other tests pin signatures, equality, printing,
 * the save and load round trip, and the bound on load. Tests that touch the flag hold it through
 * ScopedDupCompressionFlag, so each setting is undone even when an assertion returns early.
 */
#include "circuit/Types.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "hebase/InternalFlags.h"
#include "hebase/utils/Saveable.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

namespace vantelis {
namespace circuit {
namespace {

using cd = std::complex<double>;

std::vector<cd> realAsComplex(const std::vector<double>& v)
{
  return std::vector<cd>(v.begin(), v.end());
}

/// 32,768 values whose every block of 512 repeats its own 8 values.
std::vector<double> packablePattern()
{
  std::vector<double> v(LeveledRawValues::EXPANDED_SIZE);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<double>((i / 512) * 10 + i % 8) + 0.25;
  return v;
}

// Reads the flag through its getter, sets it by name, and puts the read value back on destruction.
// This lets an inner scope turn the flag off for a while inside a test that turned it on.
class ScopedDupCompressionFlag
{
public:
  explicit ScopedDupCompressionFlag(bool on)
      : saved(vantelisInternalFlags().leveledRawValuesSimpleDupCompression())
  {
    vantelisInternalFlags().setBool("leveledRawValuesSimpleDupCompression", on);
  }
  ~ScopedDupCompressionFlag()
  {
    vantelisInternalFlags().setBool("leveledRawValuesSimpleDupCompression",
                                    saved);
  }

private:
  bool saved;
};

TEST(LeveledRawValuesTest, CompressKeepsComplexFormUnlessEveryImaginaryPartIsZero)
{
  struct Case
  {
    const char* name;
    std::vector<cd> values;
    int expectedType;
  };
  // -0.0 compares equal to zero, so it counts as a zero imaginary part. 1e-300 and NaN do not, so
  // they keep the complex form. An empty vector has no nonzero part and goes to the real form.
  const std::vector<Case> cases = {
      {"zero imaginary parts", {{1.5, 0.0}, {2, 0.0}}, 1},
      {"negative zero", {{1.5, -0.0}, {-3, 0.0}}, 1},
      {"tiny imaginary part", {{1.5, 0.0}, {2, 1e-300}}, 0},
      {"nan imaginary part", {{1, std::nan("")}}, 0},
      {"empty", {}, 1},
  };
  for (const Case& c : cases) {
    LeveledRawValues v(c.values, 2);
    v.compress();
    EXPECT_EQ(v.getType(), c.expectedType) << c.name;
    if (c.expectedType == 1) {
      EXPECT_TRUE(v.getComplexVals().empty()) << c.name;
      ASSERT_EQ(v.getDoubleVals().size(), c.values.size()) << c.name;
      for (size_t i = 0; i < c.values.size(); ++i)
        EXPECT_EQ(v.getDoubleVals()[i], c.values[i].real()) << c.name;
    } else {
      EXPECT_TRUE(v.getDoubleVals().empty()) << c.name;
      EXPECT_EQ(v.getComplexVals().size(), c.values.size()) << c.name;
    }
  }
}

TEST(LeveledRawValuesTest, PacksOnlyTheExactEightBySixtyFourPattern)
{
  ScopedDupCompressionFlag flag(true);
  const std::vector<double> pattern = packablePattern();
  struct Case
  {
    const char* name;
    std::vector<double> values;
    int expectedType;
  };
  std::vector<double> broken = pattern;
  // Changing one value inside block 3 breaks that block's repetition. The shorter and longer
  // copies keep the pattern but not the size of 32,768, so all three stay real.
  broken[3 * 512 + 100] += 1;
  std::vector<double> shorter(pattern.begin(), pattern.end() - 1);
  std::vector<double> longer = pattern;
  longer.push_back(0.25);
  const std::vector<Case> cases = {
      {"pattern", pattern, 2},
      {"one value changed", broken, 1},
      {"32767 values", shorter, 1},
      {"32769 values", longer, 1},
  };
  for (const Case& c : cases) {
    LeveledRawValues v(realAsComplex(c.values), 1);
    v.compress();
    EXPECT_EQ(v.getType(), c.expectedType) << c.name;
    // The packed form keeps 64 blocks of 8 values, 512 doubles; the real form keeps one double per
    // value.
    const size_t kept = c.expectedType == 2 ? 512 : c.values.size();
    EXPECT_EQ(v.getDoubleVals().size(), kept) << c.name;
  }
}

TEST(LeveledRawValuesTest, CompressDoesNotPackWhileTheFlagIsOff)
{
  ScopedDupCompressionFlag flag(false);
  LeveledRawValues v(realAsComplex(packablePattern()), 1);
  v.compress();
  EXPECT_EQ(v.getType(), 1);
  // Calling pack8dup64 directly packs even with the flag off; here only compress heeds the flag.
  v.pack8dup64();
  EXPECT_EQ(v.getType(), 2);
}

TEST(LeveledRawValuesTest, UnpackingReturnsThePackedValues)
{
  ScopedDupCompressionFlag flag(true);
  const std::vector<double> pattern = packablePattern();
  LeveledRawValues v(realAsComplex(pattern), 1);
  v.compress();
  ASSERT_EQ(v.getType(), 2);
  // Packed values are stored block after block, 8 each, so index 8 * 5 + 3 holds value 3 of block
  // 5.
  EXPECT_EQ(v.getDoubleVals()[8 * 5 + 3], pattern[5 * 512 + 3]);
  EXPECT_EQ(v.unpack8dup64(), pattern);
}

TEST(LeveledRawValuesTest, UnpackingAnUnpackedObjectFailsItsAssertion)
{
  LeveledRawValues v({{1, 0}}, 0);
  v.compress();
  // One value is far short of NUM_SEQUENCES * SEQ_SIZE, so unpacking trips the size assertion.
  testutil::expectAssertion([&] { v.unpack8dup64(); }, "circuit/Types",
                            "unpack8dup64",
                            "doubleVals.size() == NUM_SEQUENCES * SEQ_SIZE");
}

TEST(LeveledRawValuesTest, SignaturesMatchTheRecordedValues)
{
  LeveledRawValues real({{1.5, 0}, {2, 0}}, 3);
  real.compress();
  // Recorded numbers pin the signature, so any change in how it mixes the storage form, the values
  // or the chain index fails here. The real and complex forms of the same values sign differently.
  EXPECT_EQ(real.getSignature(), 16144134978483929082ULL);
  LeveledRawValues complex({{1.5, 0}, {2, 0}}, 3);
  EXPECT_EQ(complex.getSignature(), 1121790832964971485ULL);

  LeveledRawValues otherChainIndex({{1.5, 0}, {2, 0}}, 4);
  EXPECT_NE(otherChainIndex.getSignature(), complex.getSignature());
}

TEST(LeveledRawValuesTest, PackedAndExpandedFormsSignDifferently)
{
  ScopedDupCompressionFlag flag(true);
  LeveledRawValues packed(realAsComplex(packablePattern()), 1);
  packed.compress();
  LeveledRawValues expanded(realAsComplex(packablePattern()), 1);
  {
    ScopedDupCompressionFlag off(false);
    // This copy is compressed while the inner scope has the flag off, so it stays expanded;
    // leaving the scope turns the flag back on.
    expanded.compress();
  }
  ASSERT_EQ(packed.getType(), 2);
  ASSERT_EQ(expanded.getType(), 1);
  EXPECT_NE(packed.getSignature(), expanded.getSignature());
}

TEST(LeveledRawValuesTest, EqualsComparesChainIndexAndValues)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  LeveledRawValues a({{1, 2}, {3, 4}}, 1);
  LeveledRawValues copy(a);
  LeveledRawValues otherCi({{1, 2}, {3, 4}}, 2);
  LeveledRawValues otherValue({{1, 2}, {3, 5}}, 1);
  LeveledRawValues withNan({{nan, 0}}, 1);
  EXPECT_TRUE(a.equals(copy));
  EXPECT_FALSE(a.equals(otherCi));
  EXPECT_FALSE(a.equals(otherValue));
  // A NaN makes the object unequal even to itself.
  EXPECT_FALSE(withNan.equals(withNan));
}

TEST(LeveledRawValuesTest, PrintWritesEveryValueAsAComplexNumber)
{
  LeveledRawValues complex({{1, 2}, {3, -4}}, 0);
  std::ostringstream out;
  complex.print(out);
  EXPECT_EQ(out.str(), " CI=0 ((1,2), (3,-4))");
  // print leaves the stream at 19 digits of precision, and it writes the real form with zero
  // imaginary parts.
  EXPECT_EQ(out.precision(), 19);

  LeveledRawValues real({{1.5, 0}, {2, 0}}, 3);
  real.compress();
  std::ostringstream realOut;
  real.print(realOut);
  EXPECT_EQ(realOut.str(), " CI=3 ((1.5,0), (2,0))");
}

TEST(LeveledRawValuesTest, DebugPrintSummarisesAndListsTheValues)
{
  LeveledRawValues v({{1.5, 0}, {2, 0}}, 3);
  v.compress();
  std::ostringstream none;
  v.debugPrint("t", VERBOSITY_NONE, none);
  EXPECT_EQ(none.str(), "");
  std::ostringstream out;
  ::testing::internal::CaptureStdout();
  // At regular verbosity the summary line goes to the given stream, while both arrays go to
  // standard output, which is captured here.
  v.debugPrint("t", VERBOSITY_REGULAR, out);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.str(),
            "t LeveledRawValues: ci=3 type=1 numVals=0 complex, 2 doubles.\n");
  EXPECT_EQ(printed, "complexArray=[]\ndoubleArray=[1.5,2]\n");
}

TEST(LeveledRawValuesTest, SavesAndLoadsEveryFormUnderItsClassName)
{
  ScopedDupCompressionFlag flag(true);
  std::vector<LeveledRawValues> objects = {
      LeveledRawValues({{1, 2}, {3, -4}}, 0),
      LeveledRawValues({{1.5, 0}, {2, 0}}, 3),
      LeveledRawValues(realAsComplex(packablePattern()), 5)};
  // The three objects cover the complex, real and (with the flag on) packed forms. Each must load
  // back with the same type, values and signature.
  objects[1].compress();
  objects[2].compress();
  for (const LeveledRawValues& original : objects) {
    std::stringstream buffer;
    original.save(buffer);
    std::shared_ptr<Saveable> loaded = Saveable::loadWithoutContext(buffer);
    auto values = std::dynamic_pointer_cast<LeveledRawValues>(loaded);
    ASSERT_NE(values, nullptr) << "type " << original.getType();
    EXPECT_EQ(values->getType(), original.getType());
    EXPECT_TRUE(values->equals(original)) << "type " << original.getType();
    EXPECT_EQ(values->getSignature(), original.getSignature());
  }
}

TEST(LeveledRawValuesTest, LoadRefusesMoreThanTheMaximumOfValues)
{
  std::stringstream buffer;
  // The buffer holds a type of 1 and then a value count of 100001. That count alone makes the load
  // throw, with the count in its message.
  buffer << testutil::le32(1) << testutil::le32(100001);
  LeveledRawValues v;
  EXPECT_THROW_HAS(v.loadImpl(buffer), std::runtime_error, "100001");
}

} // namespace
} // namespace circuit
} // namespace vantelis
