/*
 * Exercises RunStats, which counts HE operations per operation type, chain index and device.
 * Rotations are counted as the number of key rotations they compose into, and the lowest and
 * highest chain indices seen are tracked. Counts are turned into estimated CPU time using a map of
 * measured costs whose keys take the form prefix.operation.slots.chainIndex, where the prefix is
 * time for CPU and time_gpu for GPU. The tests also cover out-of-range refusals that leave
 * counters untouched, the printed report, and concurrent counting.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "hebase/HeUtils.h"
#include "hebase/RunStats.h"
#include "hebase/utils/ParallelFor.h"
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

namespace {

using Op = RunStats::OperationType;

RunStats makeStats(int slots = 16)
{
  // Uses the power-of-two rotation set from HeUtils as the available rotation keys for the given
  // slot count.
  return RunStats(slots, HeUtils::getPowerOf2Rotations(slots));
}

std::string report(const RunStats& stats, const std::string& title = "",
                   Verbosity verbosity = VERBOSITY_REGULAR)
{
  std::ostringstream out;
  // Captures debugPrint output in a string so whole reports can be compared.
  stats.debugPrint(title, verbosity, out);
  return out.str();
}

} // namespace

TEST(RunStatsTest, NameTablesFollowTheEnumerations)
{
  // Both name tables are indexed directly by the enumeration values.
  EXPECT_EQ(RunStats::operationTypeStrs[RunStats::OP_ENCODE], "encode");
  EXPECT_EQ(RunStats::operationTypeStrs[RunStats::OP_C_COPY], "cCopy");
  EXPECT_EQ(RunStats::operationTypeStrs[RunStats::OP_MULTIPLY_PLAIN_RAW],
            "multiplyPlainRaw");
  EXPECT_EQ(RunStats::operationTypeStrs[RunStats::OP_TO_DEVICE], "toDevice");
  EXPECT_EQ(RunStats::objectTypeStrs[RunStats::OBJ_CONTEXT_BS_DEFAULT_ROT],
            "contextBsDefaultRot");
  EXPECT_EQ(RunStats::objectTypeStrs[RunStats::OBJ_PTILE], "ptile");
}

TEST(RunStatsTest, CountsByDeviceOperationAndChainIndex)
{
  RunStats stats = makeStats();
  // The fourth argument is a count added in one call; when omitted, one is added, as the total 2 +
  // 1 = 3 at chain index 3 shows.
  stats.increaseOpCounter(RunStats::OP_ADD_RAW, 3, DEVICE_CPU, 2);
  stats.increaseOpCounter(RunStats::OP_ADD_RAW, 3, DEVICE_GPU);
  stats.increaseOpCounter(RunStats::OP_ADD_RAW, 5, DEVICE_CPU);
  stats.increaseOpCounter(RunStats::OP_MULTIPLY_RAW, 100, DEVICE_CPU);
  EXPECT_EQ(stats.getOperationCount(RunStats::OP_ADD_RAW, 3), 3);
  EXPECT_EQ(stats.getOperationCount(RunStats::OP_ADD_RAW, 5), 1);
  // Without a chain index, the count sums every index and device: 3 at index 3 plus 1 at index 5
  // gives 4.
  EXPECT_EQ(stats.getOperationCount(RunStats::OP_ADD_RAW), 4);
  EXPECT_EQ(stats.getOperationCount(RunStats::OP_MULTIPLY_RAW), 1);
  EXPECT_EQ(stats.getOperationCount(RunStats::OP_SUB_RAW), 0);
}

TEST(RunStatsTest, OutOfRangeIndicesChangeNothing)
{
  RunStats stats = makeStats();
  struct Case
  {
    int op, chainIndex, device;
  };
  // Chain index 100 is accepted in the previous test, so 101 and -1 fall just outside the range;
  // devices 2 and -1 and operation value 25 fall outside their tables.
  const Case cases[] = {{RunStats::OP_ADD_RAW, 101, 0},
                        {RunStats::OP_ADD_RAW, -1, 0},
                        {RunStats::OP_ADD_RAW, 0, 2},
                        {RunStats::OP_ADD_RAW, 0, -1},
                        {25, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_THROW(stats.increaseOpCounter(static_cast<Op>(c.op), c.chainIndex,
                                         static_cast<DeviceType>(c.device)),
                 std::out_of_range)
        << c.op << " " << c.chainIndex << " " << c.device;
  }
  EXPECT_THROW(stats.increaseRotationCounter(1, 101, DEVICE_CPU), std::out_of_range);
  EXPECT_THROW(stats.getOperationCount(RunStats::OP_ADD_RAW, 101), std::out_of_range);
  // Each refused call threw before changing any counter or rotation list.
  EXPECT_EQ(stats.getOperationCount(RunStats::OP_ADD_RAW), 0);
  EXPECT_TRUE(stats.getRotations().empty());
  // The lock was released: counting goes on.
  stats.increaseOpCounter(RunStats::OP_ADD_RAW, 0, DEVICE_CPU);
  EXPECT_EQ(stats.getOperationCount(RunStats::OP_ADD_RAW), 1);
}

TEST(RunStatsTest, RotationsCountComposedKeyRotations)
{
  RunStats stats(16, {1, 4});
  // With keys 1 and 4, offset 6 composes as 4 + 1 + 1, which is three key rotations per call.
  stats.increaseRotationCounter(6, 2, DEVICE_CPU);
  stats.increaseRotationCounter(6, 2, DEVICE_CPU);
  // Offset -1 in 16 slots is 15 = 4 + 4 + 4 + 1 + 1 + 1, six key rotations, so the total is 3 + 3
  // + 6.
  stats.increaseRotationCounter(-1, 2, DEVICE_GPU);
  EXPECT_EQ(stats.getOperationCount(RunStats::OP_ROTATE, 2), 3 + 3 + 6);
  // getRotations lists each distinct requested offset once, in ascending order.
  EXPECT_EQ(stats.getRotations(), (std::vector<int>{-1, 6}));

  RunStats sparse(8, {2, 4});
  // Keys 2 and 4 cannot compose the odd offset 3, so the call fails and records neither a count
  // nor an offset.
  EXPECT_NE(messageOf([&] { sparse.increaseRotationCounter(3, 0, DEVICE_CPU); })
                .find("Insufficient rotation keys"),
            std::string::npos);
  EXPECT_EQ(sparse.getOperationCount(RunStats::OP_ROTATE), 0);
  EXPECT_TRUE(sparse.getRotations().empty());
}

TEST(RunStatsTest, ChainIndexBoundsTrackExtremes)
{
  RunStats stats = makeStats();
  // -1 means no chain index has been added yet.
  EXPECT_EQ(stats.getMinChainIndex(), -1);
  EXPECT_EQ(stats.getMaxChainIndex(), -1);
  for (int ci : {5, 3, 7})
    stats.addChainIndex(ci);
  EXPECT_EQ(stats.getMinChainIndex(), 3);
  EXPECT_EQ(stats.getMaxChainIndex(), 7);
}

TEST(RunStatsTest, ResetKeepsSlotCountAndClearsEverythingElse)
{
  RunStats stats = makeStats(8);
  stats.increaseOpCounter(RunStats::OP_NEGATE, 1, DEVICE_CPU);
  stats.increaseRotationCounter(1, 1, DEVICE_CPU);
  stats.addChainIndex(4);
  stats.resetAll();
  EXPECT_EQ(stats.getOperationCount(RunStats::OP_NEGATE), 0);
  EXPECT_EQ(stats.getOperationCount(RunStats::OP_ROTATE), 0);
  EXPECT_TRUE(stats.getRotations().empty());
  EXPECT_EQ(stats.getMinChainIndex(), -1);
  stats.increaseOpCounter(RunStats::OP_NEGATE, 2, DEVICE_CPU);
  // The key uses the retained slot count 8 and chain index 2 minus offset 0; one operation priced
  // at 10 gives 10.
  RunStats::MeasuresMap measures{{"time.negate.8.2", 10}};
  EXPECT_EQ(stats.getOperationTotalCpuTime(measures, RunStats::OP_NEGATE, 0), 10);
}

TEST(RunStatsTest, ReportListsCountedOperationsWithShortLabels)
{
  RunStats stats = makeStats();
  // An empty report holds only the header line, and VERBOSITY_NONE prints nothing at all.
  EXPECT_EQ(report(stats), "Run stats\n");
  EXPECT_EQ(report(stats, "t", VERBOSITY_NONE), "");
  stats.increaseOpCounter(RunStats::OP_ADD_RAW, 0, DEVICE_CPU);
  stats.increaseOpCounter(RunStats::OP_C_COPY, 1, DEVICE_GPU, 12345);
  stats.increaseOpCounter(RunStats::OP_MULTIPLY_IMAGINARY_UNIT, 1, DEVICE_CPU, 2);
  // Labels are padded to 15 characters and counts right-aligned to width 4, but longer values are
  // not cut. cCopy prints as copy and addRaw as add, while the long label and the five-digit count
  // overflow their columns. Rows are not in call order.
  EXPECT_EQ(report(stats, "title", VERBOSITY_LOW),
            "Run stats title:\n"
            "copy           : 12345\n"
            "add            :    1\n"
            "multiplyImaginaryUnit:    2\n");
}

TEST(RunStatsTest, KeysNameDeviceOperationSlotsAndChainIndex)
{
  // The chain index follows the slot count and is written as given, negatives included.
  EXPECT_EQ(RunStats::getTimeKey(RunStats::OP_ROTATE, 3, 8192, DEVICE_CPU),
            "time.rotate.8192.3");
  EXPECT_EQ(RunStats::getTimeKey(RunStats::OP_ROTATE, -2, 8192, DEVICE_GPU),
            "time_gpu.rotate.8192.-2");
  EXPECT_EQ(RunStats::getSizeKey(RunStats::OBJ_CTILE, 3, 8192), "size.ctile.8192.3");
  EXPECT_EQ(RunStats::getSizeKey(RunStats::OBJ_CTILE, -1, 16), "size.ctile.16.-1");

  RunStats::MeasuresMap measures{{"size.ptile.16.1", 77}, {"time.encode.16.0", 5}};
  EXPECT_EQ(RunStats::getObjectSize(measures, RunStats::OBJ_PTILE, 1, 16), 77);
  // A missing size key throws std::out_of_range, whereas a missing time key throws a message that
  // names the key.
  EXPECT_THROW(RunStats::getObjectSize(measures, RunStats::OBJ_PTILE, 2, 16),
               std::out_of_range);
  EXPECT_EQ(RunStats::getOperationTime(measures, RunStats::OP_ENCODE, 0, 16, DEVICE_CPU), 5);
  EXPECT_EQ(messageOf([&] {
              RunStats::getOperationTime(measures, RunStats::OP_ENCODE, 0, 16, DEVICE_GPU);
            }),
            "RunStats::getOperationTime - key doesn't exists. Key: time_gpu.encode.16.0");
}

TEST(RunStatsTest, KeysRefuseTypesOutsideTheNameTables)
{
  struct Case
  {
    int op, object;
  };
  // Values below zero and past the end of either name table are refused by both key builders.
  for (const Case& c : std::vector<Case>{{-1, -1}, {25, 7}, {1000, 1000}}) {
    EXPECT_THROW(RunStats::getTimeKey(static_cast<RunStats::OperationType>(c.op), 0, 16,
                                      DEVICE_CPU),
                 std::out_of_range)
        << c.op;
    EXPECT_THROW(RunStats::getSizeKey(static_cast<RunStats::ObjectType>(c.object), 0, 16),
                 std::out_of_range)
        << c.object;
  }
  RunStats::MeasuresMap measures{{"time.toDevice.16.0", 1}};
  // An invalid operation is refused with std::out_of_range even though the map holds entries.
  EXPECT_THROW(RunStats::getOperationTime(measures, static_cast<RunStats::OperationType>(25),
                                          0, 16, DEVICE_CPU),
               std::out_of_range);
  EXPECT_EQ(RunStats::getTimeKey(RunStats::OP_TO_DEVICE, 0, 16, DEVICE_CPU),
            "time.toDevice.16.0");
  EXPECT_EQ(RunStats::getSizeKey(RunStats::OBJ_CONTEXT, 0, 16), "size.context.16.0");
}

TEST(RunStatsTest, TotalTimeWeighsCountsByMeasuredCosts)
{
  RunStats stats = makeStats();
  stats.increaseOpCounter(RunStats::OP_MULTIPLY_RAW, 3, DEVICE_CPU, 2);
  stats.increaseOpCounter(RunStats::OP_MULTIPLY_RAW, 4, DEVICE_GPU, 1);
  stats.increaseOpCounter(RunStats::OP_ENCODE, 4, DEVICE_CPU, 3);
  RunStats::MeasuresMap measures{{"time.multiplyRaw.16.2", 100},
                                 {"time_gpu.multiplyRaw.16.3", 10},
                                 {"time.encode.16.3", 7}};
  // Each count is priced at chain index minus offset on its own device. Two CPU products at index
  // 3 use time.multiplyRaw.16.2 (2 * 100), and one GPU product at index 4 uses
  // time_gpu.multiplyRaw.16.3 (10), giving 210.
  EXPECT_EQ(stats.getOperationTotalCpuTime(measures, RunStats::OP_MULTIPLY_RAW, 1), 210);
  // The total adds the three encodes priced at index 3: 3 * 7 = 21.
  EXPECT_EQ(stats.getTotalCpuTime(measures, 1), 210 + 21);
  // With nothing counted, an empty map gives a total of 0.
  EXPECT_EQ(makeStats().getTotalCpuTime({}, 0), 0);
}

TEST(RunStatsTest, OffsetAboveCountedChainIndexIsRefused)
{
  RunStats stats = makeStats();
  stats.increaseOpCounter(RunStats::OP_ADD_RAW, 2, DEVICE_CPU);
  // Offset 3 would place the operation counted at index 2 at 2 - 3 = -1, so the call throws.
  EXPECT_EQ(messageOf([&] { stats.getOperationTotalCpuTime({}, RunStats::OP_ADD_RAW, 3); }),
            "The given chain index offset 3 is too large. Some operations have been "
            "executed with a chain index 2 which is smaller than this chain index offset.");
}

TEST(RunStatsTest, MissingMeasureFallsBackOnlyForPlainProductsAtIndexZero)
{
  RunStats::MeasuresMap measures{{"time.multiplyPlainRaw.16.1", 40},
                                 {"time.multiplyPlainRaw.16.2", 60},
                                 {"time.addRaw.16.1", 3}};
  {
    RunStats stats = makeStats();
    stats.increaseOpCounter(RunStats::OP_MULTIPLY_PLAIN_RAW, 0, DEVICE_CPU, 1);
    // No key exists at index 0, so the plain product is priced with the index-1 measure, 40.
    EXPECT_EQ(stats.getOperationTotalCpuTime(measures, RunStats::OP_MULTIPLY_PLAIN_RAW, 0), 40);
  }
  {
    // The fallback adds to what other chain indices contributed.
    RunStats stats = makeStats();
    stats.increaseOpCounter(RunStats::OP_MULTIPLY_PLAIN_RAW, 0, DEVICE_CPU, 3);
    stats.increaseOpCounter(RunStats::OP_MULTIPLY_PLAIN_RAW, 2, DEVICE_CPU, 2);
    // A zero count adds nothing, and its GPU key, which the map lacks, raises no error.
    stats.increaseOpCounter(RunStats::OP_MULTIPLY_PLAIN_RAW, 2, DEVICE_GPU, 0);
    EXPECT_EQ(stats.getOperationTotalCpuTime(measures, RunStats::OP_MULTIPLY_PLAIN_RAW, 0),
              3 * 40 + 2 * 60);
  }
  {
    RunStats stats = makeStats();
    stats.increaseOpCounter(RunStats::OP_ADD_RAW, 0, DEVICE_CPU);
    // addRaw has no index-0 key and gets no fallback even though its index-1 key exists, so it
    // yields -1, and the total is -1 too.
    EXPECT_EQ(stats.getOperationTotalCpuTime(measures, RunStats::OP_ADD_RAW, 0), -1);
    EXPECT_EQ(stats.getTotalCpuTime(measures, 0), -1);
  }
  {
    RunStats stats = makeStats();
    stats.increaseOpCounter(RunStats::OP_SUB_RAW, 4, DEVICE_CPU);
    EXPECT_EQ(messageOf([&] {
                // Away from index 0, a missing key throws a message that names the key.
                stats.getOperationTotalCpuTime(measures, RunStats::OP_SUB_RAW, 0);
              }),
              "Error retrieving time for key time.subRaw.16.4");
  }
  {
    RunStats stats = makeStats();
    stats.increaseOpCounter(RunStats::OP_BOOTSTRAP, 0, DEVICE_CPU);
    RunStats::MeasuresMap withFallback{{"time.bootstrap.16.1", 1}};
    // Bootstrap gets no fallback either: with only an index-1 measure present, the index-0 lookup
    // throws instead of returning -1.
    EXPECT_EQ(messageOf([&] {
                stats.getOperationTotalCpuTime(withFallback, RunStats::OP_BOOTSTRAP, 0);
              }),
              "Error retrieving time for key time.bootstrap.16.0");
  }
}

TEST(RunStatsTest, CountingFromManyThreadsLosesNothing)
{
  RunStats stats = makeStats();
  // 4000 calls are spread over threads, and every counter must reach the same totals a serial run
  // would.
  parallelFor(0, 4000, [&](int64_t i) {
    stats.increaseOpCounter(RunStats::OP_ADD_RAW, static_cast<int>(i % 7),
                            i % 2 == 0 ? DEVICE_CPU : DEVICE_GPU);
    stats.increaseRotationCounter(static_cast<int>(i % 16), 1, DEVICE_CPU);
    stats.addChainIndex(static_cast<int>(i % 50));
  });
  EXPECT_EQ(stats.getOperationCount(RunStats::OP_ADD_RAW), 4000);
  // Rotation offsets 0 to 15 all occur, giving 16 distinct entries.
  EXPECT_EQ(stats.getRotations().size(), 16u);
  EXPECT_EQ(stats.getMinChainIndex(), 0);
  EXPECT_EQ(stats.getMaxChainIndex(), 49);
  int expectedRotations = 0;
  RotateDependencyMapper mapper;
  // The expected rotation count is recomputed with the same slot count and key set the stats were
  // built with.
  mapper.init(16, HeUtils::getPowerOf2Rotations(16));
  for (int i = 0; i < 4000; ++i)
    expectedRotations += mapper.getNumComposedRotations(i % 16);
  EXPECT_EQ(stats.getOperationCount(RunStats::OP_ROTATE, 1), expectedRotations);
}
