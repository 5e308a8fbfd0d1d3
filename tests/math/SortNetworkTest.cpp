// Sorting networks: generation, masks and the text reader.
#include "math/SortNetwork.h"

#include "math/DoubleTensor.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <unistd.h>

namespace vantelis {
namespace {

// Copies a tensor's values in flat index order, so masks can be compared as plain vectors.
std::vector<double> column(const DoubleTensor& t)
{
  std::vector<double> res;
  for (int i = 0; i < t.size(); ++i)
    res.push_back(t.at(i));
  return res;
}

/// Applies the gates as compare-exchanges, the larger value to the left.
void applyNetwork(const SortNetwork& net, std::vector<int>& v)
{
  // Entries are 1-based: entry e compares position e-1 with e-1+dist, and at() throws if a gate
  // reaches past the vector.
  for (const SortNetworkStage& s : net.getStages())
    for (int e : s.getEntries()) {
      int& l = v.at(e - 1);
      int& r = v.at(e - 1 + s.getDist());
      // Swapping when the left value is smaller sends larger values left, which gives decreasing
      // order.
      if (l < r)
        std::swap(l, r);
    }
}

TEST(SortNetworkTest, BatcherOfEightHasTheKnownStages)
{
  const SortNetwork net = SortNetwork::createBatcherSort(3);
  // Each pair holds a stage's distance and its 1-based gate entries, in the order the stages are
  // applied.
  const std::vector<std::pair<int, std::vector<int>>> expected = {
      {1, {1, 3, 5, 7}}, {2, {1, 2, 5, 6}}, {1, {2, 6}},
      {4, {1, 2, 3, 4}}, {2, {3, 4}},       {1, {2, 4, 6}}};
  ASSERT_EQ(expected.size(), net.getStages().size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].first, net.getStage(i).getDist()) << "stage " << i;
    EXPECT_EQ(expected[i].second, net.getStage(i).getEntries()) << "stage " << i;
  }
  // The furthest position is 8, reached both by entry 4 at distance 4 and by entry 7 at distance
  // 1.
  EXPECT_EQ(8, net.getLargestEntry());
}

TEST(SortNetworkTest, BatcherNetworksSortEveryZeroOneInput)
{
  // Stage and gate counts for 2, 4, 8 and 16 elements. For 8, the six stages listed above hold
  // 4+4+2+4+2+3 = 19 gates.
  const std::vector<std::pair<int, int>> stagesAndGates = {
      {1, 1}, {3, 5}, {6, 19}, {10, 63}};
  for (int logN = 1; logN <= 4; ++logN) {
    const SortNetwork net = SortNetwork::createBatcherSort(logN);
    const int n = 1 << logN;
    int gates = 0;
    for (const SortNetworkStage& s : net.getStages())
      gates += static_cast<int>(s.getEntries().size());
    EXPECT_EQ(stagesAndGates[logN - 1].first, net.getNumStages()) << n;
    EXPECT_EQ(stagesAndGates[logN - 1].second, gates) << n;
    // By the zero-one principle, a comparator network that sorts every 0/1 input sorts every
    // input. So all 2^n bit patterns are tried, which is 65536 for n = 16.
    for (int bits = 0; bits < (1 << n); ++bits) {
      std::vector<int> v(n);
      for (int i = 0; i < n; ++i)
        v[i] = (bits >> i) & 1;
      applyNetwork(net, v);
      // is_sorted over the reversed range checks for non-increasing order.
      ASSERT_TRUE(std::is_sorted(v.rbegin(), v.rend()))
          << "n " << n << " input " << bits;
    }
  }
}

/// The network as text, one stage a line.
std::string asText(const SortNetwork& net)
{
  // Writes each stage's distance and entries comma-separated, the format loadFromTxt reads, so a
  // generated network can be loaded back from text.
  std::string text;
  for (const SortNetworkStage& s : net.getStages()) {
    text += std::to_string(s.getDist());
    for (int e : s.getEntries())
      text += ", " + std::to_string(e);
    text += "\n";
  }
  return text;
}

SortNetwork fromText(const std::string& text)
{
  SortNetwork net;
  std::istringstream in(text);
  net.loadFromTxt(in);
  return net;
}

TEST(SortNetworkTest, OnlyNetworksThatSortTheDimAreTaken)
{
  std::string oddEvenOfFive;
  for (int round = 0; round < 5; ++round)
    oddEvenOfFive += round % 2 ? "1, 2, 4\n" : "1, 1, 3\n";
  std::string batcherOfEightLessOneGate = asText(SortNetwork::createBatcherSort(3));
  // The last ", 6" sits in the final stage (1, 2, 4, 6), so removing it drops the gate 6-7.
  batcherOfEightLessOneGate.replace(batcherOfEightLessOneGate.rfind(", 6"), 3, "");
  SortNetwork batcherAndMore = SortNetwork::createBatcherSort(2);
  std::istringstream more("2, 1\n");
  // Loading text into a generated network appends the new stage after the Batcher stages.
  batcherAndMore.loadFromTxt(more);
  const SortNetwork batcherOf32 = SortNetwork::createBatcherSort(5);
  struct Case
  {
    std::string name;
    SortNetwork net;
    int n;
    std::string refusal;
  };
  // Networks read from text are checked only up to 20 elements. Generated Batcher networks are
  // accepted for larger dims, as the cases on 21 and 32 show.
  const std::string notChecked =
      "sortAlongDim failed: a sorting network read from text is checked to sort "
      "at most 20 elements, and the dimension has 21; use a network made by "
      "createBatcherSort for more.";
  const std::vector<Case> cases = {
      // The first stage of Batcher's four alone once came back as success.
      {"one stage of four", fromText("1, 1, 3\n"), 4,
       "sortAlongDim failed: the sorting network does not sort 4 elements: it "
       "turns (0, 0, 1, 0) into (0, 0, 1, 0), not into decreasing order. Give a "
       "network that sorts the dimension, such as one made by createBatcherSort."},
      {"Batcher of four read from text", fromText("1, 1, 3\n2, 1, 2\n1, 2\n"), 4, ""},
      {"Batcher of four read from text on three", fromText("1, 1, 3\n2, 1, 2\n1, 2\n"),
       3, ""},
      {"odd-even transposition of five", fromText(oddEvenOfFive), 5, ""},
      {"Batcher of eight less a gate", fromText(batcherOfEightLessOneGate), 8,
       "it turns"},
      {"no stage", SortNetwork(), 2, "it turns (0, 1) into (0, 1)"},
      {"one element needs no stage", SortNetwork(), 1, ""},
      {"Batcher of 32 read from text on 20", fromText(asText(batcherOf32)), 20, ""},
      {"Batcher of 32 read from text on 21", fromText(asText(batcherOf32)), 21,
       notChecked},
      // Batcher's networks sort every size up to theirs, cut by the masks.
      {"Batcher of 32 on 21", batcherOf32, 21, ""},
      {"Batcher of 32 on 32", batcherOf32, 32, ""},
      {"Batcher of 32 on 7", batcherOf32, 7, ""},
      {"Batcher of four and a stage read after it", batcherAndMore, 4, ""},
  };
  for (const Case& c : cases) {
    // The empty default gives an empty string for an accepted network, which matches an empty
    // refusal.
    const std::string got =
        testutil::messageOf([&] { c.net.validateSorts("sortAlongDim", c.n); }, "");
    if (c.refusal.empty())
      EXPECT_EQ("", got) << c.name;
    else
      EXPECT_NE(std::string::npos, got.find(c.refusal)) << c.name << ": " << got;
  }
}

TEST(SortNetworkTest, MasksOfTheStoredSizeAndOfOtherSizes)
{
  const SortNetwork two = SortNetwork::createBatcherSort(1);
  // One gate 1-2: position 1 is a left entry, position 2 a right entry, and no position is
  // untouched.
  EXPECT_EQ(std::vector<double>({1, 0}),
            column(two.getStage(0).getLeftEntriesMask()));
  EXPECT_EQ(std::vector<double>({0, 1}),
            column(two.getStage(0).getRightEntriesMask()));
  EXPECT_EQ(std::vector<double>({0, 0}),
            column(two.getStage(0).getNotTouchedMask()));

  // Distance 2 with entries 1 and 2 makes the gates 1-3 and 2-4.
  SortNetworkStage stage(2, {1, 2});
  stage.computeMasks(4);
  EXPECT_EQ(std::vector<double>({0, 0, 1, 1}),
            column(stage.getRightEntriesMask()));
  // The gate 2-4 does not fit in 3 rows, so it counts nowhere.
  EXPECT_EQ(std::vector<double>({0, 0, 1}),
            column(stage.getRightEntriesMask(3)));
  // Position 2's gate does not fit, so position 2 is neither left nor right and counts as
  // untouched.
  EXPECT_EQ(std::vector<double>({1, 0, 0}),
            column(stage.getLeftEntriesMask(3)));
  EXPECT_EQ(std::vector<double>({0, 1, 0}),
            column(stage.getNotTouchedMask(3)));
  // With 6 rows, positions 5 and 6 belong to no gate and are untouched.
  EXPECT_EQ(std::vector<double>({0, 0, 0, 0, 1, 1}),
            column(stage.getNotTouchedMask(6)));
}

TEST(SortNetworkTest, MasksBeforeComputeMasksFailTheirAssertion)
{
  // A stage built on its own has no masks until computeMasks runs. Stages of a network have them
  // once the network is built or loaded.
  const SortNetworkStage stage(1, {1});
  testutil::expectAssertion([&] { stage.getLeftEntriesMask(); },
                            "math/SortNetwork", "getLeftEntriesMask",
                            "leftEntriesMask != nullptr");
  testutil::expectAssertion([&] { stage.getRightEntriesMask(); },
                            "math/SortNetwork", "getRightEntriesMask",
                            "rightEntriesMask != nullptr");
  testutil::expectAssertion([&] { stage.getNotTouchedMask(); },
                            "math/SortNetwork", "getNotTouchedMask",
                            "notTouchedMask != nullptr");
}

TEST(SortNetworkTest, ReadsStagesFromTextAndAppends)
{
  // Spaces after the commas are optional, as the second line shows.
  std::istringstream in("1, 1, 3\n2,1,2\n1, 2\n");
  SortNetwork net;
  net.loadFromTxt(in);
  ASSERT_EQ(3, net.getNumStages());
  EXPECT_EQ(4, net.getLargestEntry());
  EXPECT_EQ(std::vector<int>({1, 2}), net.getStage(1).getEntries());
  // Masks are sized by the furthest position, which is 4 here.
  EXPECT_EQ(4, net.getStage(0).getLeftEntriesMask().size());

  // Equal to the generated network of four: it sorts the same way.
  const SortNetwork gen = SortNetwork::createBatcherSort(2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(gen.getStage(i).getDist(), net.getStage(i).getDist());
    EXPECT_EQ(gen.getStage(i).getEntries(), net.getStage(i).getEntries());
  }

  // A stage at distance 4 from entry 1 reaches position 5, so the network grows to 5 and the masks
  // of earlier stages are resized as well.
  std::istringstream more("4, 1\n");
  net.loadFromTxt(more);
  EXPECT_EQ(4, net.getNumStages());
  EXPECT_EQ(5, net.getLargestEntry());
  EXPECT_EQ(5, net.getStage(0).getLeftEntriesMask().size());
}

TEST(SortNetworkTest, ReadsAFile)
{
  // The process id in the name keeps this directory apart from other runs sharing the temp
  // directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("sortnet-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "net.txt").string();
  {
    std::ofstream out(path);
    out << "1, 1\n";
  }
  SortNetwork net;
  net.loadFromTxt(path);
  EXPECT_EQ(1, net.getNumStages());
  EXPECT_EQ(2, net.getLargestEntry());
  std::filesystem::remove_all(dir);
  // Once the file is removed, the path-taking overload throws.
  EXPECT_THROW(net.loadFromTxt(path), std::exception);
}

TEST(SortNetworkTest, ARefusedLineLeavesTheNetworkAsItWas)
{
  SortNetwork net;
  std::istringstream first("1, 1, 3\n");
  net.loadFromTxt(first);
  // The first two lines are valid but the third has distance 0. The load is all or nothing, so
  // none of the three lines is kept.
  std::istringstream bad("2, 1, 2\n1, 2\n0, 1\n");
  EXPECT_THROW(net.loadFromTxt(bad), std::runtime_error);
  ASSERT_EQ(1, net.getNumStages());
  EXPECT_EQ(4, net.getLargestEntry());
  EXPECT_EQ(4, net.getStage(0).getLeftEntriesMask().size());
}

TEST(SortNetworkTest, RefusesMalformedLines)
{
  const std::string prefix = "Invalid format for SortNetworkStage. ";
  // In "2, 1, 3" the gates 1-3 and 3-5 share position 3. "1048576, 1" reaches 1 + 1048576, one
  // past the limit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0, 1\n", prefix + "A positive distance is expected. The read distance "
                          "is 0."},
      {"2, 1, -3\n", prefix + "All compare entries must be strictly positive, "
                              "while the following entry has been read: -3."},
      {"5\n", prefix + "Expected format is: dist, ind_1, ..., ind_m."},
      // Gates 1-2 and 2-3 share position 2: they cannot run at once.
      {"1, 1, 2\n", prefix + "The gates of a stage must not share a position, "
                             "while position 2 is shared."},
      {"2, 1, 3\n", prefix + "The gates of a stage must not share a position, "
                             "while position 3 is shared."},
      // Masks are sized by the furthest position; the sum must not overflow.
      {"1, 2147483647\n",
       prefix + "Compare entries and distances may reach position 1048576 at "
                "most, while the following gate goes further: 2147483647 at "
                "distance 1."},
      {"1048576, 1\n",
       prefix + "Compare entries and distances may reach position 1048576 at "
                "most, while the following gate goes further: 1 at distance "
                "1048576."},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.first);
    SortNetwork net;
    EXPECT_EQ(c.second, testutil::messageOf([&] { net.loadFromTxt(in); }))
        << c.first;
  }
  // 65 short lines reaching the furthest position would need 65 stages of
  // masks over 2^20 values; refused before any mask is made.
  std::string manyStages;
  // 65 stages of 1048576 positions make 68157440, above the bound of 67108864, which equals 64
  // such stages.
  for (int i = 0; i < 65; ++i)
    manyStages += "1, 1048575\n";
  std::istringstream many(manyStages);
  SortNetwork net;
  EXPECT_EQ("Cannot load the sorting network: 65 stages reaching position "
            "1048576 would need masks of 68157440 positions, more than 67108864",
            testutil::messageOf([&] { net.loadFromTxt(many); }));
  // The refusal leaves the network with no stages.
  EXPECT_EQ(0, net.getNumStages());
  // logN 0 is refused by its own check.
  EXPECT_EQ("createBatcherSort requires logN to be positive. The given logN "
            "is 0. ",
            testutil::messageOf([] { SortNetwork::createBatcherSort(0); }));
}

TEST(SortNetworkTest, BatcherRefusesNetworksBeyondTheMaskBound)
{
  // 2^31 and more elements overflowed into an empty network that sorted
  // nothing; from 2^19 on the masks took gigabytes. 18 (171 stages over
  // 2^18 positions) is the largest within the bound.
  for (int logN : {19, 20, 30, 31, 32, 63, 64,
                   std::numeric_limits<int>::max()})
    EXPECT_EQ("createBatcherSort cannot build a network on 2^" +
                  std::to_string(logN) +
                  " elements: its masks would need more than 67108864 "
                  "positions. logN may be at most 18.",
              testutil::messageOf([&] { SortNetwork::createBatcherSort(logN); }))
        << logN;
  // Negative logN is refused with invalid_argument; its message is not checked.
  for (int logN : {-1, -31, std::numeric_limits<int>::min()})
    EXPECT_THROW(SortNetwork::createBatcherSort(logN), std::invalid_argument)
        << logN;
}

} // namespace
} // namespace vantelis
