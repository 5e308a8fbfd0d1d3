#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "hebase/RotateDependencyMapper.h"
#include "tests/SanitizedBuild.h"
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

// The compositions of a breadth-first search run whole, the plain way: for
// each offset, the last step applied, or none when no step reaches it.
std::vector<std::optional<int>> wholeSearchLastSteps(int slots, const std::vector<int>& steps)
{
  std::vector<std::optional<int>> last(slots);
  std::vector<bool> reached(slots, false);
  reached[0] = true;
  last[0] = 0;
  std::deque<int> queue{0};
  while (!queue.empty()) {
    const int offset = queue.front();
    queue.pop_front();
    for (int step : steps) {
      const int next = static_cast<int>(
          ((offset + static_cast<long long>(step)) % slots + slots) % slots);
      if (!reached[next]) {
        reached[next] = true;
        last[next] = step;
        queue.push_back(next);
      }
    }
  }
  return last;
}

// What a mapper answers for every offset, queried in the given order.
void expectWholeSearchAnswers(const RotateDependencyMapper& mapper, int slots,
                              const std::vector<int>& steps,
                              const std::vector<int>& queryOrder)
{
  const std::vector<std::optional<int>> last = wholeSearchLastSteps(slots, steps);
  for (int rotation : queryOrder) {
    const int offset = ((rotation % slots) + slots) % slots;
    std::vector<int> composed;
    const bool reachable = mapper.composeRotate(rotation, composed);
    ASSERT_EQ(reachable, last[offset].has_value()) << rotation;
    if (!reachable)
      continue;
    // Followed back from the offset, the whole search's last steps give
    // the composition, last-applied first.
    std::vector<int> expected;
    for (int at = offset; at != 0;
         at = static_cast<int>(((at - static_cast<long long>(*last[at])) % slots + slots) %
                               slots))
      expected.push_back(*last[at]);
    ASSERT_EQ(expected, composed) << rotation;
    ASSERT_EQ(static_cast<int>(expected.size()), mapper.getNumComposedRotations(rotation));
  }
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

TEST(RotateDependencyMapperTest, SearchingOnDemandGivesTheWholeSearchsAnswers)
{
  // The search stops at the offset asked for and goes on from there at the
  // next query: whatever the order of the queries, every answer is the one
  // of a search run whole, repeats, zero residues and INT_MAX included.
  struct Case
  {
    int slots;
    std::vector<int> steps;
  };
  const Case cases[] = {
      {64, {5, -3, 69, 0, 5}},     {60, {6, 10, 15}},
      {97, {7, -7, 31, 2}},        {16, {INT_MAX, 4, INT_MIN}},
      {128, {2, 4, 8, -2, 32, 64}}, {1, {1, 2}},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.steps));
    std::vector<int> rotations;
    for (int r = -c.slots; r < 2 * c.slots; ++r)
      rotations.push_back(r);
    RotateDependencyMapper ascending = mapperOf(c.slots, c.steps);
    expectWholeSearchAnswers(ascending, c.slots, c.steps, rotations);
    std::shuffle(rotations.begin(), rotations.end(), random);
    RotateDependencyMapper shuffled = mapperOf(c.slots, c.steps);
    expectWholeSearchAnswers(shuffled, c.slots, c.steps, rotations);
    // A copy made halfway searches afresh and answers alike.
    RotateDependencyMapper copy(shuffled);
    expectWholeSearchAnswers(copy, c.slots, c.steps, rotations);
  }
}

TEST(RotateDependencyMapperTest, InitTakesTheMemoryOfTheStepsNotOfTheSlots)
{
#if VANTELIS_TESTS_SANITIZED
  GTEST_SKIP() << "the sanitizers' own mappings need the address space limited here";
#else
  // A context loads its mapper at once: tables over 2^28 slots (two GiB)
  // were built there, and searched over 5,000 steps, before any rotation
  // was asked for. In a child whose address space can grow by 64 MiB only,
  // init returns, and a rotation by no slot at all needs no table either.
  std::vector<int> steps;
  for (int i = 1; i <= 5000; ++i)
    steps.push_back(i * 209);
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    alarm(60);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (64L << 20);
    const rlimit bound{limit, limit};
    int status = setrlimit(RLIMIT_AS, &bound) == 0 ? 0 : 3;
    try {
      RotateDependencyMapper mapper;
      mapper.init(1 << 28, steps);
      RotateDependencyMapper copy(mapper);
      std::vector<int> composed;
      if (!copy.composeRotate(1 << 28, composed) || !composed.empty() ||
          mapper.getNumComposedRotations(0) != 0)
        status = 2;
    } catch (...) {
      status = 1;
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}
