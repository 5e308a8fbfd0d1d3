/*
 * Checks PlainShape: positive dimension sizes with an optional batch dimension, which alone may be
 * -1, and the image dimensions each layout picks. It also covers padding, copying, equality,
 * printing and a saved form that load reads back. Refused constructions, setters and loads throw
 * and leave the shape as it was.
 */
#include "math/PlainShape.h"

#include "tests/math/TensorTestUtils.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace vantelis;
using vantelis::testutil::le32;
using tensortest::failsAssertion;
using tensortest::messageOf;

namespace {

// Validation messages start with this text and end with the refused sizes in brackets.
const std::string sizeMessage =
    "Plain tensor metadata : dimension sizes must be positive, except the "
    "batch dimension which may have a size of -1. Current values: ";

} // namespace

TEST(PlainShape, BatchDimensionMayBeUndetermined)
{
  PlainShape s({-1, 28, 28, 3}, 0);
  // The count leaves the -1 batch out: 28*28*3 = 2352. The non-degenerate shape puts 2 in its
  // place.
  EXPECT_EQ(s.getNumElements(), 2352);
  EXPECT_EQ(s.getShapeWithBatchSize(16), (std::vector<int>{16, 28, 28, 3}));
  EXPECT_EQ(s.getShapeWithNonDegenerateBatchSize(),
            (std::vector<int>{2, 28, 28, 3}));
  EXPECT_TRUE(s.isBatchDim(0));
  EXPECT_EQ(s.toString(), "[-1 (batch), 28, 28, 3]");
  PlainShape fixed({4, 5}, std::nullopt);
  EXPECT_TRUE(failsAssertion([&] { fixed.getShapeWithBatchSize(2); },
                             "math/PlainShape", "getShapeWithBatchSize",
                             "batchDim.has_value()"));
  // A batch index past the last dimension is accepted at construction.
  EXPECT_NO_THROW(PlainShape({4, 5}, 7));
}

TEST(PlainShape, ValidationRefusesBadSizesAndKeepsTheShape)
{
  EXPECT_EQ(messageOf([] { PlainShape({-1, 5}, std::nullopt); }),
            sizeMessage + "[-1, 5]");
  EXPECT_EQ(messageOf([] { PlainShape({2, 0}, std::nullopt); }),
            sizeMessage + "[2, 0]");
  EXPECT_EQ(messageOf([] { PlainShape({2}, -1); }),
            "Plain tensor metadata: The specified batch dimension (-1) is "
            "negative");
  PlainShape s({2, 3}, 0);
  EXPECT_THROW(s.setShape({2, -3}), std::runtime_error);
  EXPECT_THROW(s.setBatchDim(-2), std::runtime_error);
  EXPECT_THROW(s.setDimSize(1, 0), std::runtime_error);
  EXPECT_THROW(s.setDimSize(5, 1), std::out_of_range);
  EXPECT_EQ(s.getShape(), (std::vector<int>{2, 3}));
  // Only the batch dimension may be set to -1 after construction.
  s.setDimSize(0, -1);
  EXPECT_EQ(s.getDimSize(0), -1);
}

TEST(PlainShape, ImageDimensionsFollowTheLayout)
{
  // Channels first (false) puts channels, height and width at 1, 2 and 3. Channels last (true)
  // puts height, width and channels at 1, 2 and 3.
  PlainShape first({8, 3, 32, 32}, 0);
  EXPECT_EQ(first.getChannelsDim(false), 1);
  EXPECT_EQ(first.getHeightDim(false), 2);
  EXPECT_EQ(first.getWidthDim(false), 3);
  PlainShape last({8, 32, 30, 3}, 0);
  EXPECT_EQ(last.getChannelsDim(true), 3);
  EXPECT_EQ(last.getHeightDim(true), 1);
  EXPECT_EQ(last.getWidthDim(true), 2);
  EXPECT_EQ(last.getWidth(true), 30);
  last.setNumChannels(4, true);
  EXPECT_EQ(last.getNumChannels(true), 4);
  EXPECT_EQ(messageOf([] { PlainShape({2, 3}, 0).getWidthDim(true); }),
            "No width dimension in plain tensor metadata [2 (batch), 3]");
  EXPECT_EQ(messageOf([] { PlainShape({2, 3, 4}, 0).getChannelsDim(true); }),
            "No channels dimension in plain tensor metadata [2 (batch), 3, 4]");
  EXPECT_THROW(PlainShape({5}, std::nullopt).getHeightDim(true),
               std::runtime_error);
}

TEST(PlainShape, PaddingCopyingAndEquality)
{
  PlainShape s({2, 3}, std::nullopt);
  // Padding appends dimensions of size 1 after the existing ones and refuses a target below the
  // current order.
  s.padToDimNum(4);
  EXPECT_EQ(s.getShape(), (std::vector<int>{2, 3, 1, 1}));
  EXPECT_EQ(messageOf([&] { s.padToDimNum(1); }),
            "Can not pad to a number of dimensions smaller than the current "
            "order. The required number of dimensions is 1, while the current "
            "order is 4");
  PlainShape batch0({2, 4}, 0);
  // A -1 is accepted only at the batch index, here 0. With the batch at index 1, the same sizes
  // fail the assertion.
  EXPECT_EQ(batch0.copyWithNewDimSizes({-1, 4}).getShape(),
            (std::vector<int>{-1, 4}));
  PlainShape batch1({2, 4}, 1);
  EXPECT_TRUE(failsAssertion([&] { batch1.copyWithNewDimSizes({-1, 4}); },
                             "math/PlainShape", "copyWithNewDimSizes",
                             "batchDim.has_value() && (*batchDim == i)"));
  EXPECT_EQ(PlainShape({}, 0).toString(), "[] batchDim=0");
  // Equality counts the batch index, so equal sizes with and without one differ.
  EXPECT_NE(PlainShape({2, 4}, 0), PlainShape({2, 4}, std::nullopt));
  EXPECT_EQ(PlainShape({2, 4}, 0), batch0);
  std::ostringstream titled;
  batch0.debugPrint("x", VERBOSITY_REGULAR, titled);
  EXPECT_EQ(titled.str(), "PlainShape x:\n[2 (batch), 4]");
  EXPECT_EQ(batch0.toString(VERBOSITY_NONE), "");
}

TEST(PlainShape, SavedFormLoadsBackAndRefusesBadData)
{
  PlainShape s({-1, 5}, 0);
  std::ostringstream out;
  // The form is a le32 count, a le32 per size, and one byte telling whether a batch index follows,
  // then that index: 4 + 8 + 1 + 4 = 17 bytes.
  EXPECT_EQ(s.save(out), 17);
  EXPECT_EQ(out.str(), le32(2) + le32(-1) + le32(5) + std::string(1, '\1') + le32(0));
  std::istringstream in(out.str());
  PlainShape loaded;
  EXPECT_EQ(loaded.load(in), 17);
  EXPECT_EQ(loaded, s);

  std::ostringstream noBatch;
  PlainShape({3}, std::nullopt).save(noBatch);
  EXPECT_EQ(noBatch.str(), le32(1) + le32(3) + std::string(1, '\0'));

  // A negative or zero size, -1 outside a batch, a negative batch index, a buffer that ends early,
  // and a count of -1 or 100001 all throw.
  for (const std::string& bad :
       {le32(1) + le32(-4) + std::string(1, '\0'),
        le32(2) + le32(-1) + le32(5) + std::string(1, '\0'),
        le32(1) + le32(3) + std::string(1, '\1') + le32(-2),
        le32(1) + le32(0) + std::string(1, '\0'), le32(2) + le32(3),
        le32(-1), le32(100001)}) {
    std::istringstream badIn(bad);
    PlainShape target({7}, std::nullopt);
    EXPECT_THROW(target.load(badIn), std::runtime_error);
    EXPECT_EQ(target, PlainShape({7}, std::nullopt));
  }
}
