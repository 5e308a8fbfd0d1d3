#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "hebase/RotateDependencyMapper.h"
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

namespace {

RotateDependencyMapper mapperOf(int slots, const std::vector<int>& steps)
{
  RotateDependencyMapper mapper;
  mapper.init(slots, steps);
  return mapper;
}

} // namespace

TEST(RotateDependencyMapperTest, ShortestCompositionsFavourEarlierSteps)
{
  struct Case
  {
    int slots;
    std::vector<int> steps;
    int rotation;
    std::vector<int> composed;
  };
  const Case cases[] = {
      {16, {1, 4}, 6, {4, 1, 1}},
      {16, {1, 4}, 12, {4, 4, 4}},
      {16, {1, 4}, 15, {4, 4, 4, 1, 1, 1}},
      {16, {1, 4}, -1, {4, 4, 4, 1, 1, 1}},
      {16, {1, -1}, 15, {-1}},
      {16, {1, -1}, 8, {1, 1, 1, 1, 1, 1, 1, 1}},
      {16, {1, 4}, 0, {}},
      {16, {1, 4}, 16, {}},
      {16, {1, 4}, -16, {}},
      {16, {}, 32, {}},
  };
  for (const Case& c : cases) {
    RotateDependencyMapper mapper = mapperOf(c.slots, c.steps);
    std::vector<int> out{99};
    EXPECT_TRUE(mapper.composeRotate(c.rotation, out)) << c.rotation;
    std::vector<int> expected{99};
    expected.insert(expected.end(), c.composed.begin(), c.composed.end());
    EXPECT_EQ(out, expected) << c.rotation;
    EXPECT_EQ(mapper.getNumComposedRotations(c.rotation),
              static_cast<int>(c.composed.size()))
        << c.rotation;
    EXPECT_TRUE(mapper.canComposeRotate(c.rotation));
  }
}

TEST(RotateDependencyMapperTest, UnreachableOffsetsAreReported)
{
  RotateDependencyMapper mapper = mapperOf(8, {2, 4});
  std::vector<int> out{7};
  EXPECT_FALSE(mapper.composeRotate(3, out));
  EXPECT_EQ(out, std::vector<int>{7});
  EXPECT_FALSE(mapper.canComposeRotate(5));
  EXPECT_TRUE(mapper.canComposeRotate(6));
  const std::string expected =
      "Insufficient rotation keys: cannot compose a rotation of 3 out of the "
      "supported rotations: [2,4]";
  EXPECT_EQ(messageOf([&] { mapper.getNumComposedRotations(3); }), expected);
  EXPECT_EQ(messageOf([&] { mapper.getNumComposedRotations(11); }), expected);

  RotateDependencyMapper none = mapperOf(16, {});
  EXPECT_FALSE(none.canComposeRotate(1));
}

TEST(RotateDependencyMapperTest, StepsAtTheIntLimitsAreOrdinarySteps)
{
  // INT_MAX is 15 modulo 16, INT_MIN is 0: each is a step like any other.
  const int maxInt = std::numeric_limits<int>::max();
  const int minInt = std::numeric_limits<int>::min();
  struct Case
  {
    std::vector<int> steps;
    int rotation;
    std::vector<int> composed;
  };
  for (const Case& c :
       {Case{{maxInt}, 15, {maxInt}}, Case{{maxInt}, -1, {maxInt}},
        Case{{maxInt}, 14, {maxInt, maxInt}}, Case{{4, maxInt}, 3, {maxInt, 4}},
        Case{{minInt, 1}, 2, {1, 1}}, Case{{minInt}, 0, {}}}) {
    SCOPED_TRACE("rotation " + std::to_string(c.rotation));
    RotateDependencyMapper mapper = mapperOf(16, c.steps);
    std::vector<int> out;
    ASSERT_TRUE(mapper.composeRotate(c.rotation, out));
    EXPECT_EQ(c.composed, out);
    EXPECT_EQ(static_cast<int>(c.composed.size()),
              mapper.getNumComposedRotations(c.rotation));
  }
  EXPECT_FALSE(mapperOf(16, {minInt}).canComposeRotate(1));
}

TEST(RotateDependencyMapperTest, UseBeforeInitAndBadSlotCountsAreRefused)
{
  RotateDependencyMapper mapper;
  std::vector<int> out;
  EXPECT_EQ(messageOf([&] { mapper.composeRotate(1, out); }),
            "RotateDependencyMapper not initialized");
  EXPECT_EQ(messageOf([&] { mapper.canComposeRotate(1); }),
            "RotateDependencyMapper not initialized");
  EXPECT_THROW(mapper.getNumComposedRotations(1), std::runtime_error);
  EXPECT_THROW(mapper.init(0, {1}), std::invalid_argument);
  EXPECT_EQ(messageOf([&] { mapper.init(0, {1}); }),
            "Slot count must be positive. Recieved: 0");
  EXPECT_THROW(mapper.canComposeRotate(1), std::runtime_error);

  mapper.init(4, {1});
  EXPECT_THROW(mapper.init(-3, {2}), std::invalid_argument);
  // A refused init leaves the mapper as it was.
  std::vector<int> composed;
  EXPECT_TRUE(mapper.composeRotate(-1, composed));
  EXPECT_EQ(composed, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(mapper.getNumComposedRotations(-1), 3);
}

TEST(RotateDependencyMapperTest, UsedPowersOfTwoAreListedOnce)
{
  EXPECT_EQ(RotateDependencyMapper::getUsedPowersOfTwoRotations(16, {3, 6}),
            (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(RotateDependencyMapper::getUsedPowersOfTwoRotations(16, {-1, 15}),
            (std::vector<int>{-1}));
  EXPECT_TRUE(RotateDependencyMapper::getUsedPowersOfTwoRotations(16, {0}).empty());
  // One slot has no steps, and every rotation is the identity.
  EXPECT_TRUE(RotateDependencyMapper::getUsedPowersOfTwoRotations(1, {0, 1, 5}).empty());
}
