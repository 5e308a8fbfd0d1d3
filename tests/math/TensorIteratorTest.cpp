/*
 * Tests TensorIterator, which walks every multi-index of a shape with dim 0 fastest, or with the
 * last dim fastest when its second argument is false, keeping a flat position in that same order.
 * After the last index next returns false and the iterator is back at the start, which the
 * do/while loops here rely on to visit each index once. An iterator can report each changed index
 * to a TensorIteratorTarget through set(dim, value). The target classes rewrite those calls by
 * reordering, remapping, offsetting or projecting dims before driving another iterator, or fan
 * them out to several targets. TensorProjector maps a flat index of an output shape to the flat
 * indices of two operands broadcast over it.
 */
#include "math/TensorIterator.h"
#include "math/TensorIteratorTarget.h"

#include "tests/math/TensorTestUtils.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace vantelis;
using tensortest::failsAssertion;
using tensortest::messageOf;

namespace {

/// Records every change it hears.
class Recorder : public TensorIteratorTarget
{
public:
  // Stores each (dim, value) pair in call order.
  void set(int dim, int value) override { calls.emplace_back(dim, value); }
  std::vector<std::pair<int, int>> calls;
};

// Records the start state before the first next, since the iterator starts on the first index.
// When positions is given, it collects the flat position of each visited index.
std::vector<std::vector<int>> visit(TensorIterator& it,
                                    std::vector<int>* positions = nullptr)
{
  std::vector<std::vector<int>> seen;
  do {
    seen.push_back(it.getIndexes());
    if (positions != nullptr)
      positions->push_back(it.getPos());
  } while (it.next());
  return seen;
}

} // namespace

TEST(TensorIterator, VisitsIndicesInBothOrders)
{
  using V = std::vector<std::vector<int>>;
  TensorIterator first({2, 3}, true);
  std::vector<int> positions;
  EXPECT_EQ(visit(first, &positions),
            (V{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}}));
  EXPECT_EQ(positions, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // After the last index the iterator has wrapped back to all zeros.
  EXPECT_EQ(first.getIndexes(), (std::vector<int>{0, 0}));
  EXPECT_EQ(first.getPos(), 0);

  TensorIterator last({2, 3}, false);
  positions.clear();
  EXPECT_EQ(visit(last, &positions),
            (V{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
  EXPECT_EQ(positions, (std::vector<int>{0, 1, 2, 3, 4, 5}));

  // An order-0 shape and a shape of ones each hold one index, so next fails at once.
  for (auto dims : {std::vector<int>{}, std::vector<int>{1, 1, 1}}) {
    TensorIterator single(dims, true);
    EXPECT_FALSE(single.next());
    EXPECT_EQ(single.getTotalSize(), 1);
  }
}

TEST(TensorIterator, LinkedIteratorConvertsBetweenOrders)
{
  TensorIterator colMajor({2, 3}, true);
  TensorIterator rowMajor({2, 3}, false);
  // Each index change of colMajor is passed to rowMajor, whose position for (i, j) is 3i + j.
  // Walking (0,0), (1,0), (0,1) and so on gives 0, 3, 1, 4, 2, 5.
  colMajor.setTarget(rowMajor);
  std::vector<int> rowPositions;
  do {
    rowPositions.push_back(rowMajor.getPos());
  } while (colMajor.next());
  EXPECT_EQ(rowPositions, (std::vector<int>{0, 3, 1, 4, 2, 5}));
}

TEST(TensorIterator, ClampFixesOneDimensionUntilReset)
{
  TensorIterator it({2, 3}, true);
  // Dim 1 is held at 2, so only dim 0 moves.
  it.clamp(1, 2);
  EXPECT_EQ(visit(it), (std::vector<std::vector<int>>{{0, 2}, {1, 2}}));
  EXPECT_EQ(messageOf([&] { it.setPos(1); }),
            "Setting flat index to a clamped iterator not supported");
  // Clamping again to the value already held is accepted.
  EXPECT_NO_THROW(it.clamp(1, 2));
  EXPECT_EQ(messageOf([&] { it.clamp(1, 1); }),
            "Can't clamp dim 1 to 1, it is already clamped to a different "
            "value 2");
  EXPECT_EQ(messageOf([&] { it.set(1, 0); }),
            "Cannot set value to clamped dim 1");
  // Dim 5 does not exist.
  EXPECT_THROW(it.clamp(5, 0), std::out_of_range);
  // reset lifts the clamp, so all six indices are visited again and setPos is allowed. Flat 5 is 1
  // + 2 * 2, which gives (1, 2).
  it.reset();
  EXPECT_EQ(visit(it).size(), 6u);
  it.setPos(5);
  EXPECT_EQ(it.getIndexes(), (std::vector<int>{1, 2}));
}

TEST(TensorIterator, TargetHearsOnlyChanges)
{
  TensorIterator it({2, 3}, true);
  Recorder recorder;
  it.setTarget(recorder);
  // setTarget pushes the current value of every dim to the target at once, so the target starts in
  // step.
  EXPECT_EQ(recorder.calls,
            (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}}));
  recorder.calls.clear();
  // Setting a dim to the value it already has sends nothing.
  it.set(1, 0);
  EXPECT_TRUE(recorder.calls.empty());
  it.set(1, 2);
  // From (0, 2), next changes only dim 0, so one call is sent. The position is 1 + 2 * 2 = 5.
  it.next();
  EXPECT_EQ(recorder.calls,
            (std::vector<std::pair<int, int>>{{1, 2}, {0, 1}}));
  EXPECT_EQ(it.getPos(), 5);
}

TEST(TensorIterator, NextFromDimCarriesOnlyTowardsSlowerDims)
{
  TensorIterator it({2, 2, 2}, true);
  // Dim 0 is set to 1 and must stay 1, because nextFromDim(1) never touches dims below 1.
  it.set(0, 1);
  EXPECT_TRUE(it.nextFromDim(1));
  EXPECT_EQ(it.getIndexes(), (std::vector<int>{1, 1, 0}));
  EXPECT_TRUE(it.nextFromDim(1));
  EXPECT_EQ(it.getIndexes(), (std::vector<int>{1, 0, 1}));
  EXPECT_TRUE(it.nextFromDim(1));
  // After (1,1,0), (1,0,1) and (1,1,1), the fourth step wraps dims 1 and 2 to 0 and returns false.
  EXPECT_FALSE(it.nextFromDim(1));
  EXPECT_EQ(it.getIndexes(), (std::vector<int>{1, 0, 0}));
  // nextDim moves one dim only: 0 to 1 succeeds, and 1 wraps to 0 and returns false without
  // carrying into another dim.
  EXPECT_TRUE(it.nextDim(2));
  EXPECT_FALSE(it.nextDim(2));
  EXPECT_EQ(it.getIndex(2), 0);
}

TEST(TensorIterator, PermissiveIteratorGoesInvalidOutOfRange)
{
  PermissiveTensorIterator it({4}, true);
  // An out-of-range value makes a permissive iterator invalid instead of throwing, and the stored
  // index keeps its last valid value, 0.
  it.set(0, 5);
  EXPECT_FALSE(it.isValid());
  EXPECT_EQ(it.getIndex(0), 0);
  // next asserts that the iterator is valid.
  EXPECT_TRUE(failsAssertion([&] { it.next(); }, "math/TensorIterator", "next",
                             "isValid()"));
  it.set(0, 2);
  EXPECT_TRUE(it.isValid());
  EXPECT_EQ(it.getPos(), 2);
  // A negative value is out of range as well.
  it.set(0, -1);
  EXPECT_FALSE(it.isValid());
  std::ostringstream out;
  it.debugPrint(out);
  // The print shows the last valid index and position, 2, with INVALID appended.
  EXPECT_EQ(out.str(), "[Permissive]TensorIterator for [4]\n\tCurrent "
                       "indices: [2]\n\tPos: 2\tINVALID\n");
}

TEST(TensorIterator, DimensionOutsideAClampedIteratorIsOutOfRange)
{
  PermissiveTensorIterator permissive({4, 3}, true);
  permissive.clamp(1, 2);
  // A dim number outside the shape throws even on a permissive iterator, which only tolerates
  // out-of-range values.
  EXPECT_THROW(permissive.set(7, 0), std::out_of_range);
  EXPECT_THROW(permissive.nextDim(-1), std::out_of_range);
  TensorIterator plain({4, 3}, true);
  plain.clamp(0, 1);
  EXPECT_THROW(plain.set(2, 1), std::out_of_range);
  EXPECT_THROW(plain.nextDim(5), std::out_of_range);
  // The failed calls left it valid at (0, 2). With dim 0 of size 4, that is position 2 * 4 = 8.
  EXPECT_TRUE(permissive.isValid());
  EXPECT_EQ(permissive.getPos(), 8);
}

TEST(TensorIterator, DebugPrintShowsSizesIndicesAndClamps)
{
  TensorIterator it({2, 3}, true);
  it.clamp(1, 1);
  std::ostringstream out;
  out << it;
  // Position 2 is (0, 1) in shape [2, 3], and the last line flags dim 1 as clamped.
  EXPECT_EQ(out.str(), "TensorIterator for [2, 3]\n\tCurrent indices: [0, "
                       "1]\n\tPos: 2\n\tClamped: false true");
}

TEST(TensorProjector, BroadcastsSizeOneDimensions)
{
  // Output [4, 3] has operands [4, 1] and [1, 3]. Flat 5 is (1, 1), which is (1, 0) in the first
  // operand and (0, 1) in the second, both at flat 1.
  TensorProjector projector({4, 3}, {4, 1}, {1, 3});
  int a = -1;
  int b = -1;
  projector.project(5, a, b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  projector.project(0, a, b);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  // Dim 0 of the first operand is 2, which is neither 4 nor 1.
  EXPECT_EQ(messageOf([] { TensorProjector({4, 3}, {2, 3}, {4, 3}); }),
            "Internal error: projected tensors are incompatible with src "
            "tensor");
  // The first operand has fewer dims than the output.
  EXPECT_EQ(messageOf([] { TensorProjector({4, 3}, {4}, {4, 3}); }),
            "Internal error: mismatching sizes");
}

// Element-wise arithmetic with numpy broadcasting, the way the tile-tensor
// operations combine operands: the projector against a reference that
// indexes each operand with its size-1 dimensions held at 0.
TEST(TensorProjector, ElementWiseArithmeticMatchesNumpyBroadcasting)
{
  struct Case
  {
    std::vector<int> a;
    std::vector<int> b;
  };
  std::vector<Case> cases = {
      {{4, 3}, {4, 1}}, {{4, 3}, {1, 3}}, {{4, 1}, {1, 3}},
      {{2, 3, 4}, {2, 1, 4}}, {{1, 3, 1}, {2, 1, 5}}, {{3}, {1}}};
  for (const auto& c : cases) {
    // Each output dim takes the larger size, since in each pair the sizes are equal or one is 1.
    std::vector<int> out(c.a.size());
    for (size_t d = 0; d < out.size(); ++d)
      out[d] = std::max(c.a[d], c.b[d]);
    DoubleTensor a = tensortest::makeTensor(c.a, tensortest::wobble);
    DoubleTensor b = tensortest::makeTensor(c.b, [](int i) { return i + 1; });
    DoubleTensor sum(out);
    DoubleTensor prod(out);
    // For each output flat index, project gives the flat indices to read in a and b, so sum and
    // prod are filled in output storage order.
    TensorProjector projector(out, c.a, c.b);
    for (int i = 0; i < sum.size(); ++i) {
      int ia = 0;
      int ib = 0;
      projector.project(i, ia, ib);
      sum.at(i) = a.at(ia) + b.at(ib);
      prod.at(i) = a.at(ia) * b.at(ib);
    }
    // The reference reads each operand at the output index with its size-1 dims held at 0.
    tensortest::forEachIndex(out, [&](const std::vector<int>& idx) {
      std::vector<int> ia = idx;
      std::vector<int> ib = idx;
      for (size_t d = 0; d < idx.size(); ++d) {
        if (c.a[d] == 1)
          ia[d] = 0;
        if (c.b[d] == 1)
          ib[d] = 0;
      }
      double x = tensortest::valueAt(a, ia);
      double y = tensortest::valueAt(b, ib);
      EXPECT_EQ(tensortest::valueAt(sum, idx), x + y);
      EXPECT_EQ(tensortest::valueAt(prod, idx), x * y);
    });

    // The same broadcast walked with a projecting target.
    TensorIterator outIt(out, true);
    TensorIterator aIt(c.a, true);
    // The projecting target folds the output indices onto a's shape, so aIt's position must equal
    // the first-operand index the projector computes.
    ProjectingTensorIteratorTarget projecting(aIt);
    outIt.setTarget(projecting);
    do {
      int ia = 0;
      int ib = 0;
      projector.project(outIt.getPos(), ia, ib);
      EXPECT_EQ(aIt.getPos(), ia);
    } while (outIt.next());
  }
}

TEST(TensorIteratorTarget, ReorderingSwapsDimensions)
{
  TensorIterator out({3, 2}, true);
  ReorderingTensorIteratorTarget reorder(out);
  // Source dim 0 drives output dim 1, and source dim 1 drives output dim 0.
  reorder.setDimMap({1, 0});
  TensorIterator src({2, 3}, true);
  src.setTarget(reorder);
  do {
    EXPECT_EQ(out.getIndex(0), src.getIndex(1));
    EXPECT_EQ(out.getIndex(1), src.getIndex(0));
  } while (src.next());

  TensorIterator three({2, 3, 4}, true);
  ReorderingTensorIteratorTarget order(three);
  order.setDimOrder({2, 0, 1});
  // setDimOrder takes the inverse form of setDimMap. Order {2, 0, 1} puts dim 2 at place 0, dim 0
  // at place 1 and dim 1 at place 2, which is dimMap {1, 2, 0}.
  EXPECT_EQ(order.getDimMap(), (std::vector<int>{1, 2, 0}));
  // With 0 given twice, no place is left for dim 2, so its map entry stays unset and the assertion
  // fails.
  EXPECT_TRUE(failsAssertion([&] { order.setDimOrder({0, 0, 1}); },
                             "math/TensorIteratorTarget", "setDimOrder",
                             "dimMap[i] >= 0"));
}

TEST(TensorIteratorTarget, GeneralRemapSpreadsOneDimension)
{
  TensorIterator out({2, 3}, true);
  // Source dim 0, of size 6, is spread over output dims 0 and 1.
  GeneralRemapIteratorTarget remap(out, {{0, 1}});
  TensorIterator src({6}, true);
  src.setTarget(remap);
  src.set(0, 4);
  // Flat 4 lands at (1, 1), which is 1 * 3 + 1, so here the last listed dim changes fastest.
  EXPECT_EQ(out.getIndexes(), (std::vector<int>{1, 1}));
  EXPECT_NO_THROW(remap.validate({6}));
  // The source must hold as many elements as the output.
  EXPECT_EQ(messageOf([&] { remap.validate({5}); }),
            "Trying to map a tensor with 5 elements to a tensor with 6 "
            "elements");
  // The map needs one entry per source dim.
  EXPECT_EQ(messageOf([&] { remap.validate({6, 1}); }),
            "Mapping dim has 1 dimensions, source shape has 2 dimensions");

  GeneralRemapIteratorTarget split(out, {{0}, {1}});
  // Each source dim's size must equal the product of the sizes it is mapped to.
  EXPECT_EQ(messageOf([&] { split.validate({3, 2}); }),
            "Input dim 0 has size 3, and is mapped to dimensions [0] having a "
            "total size of 2");
  EXPECT_EQ(messageOf([&] { GeneralRemapIteratorTarget(out, {{0}, {0}}); }),
            "Map  contains a duplicate target dimension 0");
  EXPECT_EQ(messageOf([&] { GeneralRemapIteratorTarget(out, {{2}}); }),
            "dimMap contains invalid dim 2 for target size 2");
  // A negative dim is refused with invalid_argument.
  EXPECT_THROW(GeneralRemapIteratorTarget(out, {{-1}}), std::invalid_argument);
}

TEST(TensorIteratorTarget, OffsettingWrapsOrInvalidates)
{
  TensorIterator out({4, 3}, true);
  OffsettingTensorIteratorTarget wrap(out, 1, 2, true);
  // Dim 1 is offset by 2 with wrapping: 2 + 2 = 4, which wraps to 1 within size 3.
  wrap.setIndexes({1, 2});
  EXPECT_EQ(out.getIndexes(), (std::vector<int>{1, 1}));

  PermissiveTensorIterator permissive({4, 3}, true);
  OffsettingTensorIteratorTarget noWrap(permissive, 1, 2, false);
  // Without wrapping, 4 lies past size 3, which a permissive iterator marks invalid.
  noWrap.setIndexes({1, 2});
  EXPECT_FALSE(permissive.isValid());

  TensorIterator box({4, 3}, true);
  MultiDimOffsettingTensorIteratorTarget multi(box, {0, 1}, {1, 2}, false);
  // Offsets 1 and 2 on dims 0 and 1 turn (2, 0) into (3, 2).
  multi.setIndexes({2, 0});
  EXPECT_EQ(box.getIndexes(), (std::vector<int>{3, 2}));
  // Only dims 0 and 1 exist on the target.
  EXPECT_THROW(multi.set(2, 0), std::out_of_range);
  // An offset must be below the size of its dim, which here is 4.
  EXPECT_TRUE(failsAssertion(
      [&] { MultiDimOffsettingTensorIteratorTarget(box, {0}, {4}, false); },
      "math/TensorIteratorTarget", "MultiDimOffsettingTensorIteratorTarget",
      "offset < extents.at(dim)"));
  EXPECT_TRUE(failsAssertion(
      [&] { MultiDimOffsettingTensorIteratorTarget(box, {-1}, {0}, false); },
      "math/TensorIteratorTarget", "MultiDimOffsettingTensorIteratorTarget",
      "dim >= 0"));
}

TEST(TensorIteratorTarget, ProjectingAndFanOut)
{
  TensorIterator out({4, 1}, true);
  ProjectingTensorIteratorTarget projecting(out);
  // The target's dim 1 has size 1, so the value 1 is folded to 0 there.
  projecting.set(1, 1);
  projecting.set(0, 3);
  EXPECT_EQ(out.getIndexes(), (std::vector<int>{3, 0}));

  Recorder first;
  Recorder second;
  MultipleTensorIteratorTarget fan;
  fan.addTarget(first);
  fan.addTarget(second);
  // One call reaches every added target, in the order they were added.
  fan.set(1, 7);
  EXPECT_EQ(first.calls, (std::vector<std::pair<int, int>>{{1, 7}}));
  EXPECT_EQ(second.calls, first.calls);
}
