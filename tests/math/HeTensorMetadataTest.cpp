// Metadata of a packed tensor: consistency of its parts, derived shapes,
// batch dims and the saved body.
#include "math/HeTensorMetadata.h"
#include "tests/TestUtils.h"
#include "tests/math/TileTensorTestUtils.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vantelis {
namespace {

using TDM = TensorDimensionMapping;
using testutil::messageOf;
using tttest::shapeOf;

// Every validation error is expected to start with this prefix, at position 0.
const std::string ILLEGAL = "Illegal HE tensor metadata: ";

// Reference metadata: plain shape [5, 3] under mapping XB. Plain dim 0 (size 5) sits in TT dim 2
// with tile 8, plain dim 1 (size 3) sits in TT dim 1 with tile 2, and TT dim 0 has original size 1
// with nothing mapped to it. The cases below each edit one field of it.
HeTensorMetadata xbMetadata(std::optional<int> batchDim = std::nullopt)
{
  HeTensorMetadata md;
  md.plainShape = PlainShape({5, 3}, batchDim);
  md.dimensionMapping = TDM::TENSOR_DIM_MAPPING_XB;
  md.ttShape = shapeOf({TTDim(1, 4, 4), TTDim(3, 2), TTDim(5, 8)});
  md.chainIndex = 3;
  md.scaleFactor = 0.5;
  return md;
}

TEST(HeTensorMetadataTest, DefaultObjectIsConsistentButIncomplete)
{
  const HeTensorMetadata md;
  // validate(false) passes an empty object, while validate(true) also demands the plain tensor
  // metadata.
  EXPECT_NO_THROW(md.validate(false));
  EXPECT_EQ(ILLEGAL + "plain tensor metadata is missing",
            messageOf([&] { md.validate(true); }));
  std::ostringstream out;
  md.debugPrint("title", VERBOSITY_REGULAR, out);
  const std::string text = out.str();
  EXPECT_NE(std::string::npos, text.find("title"));
  // A default object prints chain index -1 and scale factor 1.
  EXPECT_NE(std::string::npos, text.find("Chain index: -1, scale factor: 1\n"));
  std::ostringstream none;
  md.debugPrint("title", VERBOSITY_NONE, none);
  // VERBOSITY_NONE prints nothing, not even the title.
  EXPECT_EQ("", none.str());
}

TEST(HeTensorMetadataTest, SavedBodyLoadsBackEqual)
{
  for (const HeTensorMetadata& md : {HeTensorMetadata(), xbMetadata(0)}) {
    std::stringstream io;
    // The stream starts empty, so the count that save returns must equal its whole length, and
    // load must report reading the same count.
    const std::streamoff written = md.save(io);
    EXPECT_EQ(static_cast<std::streamoff>(io.str().size()), written);
    HeTensorMetadata back;
    EXPECT_EQ(written, back.load(io));
    EXPECT_EQ(md.plainShape, back.plainShape);
    EXPECT_EQ(md.dimensionMapping, back.dimensionMapping);
    EXPECT_EQ(md.ttShape, back.ttShape);
    EXPECT_EQ(md.chainIndex, back.chainIndex);
    EXPECT_EQ(md.scaleFactor, back.scaleFactor);
    EXPECT_EQ(md.toString(), back.toString());
  }
}

TEST(HeTensorMetadataTest, InconsistentObjectSavesNothingAndLoadIsChecked)
{
  // Plain size 4 disagrees with TT dim 1's original size 3, so save throws before writing a single
  // byte.
  HeTensorMetadata md = xbMetadata();
  md.plainShape = PlainShape({5, 4}, std::nullopt);
  std::ostringstream out;
  EXPECT_THROW(md.save(out), std::runtime_error);
  EXPECT_TRUE(out.str().empty());

  // A body whose plain sizes disagree with the shape is refused on load.
  std::stringstream io;
  // A body is built by hand, part by part, with plain sizes [5, 4] against the XB shape's 3, so
  // save's own check is bypassed.
  PlainShape({5, 4}, std::nullopt).save(io);
  TDM::TENSOR_DIM_MAPPING_XB.save(io);
  xbMetadata().ttShape.save(io);
  // The remaining fields are appended as raw bytes to complete the body.
  io.write("\x03\0\0\0", 4);
  io.write("\0\0\0\0\0\0\xe0\x3f", 8);
  HeTensorMetadata back;
  // The load error carries the same prefix that validate uses.
  EXPECT_EQ(0u, messageOf([&] { back.load(io); }).find(ILLEGAL));
}

TEST(HeTensorMetadataTest, ValidationNamesTheFirstDisagreement)
{
  struct Case
  {
    std::string name;
    std::function<void(HeTensorMetadata&)> edit;
    bool complete;
    std::string messageStart;
  };
  // Each case breaks xbMetadata in one way. The complete flag chooses between validate(true) and
  // validate(false), and only the start of the message is compared.
  const std::vector<Case> cases = {
      {"order mismatch", [](HeTensorMetadata& m) { m.plainShape = PlainShape({5, 3, 1}, std::nullopt); },
       false, ILLEGAL + "plain tensor metadata: "},
      {"missing mapping", [](HeTensorMetadata& m) { m.dimensionMapping = TDM(); },
       true, ILLEGAL + "tensor dimension mapping is missing"},
      {"missing shape", [](HeTensorMetadata& m) { m.ttShape = TTShape(); }, true,
       ILLEGAL + "TT shape is missing"},
      {"two incomplete dims",
       [](HeTensorMetadata& m) { m.ttShape = TTShape({4, 2, 8}); }, true,
       ILLEGAL + "TT shape "},
      {"shape dims differ from mapping",
       [](HeTensorMetadata& m) { m.ttShape = shapeOf({TTDim(3, 2), TTDim(5, 8)}); },
       false, ILLEGAL + "TT shape: "},
      {"unmapped packed dim of size 2",
       [](HeTensorMetadata& m) { m.ttShape.getDim(0) = TTDim(2, 4); }, false,
       ILLEGAL + "Plain tensor metadata"},
      {"plain size differs", [](HeTensorMetadata& m) { m.ttShape.getDim(2) = TTDim(6, 8); },
       false, ILLEGAL + "Plain tensor metadata"},
  };
  for (const Case& c : cases) {
    HeTensorMetadata md = xbMetadata();
    c.edit(md);
    // find returning 0 means the message starts with messageStart. On failure the full message is
    // printed.
    EXPECT_EQ(0u, messageOf([&] { md.validate(c.complete); }).find(c.messageStart))
        << c.name << ": " << messageOf([&] { md.validate(c.complete); });
  }
  HeTensorMetadata md = xbMetadata();
  // TT dim 0 has no plain dimension mapped into it, so original size 2 is refused. Original size 1
  // marked incomplete is then accepted.
  md.ttShape.getDim(0) = TTDim(2, 4);
  EXPECT_NE(std::string::npos,
            messageOf([&] { md.validate(false); })
                .find(", no original dimension is mapped into dimension 0 of the TT "
                      "shape and it should therefore have original size of 1"));
  md.ttShape.getDim(0) = TTDim(1, 4);
  md.ttShape.getDim(0).setIncomplete();
  EXPECT_NO_THROW(md.validate(false)) << "an incomplete unmapped dim passes";
}

TEST(HeTensorMetadataTest, BatchDimIsExemptFromTheSizeCheck)
{
  // Batch dim 0 lives in TT dim 2, so its original size 7 need not match plain size 5. The system
  // batch size is that dim's tile, 8, and without a batch dim it is 1.
  HeTensorMetadata md = xbMetadata(0);
  md.ttShape.getDim(2) = TTDim(7, 8);
  EXPECT_NO_THROW(md.validate(true));
  EXPECT_EQ(8, md.getSystemBatchSize());
  EXPECT_EQ(std::optional<int>(2), md.getPackedBatchDim());
  EXPECT_EQ(1, xbMetadata().getSystemBatchSize());
  HeTensorMetadata other = xbMetadata();
  // Packed dim 1 maps back to plain dim 1, while packed dim 0 has no plain dimension and is
  // refused.
  other.setBatchDimByPackedDim(1);
  EXPECT_EQ(std::optional<int>(1), other.plainShape.getBatchDim());
  EXPECT_EQ("The given packedDim (0) is not mapped to any original dimension",
            messageOf([&] { other.setBatchDimByPackedDim(0); }));
}

TEST(HeTensorMetadataTest, WithoutMappingPlainSizesMustAppearInTheShape)
{
  // Without a mapping, [4, 1, 3] passes against original sizes 3 and 4, while [4, 1, 1, 3], with
  // one more 1, is refused.
  HeTensorMetadata md;
  md.ttShape = shapeOf({TTDim(3, 4), TTDim(4, 4)});
  md.plainShape = PlainShape({4, 1, 3}, std::nullopt);
  EXPECT_NO_THROW(md.validate(false));
  md.plainShape = PlainShape({4, 1, 1, 3}, std::nullopt);
  EXPECT_NE(std::string::npos,
            messageOf([&] { md.validate(false); })
                .find("some dimension sizes of the plain tensor do not appear in the "
                      "TT shape"));
}

TEST(HeTensorMetadataTest, ShapesDerivedFromEachOther)
{
  HeTensorMetadata md = xbMetadata();
  md.ttShape = TTShape({4, 2, 8});
  // TTShape({4, 2, 8}) holds only tile sizes. populateSimpleTtShape fills the original sizes
  // through the mapping, giving 1, 3 and 5, and marks unmapped dim 0 as fully duplicated.
  md.populateSimpleTtShape();
  EXPECT_EQ(std::vector<int>({1, 3, 5}), md.ttShape.getOriginalSizes(false));
  EXPECT_TRUE(md.ttShape.getDim(0).isFullyDuplicated());

  md.plainShape.setShape({7, 2});
  // With the plain shape now [7, 2], TT dim 1 gets 2 and TT dim 2 gets 7. The reverse call then
  // copies dim 2's 6 back into plain dim 0.
  md.fillOrigSizesFromPlain();
  EXPECT_EQ(std::vector<int>({1, 2, 7}), md.ttShape.getOriginalSizes(false));
  md.ttShape.getDim(2).setOriginalSize(6, false);
  md.fillPlainFromOrigSizes();
  EXPECT_EQ(std::vector<int>({6, 2}), md.plainShape.getShape());
  // Dim 0 is the only packed dim with nothing mapped into it, so it is returned.
  EXPECT_EQ(0, md.getUnmappedPackedDimWithLargestTile());
}

} // namespace
} // namespace vantelis
