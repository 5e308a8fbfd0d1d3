/*
 * Tests TrackingContext's operation counting through MockupContext. It covers the disabled notice,
 * the rule that start needs init, and how stop, resume and a repeated start affect the counts. It
 * also checks rotation counts derived from the requirement's steps, and the estimated measures
 * saved after the context's own state. statsReport wraps printStatsAndClear, so every call also
 * clears the counts. A loaded context comes back with tracking off, and mockup traits ignore some
 * imitated flags.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "tests/mockup/RunStatsTestUtils.h"
#include "hebase/PublicFunctions.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/RunStats.h"
#include "tests/mockup/MockupTestUtils.h"

using namespace vantelis;
using testutil::operationCount;
using namespace vantelis::testing_mockup;

namespace {

// This is the exact report printed while tracking has never been started.
const char* const TRACKING_DISABLED =
    "Performance tracking is disabled.\n"
    "Call startOperationCountTrack() (Python: start_operation_count_track()) "
    "to enable tracking.\n";

// Returns the report and, as a side effect, clears the counts.
std::string statsReport(const TrackingContext& he)
{
  std::ostringstream out;
  he.printStatsAndClear(out);
  return out.str();
}

} // namespace

TEST(TrackingContext, ReportsDisabledTrackingBeforeAnyStart)
{
  MockupContext he;
  he.init(insecureRequirement(16, 3));
  EXPECT_EQ(statsReport(he), TRACKING_DISABLED);
  // Calling resume without an earlier start does not turn tracking on.
  he.resumeOperationCountTrack();
  auto c = encryptValues(he, {1, 2}, 3);
  EXPECT_EQ(statsReport(he), TRACKING_DISABLED);
}

TEST(TrackingContext, StartRequiresInitialisedContext)
{
  MockupContext he;
  // A start before init throws this exact message and leaves no RunStats behind.
  EXPECT_THROW(
      {
        try {
          he.startOperationCountTrack();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "HE context has not been initialized yet");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(he.getRunStats(), nullptr);
}

TEST(TrackingContext, CountsOnlyWhileTrackingIsOn)
{
  MockupContext he;
  he.init(insecureRequirement(16, 3));
  he.startOperationCountTrack();
  auto a = encryptValues(he, {1, 2}, 3);
  auto b = encryptValues(he, {3, 4}, 3);
  a->addRaw(*b);
  // Stopping halts counting without clearing the counts, so the second add is not counted.
  he.stopOperationCountTrack();
  a->addRaw(*b);
  EXPECT_EQ(operationCount(he, RunStats::OP_ADD_RAW, 3), 1);
  EXPECT_EQ(operationCount(he, RunStats::OP_ENCRYPT, 3), 2);

  std::string report = statsReport(he);
  EXPECT_NE(report.find("add            :    1\n"), std::string::npos)
      << report;
  // Printing the report cleared the counts.
  EXPECT_EQ(operationCount(he, RunStats::OP_ADD_RAW, 3), 0);

  // Resuming counts again from the cleared state, so the next report has a sub line and no add
  // line.
  he.resumeOperationCountTrack();
  a->subRaw(*b);
  report = statsReport(he);
  EXPECT_EQ(report.find("add "), std::string::npos) << report;
  EXPECT_NE(report.find("sub            :    1\n"), std::string::npos)
      << report;
}

TEST(TrackingContext, StartingAgainDiscardsEarlierCounts)
{
  MockupContext he;
  he.init(insecureRequirement(16, 3));
  he.startOperationCountTrack();
  auto a = encryptValues(he, {1, 2}, 3);
  a->negate();
  // A second start resets the counts to zero rather than continuing them.
  he.startOperationCountTrack();
  EXPECT_EQ(operationCount(he, RunStats::OP_NEGATE, 3), 0);
  a->negate();
  EXPECT_EQ(operationCount(he, RunStats::OP_NEGATE, 3), 1);
}

TEST(TrackingContext, RotationsAreCountedOverTheRequirementsSteps)
{
  struct Case
  {
    RotationSetType rotate;
    std::vector<int> steps;
    int rotation;
    int expectedCount;
  };
  // With power-of-two steps a rotation by 3 takes two steps; with the custom
  // step 3 it takes one.
  const Case cases[] = {{DEFAULT_ROTATIONS, {}, 3, 2},
                        {CUSTOM_ROTATIONS, {3}, 3, 1},
                        {CUSTOM_ROTATIONS, {3}, 6, 2}};
  // Each case builds its own context because the rotation steps come from the requirement passed
  // to init. Every step applied is counted at chain index 3.
  for (const Case& tc : cases) {
    HeConfigRequirement req = insecureRequirement(16, 3);
    req.publicFunctions.setRotate(tc.rotate);
    if (!tc.steps.empty())
      req.publicFunctions.setRotationSteps(tc.steps);
    MockupContext he;
    he.init(req);
    he.startOperationCountTrack();
    auto a = encryptValues(he, {1, 2}, 3);
    a->rotate(tc.rotation);
    EXPECT_EQ(operationCount(he, RunStats::OP_ROTATE, 3), tc.expectedCount)
        << "rotation set " << tc.rotate << ", rotation " << tc.rotation;
  }
}

TEST(TrackingContext, EveryDeviceTypeIsPresent)
{
  MockupContext he;
  // Both device types report one device, even before init.
  EXPECT_EQ(he.getNumDevicesOfType(DEVICE_CPU), 1);
  EXPECT_EQ(he.getNumDevicesOfType(DEVICE_GPU), 1);
}

TEST(TrackingContext, EstimatedMeasuresTravelWithTheSavedContext)
{
  MockupContext he;
  he.init(insecureRequirement(16, 3));
  he.setEstimatedMeasures({{"b", -2}, {"a", 1}});
  he.startOperationCountTrack();

  std::stringstream plain;
  MockupContext bare;
  bare.init(insecureRequirement(16, 3));
  // A bare context with the same requirement gives the baseline size to compare against.
  std::streamoff bareSize = bare.save(plain);

  std::stringstream stream;
  std::streamoff size = he.save(stream);
  // The measures follow the common part, in key order.
  std::stringstream expectedTail;
  // The expected tail is the number of entries, followed by each key and its int64 value.
  BinIoUtils::writeSizeT(expectedTail, 2);
  BinIoUtils::writeString(expectedTail, "a");
  BinIoUtils::writeInt64(expectedTail, 1);
  BinIoUtils::writeString(expectedTail, "b");
  BinIoUtils::writeInt64(expectedTail, -2);
  std::string tail = expectedTail.str();
  std::string saved = stream.str();
  ASSERT_EQ(size, bareSize + static_cast<std::streamoff>(tail.size()) - 8);
  EXPECT_EQ(saved.substr(saved.size() - tail.size()), tail);

  MockupContext loaded;
  stream.seekg(0);
  // Loading restores the measures but not tracking.
  loaded.load(stream);
  std::map<std::string, int> expected = {{"a", 1}, {"b", -2}};
  EXPECT_EQ(loaded.getEstimatedMeasures(), expected);
  EXPECT_FALSE(loaded.isTrackingOn());
  EXPECT_EQ(statsReport(loaded), TRACKING_DISABLED);

  // The setter accepts 2^40, but the getter's int map cannot hold that value, so it throws
  // out_of_range.
  loaded.setEstimatedMeasures({{"huge", int64_t(1) << 40}});
  EXPECT_THROW(loaded.getEstimatedMeasures(), std::out_of_range);
}

TEST(TrackingContext, ImitatedTraitsNeverRecordCircuitsOrReportSizes)
{
  // Whatever traits are passed in, the mockup keeps isCircuit and supportsGetSize false and
  // isMockup true. supportsSecKeySeed is taken over, and supportsValuesLimitation stays false.
  HeTraits traits;
  traits.setBool("isCircuit", true);
  traits.setBool("supportsGetSize", true);
  traits.setBool("supportsSecKeySeed", true);
  MockupContext he;
  he.imitateTraits(traits);
  EXPECT_FALSE(he.getTraits().isCircuit());
  EXPECT_FALSE(he.getTraits().supportsGetSize());
  EXPECT_TRUE(he.getTraits().supportsSecKeySeed());
  EXPECT_FALSE(he.getTraits().supportsValuesLimitation());
  EXPECT_TRUE(he.getTraits().isMockup());
}
