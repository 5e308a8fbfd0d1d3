// Dimension mappings between original and packed dims: construction,
// equality, printing, the saved form and the refusal of malformed streams.
#include "hebase/utils/BinIoUtils.h"
#include "math/TensorDimensionMapping.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>

namespace vantelis {
namespace {

using TDM = TensorDimensionMapping;
using testutil::messageOf;

// Serializes m into a string. save returns the byte count it wrote, so every round trip through
// this helper also checks that count against the string length.
std::string saved(const TDM& m)
{
  std::ostringstream out;
  const std::streamoff written = m.save(out);
  EXPECT_EQ(static_cast<std::streamoff>(out.str().size()), written);
  return out.str();
}

/// A stream in the saved layout with every field given.
std::string stream(bool general, const std::vector<std::vector<int>>& lists,
                   int packedOrder, const std::vector<std::optional<int>>& entries)
{
  // Writes the fields in the order the loader reads them. These are the general flag, the list
  // count and each list, the packed order, the entry count, and then for each entry a presence
  // flag followed by the value only when present. Giving every field separately lets a test build
  // streams that save never writes, such as a flag that contradicts the lists.
  std::ostringstream out;
  BinIoUtils::writeBool(out, general);
  BinIoUtils::writeSizeT(out, lists.size());
  for (const auto& list : lists)
    BinIoUtils::writeDimIntVector(out, list);
  BinIoUtils::writeDimInt(out, packedOrder);
  BinIoUtils::writeSizeT(out, entries.size());
  for (const auto& e : entries) {
    BinIoUtils::writeBool(out, e.has_value());
    if (e)
      BinIoUtils::writeDimInt(out, *e);
  }
  return out.str();
}

// Loads into a default mapping and expects load to report the whole string as consumed. A loader
// that stopped early or read past the given fields fails here.
TDM loaded(const std::string& bytes)
{
  std::istringstream in(bytes);
  TDM m;
  EXPECT_EQ(static_cast<std::streamoff>(bytes.size()), m.load(in));
  return m;
}

TEST(TensorDimensionMappingTest, PresetsHoldTheirLists)
{
  const TDM& xb = TDM::TENSOR_DIM_MAPPING_XB;
  EXPECT_EQ(2, xb.getOrigOrder());
  EXPECT_EQ(3, xb.getOrder());
  // toString lists the packed dims of each original dim, then for each packed dim the original dim
  // it holds, "_" if none. XB sends original 0 to packed 2 and original 1 to packed 1, so packed 0
  // prints "_", packed 1 prints 1 and packed 2 prints 0.
  EXPECT_EQ("plainToPacked: [[2], [1]] (packedOrder=3) packedToPlain=_,1,0,",
            xb.toString());
  // Original dim 1 has an empty list, so it is unmapped and no entry names it. Packed dims 0, 1
  // and 2 hold originals 2, 3 and 0.
  EXPECT_EQ("plainToPacked: [[2], [], [0], [1]] (packedOrder=3) packedToPlain=2,3,0,",
            TDM::TENSOR_DIM_MAPPING_XYB_C.toString());
  EXPECT_EQ("plainToPacked: [[2], [0], [1], []] (packedOrder=3) packedToPlain=1,2,0,",
            TDM::TENSOR_DIM_MAPPING_XYB_C_CHANNELS_LAST.toString());
  // The single-dim view gives one packed dim per original dim, [2, 1]. The mapped packed dims come
  // out sorted, [1, 2], which leaves 0 as the first unmapped one.
  EXPECT_EQ(std::vector<int>({2, 1}), xb.getOrigToPackedMapping());
  EXPECT_EQ(std::vector<int>({1, 2}), xb.getMappedPackedDims());
  EXPECT_EQ(0, xb.getFirstUnmappedPackedDim());
  // Original dim 1, whose list is empty, is left out.
  EXPECT_EQ(std::vector<int>({0, 2, 3}),
            TDM::TENSOR_DIM_MAPPING_XYB_C.getMappedOrigDims());
}

TEST(TensorDimensionMappingTest, SavedFormOfXbIs48BytesAndLoadsBackEqual)
{
  const std::string bytes = saved(TDM::TENSOR_DIM_MAPPING_XB);
  // The same content as XB's printed form: not general, lists [[2], [1]], packed order 3 and
  // entries _, 1, 0.
  const std::string expected = stream(false, {{2}, {1}}, 3, {std::nullopt, 1, 0});
  EXPECT_EQ(48u, bytes.size());
  EXPECT_EQ(expected, bytes);
  const TDM back = loaded(bytes);
  // Both equality and the printed form are checked, so a field that operator== ignores but
  // toString shows is still caught.
  EXPECT_EQ(TDM::TENSOR_DIM_MAPPING_XB, back);
  EXPECT_EQ(TDM::TENSOR_DIM_MAPPING_XB.toString(), back.toString());
}

TEST(TensorDimensionMappingTest, EmptyMappingSavesAs21BytesAndLoadsBackEqual)
{
  const std::string bytes = saved(TDM());
  EXPECT_EQ(21u, bytes.size());
  EXPECT_EQ(TDM(), loaded(bytes));
  // Original dim 0 maps to two packed dims, which makes the mapping general, and the round trip
  // must keep that.
  const TDM general = TDM::createOriginalToPackedGeneral({{0, 1}, {}}, 3);
  EXPECT_EQ(general, loaded(saved(general)));
  EXPECT_TRUE(loaded(saved(general)).isGeneral());
}

TEST(TensorDimensionMappingTest, OriginalDimCountIsLimitedTo100)
{
  // A hundred empty lists with packed order 0 and no entries are otherwise consistent, so only the
  // dim count decides the outcome: 100 pass and 101 are refused.
  std::vector<std::vector<int>> lists(100);
  EXPECT_EQ(100, loaded(stream(false, lists, 0, {})).getOrigOrder());
  lists.emplace_back();
  std::istringstream in(stream(false, lists, 0, {}));
  TDM m;
  EXPECT_THROW(m.load(in), std::runtime_error);
}

TEST(TensorDimensionMappingTest, MalformedStreamsAreRefusedAndLeaveTheMapping)
{
  struct Case
  {
    std::string name, bytes, message;
  };
  const std::string prefix = "Illegal saved tensor dimension mapping: ";
  // Each stream breaks one rule the loader checks: the entry count must equal the packed order,
  // packed dims must lie in [0, packed order), no packed dim may sit in two lists, and the entries
  // must be exactly the inverse of the lists. In the last two cases, lists [[0], [1]] call for
  // entries 0, 1 rather than 1, 0. Lists [[0]] with packed order 2 leave packed dim 1 unmapped,
  // which the entry 0 contradicts.
  const std::vector<Case> cases = {
      {"negative packed order", stream(false, {}, -1, {}),
       prefix + "negative packed order -1"},
      {"entry count differs from packed order",
       stream(false, {{0}}, 2, {0}),
       prefix + "1 packed-to-original entries for packed order 2"},
      {"packed dim out of range", stream(false, {{3}}, 2, {std::nullopt, std::nullopt}),
       prefix + "a packed dimension is outside [0, 2)"},
      {"negative packed dim", stream(false, {{-1}}, 1, {std::nullopt}),
       prefix + "a packed dimension is outside [0, 1)"},
      {"packed dim listed twice", stream(false, {{0}, {0}}, 1, {0}),
       prefix + "a packed dimension is listed twice"},
      {"entries disagree with lists", stream(false, {{0}, {1}}, 2, {1, 0}),
       prefix + "the packed-to-original entries disagree with the lists"},
      {"entry missing", stream(false, {{0}}, 2, {0, 0}),
       prefix + "the packed-to-original entries disagree with the lists"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy of XB, so the check below shows that a refused load
    // leaves the earlier mapping whole.
    TDM m = TDM::TENSOR_DIM_MAPPING_XB;
    std::istringstream in(c.bytes);
    // messageOf yields the thrown message text. The case name is streamed so that a failure names
    // its case.
    EXPECT_EQ(c.message, messageOf([&] { m.load(in); })) << c.name;
    EXPECT_EQ(TDM::TENSOR_DIM_MAPPING_XB.toString(), m.toString()) << c.name;
  }
}

TEST(TensorDimensionMappingTest, LoadedGeneralFlagFollowsTheLists)
{
  // A stale flag in the stream cannot contradict the lists.
  const TDM split = loaded(stream(false, {{0, 1}}, 2, {0, 0}));
  // Original dim 0 lists two packed dims, so the loaded mapping is general even though the
  // stream's flag says otherwise, and the single-dim view throws.
  EXPECT_TRUE(split.isGeneral());
  EXPECT_THROW(split.getOrigToPackedMapping(), std::runtime_error);
  // Every original dim here has at most one packed dim, so the set flag is dropped.
  EXPECT_FALSE(loaded(stream(true, {{1}}, 2, {std::nullopt, 0})).isGeneral());
}

TEST(TensorDimensionMappingTest, EqualityComparesFlagListsAndPackedOrder)
{
  TDM a = TDM::createTrivial(2, 3);
  TDM b = TDM::createTrivial(2, 3);
  // Unmapping packed dim 1 and then mapping original dim 1 back to it rebuilds the same lists, so
  // the mappings compare equal.
  b.unmapPackedDim(1);
  b.setOrigToPackedDims(1, {1});
  EXPECT_EQ(a, b);
  // Built by the constructor from entries and by the factory from lists.
  TDM c = TDM::createTrivial(1, 2);
  TDM d = TDM::createOriginalToPackedGeneral({{0}}, 2);
  EXPECT_EQ(c, d);
  // Same lists, different packed order.
  EXPECT_NE(TDM::createTrivial(2, 3), TDM::createTrivial(2, 2));
  // The permutation sends original 0 to packed 1 and original 1 to packed 0, unlike the identity
  // lists of createTrivial.
  EXPECT_NE(TDM::createTrivial(2, 2), TDM::createFromPerm({1, 0}));
  // Order inside a list counts: [0, 1] and [1, 0] differ.
  EXPECT_NE(TDM::createOriginalToPackedGeneral({{0, 1}}, 2),
            TDM::createOriginalToPackedGeneral({{1, 0}}, 2));
}

TEST(TensorDimensionMappingTest, ConstructionFailuresNameTheirCause)
{
  const TDM general = TDM::createOriginalToPackedGeneral({{0, 1}}, 2);
  EXPECT_TRUE(general.isGeneral());
  EXPECT_EQ("getPackedToOrigMapping not implemented for general mapping",
            messageOf([&] { general.getPackedToOrigMapping(); }));
  EXPECT_EQ("getOrigToPackedMapping not implemented for general mapping",
            messageOf([&] { general.getOrigToPackedMapping(); }));
  // Looking up a single packed dim still works on a general mapping: packed dim 1 belongs to
  // original dim 0.
  EXPECT_EQ(std::optional<int>(0), general.packedToOrigDim(1));
  EXPECT_EQ("Duplicate dim",
            messageOf([] { TDM::createOriginalToPackedGeneral({{0}, {0}}, 1); }));
  // Packed dim 1 does not exist when the packed order is 1.
  EXPECT_THROW(TDM::createOriginalToPackedGeneral({{1}}, 1), std::out_of_range);
  EXPECT_EQ("Illegal map provided. Plain dimension 0 appears more than once",
            messageOf([] { TDM(std::vector<std::optional<int>>{0, std::nullopt, 0}); }));
  EXPECT_THROW(TDM(std::vector<std::optional<int>>{1, std::nullopt}), std::out_of_range);
  // A single absent entry gives no original dims and a packed order equal to the entry count, 1.
  const TDM none(std::vector<std::optional<int>>{std::nullopt});
  EXPECT_EQ(0, none.getOrigOrder());
  EXPECT_EQ(1, none.getOrder());
  // A negative packed order makes createTrivial use the original order, so both calls give two
  // dims in two packed dims.
  EXPECT_EQ(TDM::createTrivial(2, -1), TDM::createTrivial(2, 2));
  EXPECT_TRUE(testutil::failsAssertion([] { TDM::createTrivial(3, 2); },
                                       "math/TensorDimensionMapping",
                                       "createTrivial", "origOrder <= packedOrder"));
  EXPECT_THROW(TDM::createFromPerm({0, -1, 2}), std::out_of_range);
  // createFromPerm takes one entry per packed dim, with -1 meaning unmapped. Here packed 0 holds
  // original 1 and packed 2 holds original 0, which are the lists [[2], [0]]. With one -1 among
  // three entries only two original dims exist, so the 2 in the earlier call is out of range.
  EXPECT_EQ(TDM::createOriginalToPackedGeneral({{2}, {0}}, 3),
            TDM::createFromPerm({1, -1, 0}));
}

TEST(TensorDimensionMappingTest, SingleDimAccessorsRefuseSplitAndUnmappedDims)
{
  // Original dim 0 is split over packed 0 and 1, original 1 is unmapped, and original 2 sits alone
  // in packed 2. Only original 2 therefore answers origToPackedDim.
  const TDM m = TDM::createOriginalToPackedGeneral({{0, 1}, {}, {2}}, 3);
  EXPECT_EQ(2, m.origToPackedDim(2));
  EXPECT_EQ("Tensor dimension mapping " + m.toString() +
                " defined that original dimension 0 is mapped to multiple dimensions",
            messageOf([&] { m.origToPackedDim(0); }));
  EXPECT_EQ("Tensor dimension mapping " + m.toString() +
                " defined that original dimension 1 is unmapped",
            messageOf([&] { m.origToPackedDim(1); }));
  EXPECT_THROW(m.origToPackedDims(3), std::out_of_range);
  EXPECT_THROW(m.packedToOrigDim(3), std::out_of_range);
  // All three packed dims are mapped, so there is no first unmapped one to return.
  EXPECT_EQ("No unmapped packed dims left in tensor dimension mapping " + m.toString(),
            messageOf([&] { m.getFirstUnmappedPackedDim(); }));
}

TEST(TensorDimensionMappingTest, SplitOrigDimsBecomeOneOrigDimEach)
{
  // Splitting gives each packed dim of a split list its own original dim, in list order, so [2, 0]
  // becomes [2] and [0]. The unmapped original dim is dropped, and packed dim 3 stays unmapped.
  const TDM m = TDM::createOriginalToPackedGeneral({{2, 0}, {}, {1}}, 4);
  const TDM split = TDM::createWithSplitOrigDims(m);
  EXPECT_FALSE(split.isGeneral());
  EXPECT_EQ(TDM::createOriginalToPackedGeneral({{2}, {0}, {1}}, 4), split);
}

TEST(TensorDimensionMappingTest, PrintingFollowsVerbosityAndTitle)
{
  std::ostringstream none, low, titled;
  // VERBOSITY_NONE prints nothing, and LOW prints only toString with no title or line break.
  // REGULAR prints the title, then a line break, then the mapping.
  TDM::TENSOR_DIM_MAPPING_XB.debugPrint("", VERBOSITY_NONE, none);
  TDM::TENSOR_DIM_MAPPING_XB.debugPrint("", VERBOSITY_LOW, low);
  TDM::TENSOR_DIM_MAPPING_XB.debugPrint("mine", VERBOSITY_REGULAR, titled);
  EXPECT_EQ("", none.str());
  EXPECT_EQ(TDM::TENSOR_DIM_MAPPING_XB.toString(), low.str());
  EXPECT_NE(std::string::npos, titled.str().find("mine"));
  EXPECT_NE(std::string::npos,
            titled.str().find("\nplainToPacked: [[2], [1]] (packedOrder=3)"));
}

} // namespace
} // namespace vantelis
