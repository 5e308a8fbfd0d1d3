#include "hebase/mockup/TrackingContext.h"

#include <limits>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "hebase/HeConfigRequirement.h"
#include "hebase/HeUtils.h"
#include "hebase/PublicFunctions.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"

namespace vantelis {

namespace {
// Longest measure name accepted from a stream.
const long MAX_MEASURE_KEY_LENGTH = 10240;
const int MAX_LOADED_SLOTS = 1 << 20;
} // namespace

TrackingContext::TrackingContext() = default;

TrackingContext::~TrackingContext() = default;

void TrackingContext::startOperationCountTrack()
{
  validateInit();
  const HeConfigRequirement& req = getHeConfigRequirement();
  int n = req.numSlots;
  const PublicFunctions& pf = req.publicFunctions;
  std::vector<int> steps;
  switch (pf.getRotate()) {
  case NO_ROTATIONS:
    break;
  case DEFAULT_ROTATIONS:
    steps = HeUtils::getPowerOf2Rotations(n);
    break;
  case CUSTOM_ROTATIONS:
    steps = pf.getRotationSteps();
    break;
  }
  runStats = std::make_shared<RunStats>(n, steps);
  trackingOn = true;
}

void TrackingContext::stopOperationCountTrack() { trackingOn = false; }

void TrackingContext::resumeOperationCountTrack() { trackingOn = true; }

void TrackingContext::increaseOpCounter(RunStats::OperationType op,
                                        int chainIndex, DeviceType device,
                                        int count) const
{
  // Resuming before any start leaves counting on without statistics.
  if (trackingOn && runStats)
    runStats->increaseOpCounter(op, chainIndex, device, count);
}

void TrackingContext::increaseRotationCounter(int rotation, int chainIndex,
                                              DeviceType device) const
{
  if (trackingOn && runStats)
    runStats->increaseRotationCounter(rotation, chainIndex, device);
}

void TrackingContext::addChainIndex(int chainIndex) const
{
  if (trackingOn && runStats)
    runStats->addChainIndex(chainIndex);
}

void TrackingContext::printStatsAndClear(std::ostream& out) const
{
  if (runStats) {
    runStats->debugPrint("", VERBOSITY_LOW, out);
    runStats->resetAll();
    return;
  }
  out << "Performance tracking is disabled." << std::endl;
  out << "Call startOperationCountTrack() (Python: "
         "start_operation_count_track()) to enable tracking."
      << std::endl;
}

void TrackingContext::setEstimatedMeasures(
    const std::map<std::string, int64_t>& measures)
{
  if (&measures != &estimatedMeasures)
    estimatedMeasures = measures;
}

std::map<std::string, int> TrackingContext::getEstimatedMeasures() const
{
  std::map<std::string, int> measures;
  for (const auto& entry : estimatedMeasures) {
    if (entry.second < std::numeric_limits<int>::min() ||
        entry.second > std::numeric_limits<int>::max())
      throw std::out_of_range("TrackingContext: the estimated measure " +
                              entry.first + " (" +
                              std::to_string(entry.second) +
                              ") does not fit an int");
    measures[entry.first] = static_cast<int>(entry.second);
  }
  return measures;
}

int TrackingContext::slotCount() const
{
  return getHeConfigRequirement().numSlots;
}

int TrackingContext::getTopChainIndex() const
{
  return getHeConfigRequirement().multiplicationDepth;
}

int TrackingContext::getSecurityLevel() const { return 0; }

void TrackingContext::printSignature(std::ostream& out) const
{
  HeContext::printSignature(out);
  if (isInitialized())
    out << "Slots = " << slotCount() << std::endl;
}

int TrackingContext::getNumDevicesOfType(DeviceType) const { return 1; }

void TrackingContext::imitateTraits(const HeTraits& traits)
{
  this->traits = traits;
  this->traits.setBool("isCircuit", false);
  this->traits.setBool("supportsGetSize", false);
}

void TrackingContext::saveImpl(std::ostream& out,
                               const PublicFunctions& publicFunctions) const
{
  HeContext::saveImpl(out, publicFunctions);
  BinIoUtils::writeSizeT(out, estimatedMeasures.size());
  for (const auto& entry : estimatedMeasures) {
    BinIoUtils::writeString(out, entry.first);
    BinIoUtils::writeInt64(out, entry.second);
  }
}

void TrackingContext::loadImpl(std::istream& in)
{
  loadCommonPart(in);
  // The slot count sizes every table and tile of the context: a stream may
  // not ask for more than any simulation needs (16 times the largest CKKS
  // slot count), so an inflated count is refused instead of allocated.
  const int slots = getHeConfigRequirement().numSlots;
  if (slots < 1 || slots > MAX_LOADED_SLOTS)
    throw std::runtime_error(
        "Cannot load a " + getContextFileHeaderCode() +
        " context: its requirement asks for " + std::to_string(slots) +
        " slots, outside 1 to " + std::to_string(MAX_LOADED_SLOTS));
  completeLoad();
  const size_t n = BinIoUtils::readField(
      "the number of estimated measures of a TrackingContext",
      [&] { return BinIoUtils::readSizeT(in); });
  std::map<std::string, int64_t> measures;
  while (measures.size() < n) {
    BinIoUtils::readOrReport(
        "TrackingContext: the stream ended inside the estimated measures",
        [&] {
          std::string key = BinIoUtils::readString(in, MAX_MEASURE_KEY_LENGTH);
          measures[key] = BinIoUtils::readInt64(in);
        });
  }
  estimatedMeasures = std::move(measures);
  trackingOn = false;
  runStats.reset();
}

int TrackingContext::configuredBootstrapChainIndex(int BootstrapConfig::*index,
                                                   int fallback,
                                                   const char* file,
                                                   unsigned line,
                                                   const char* function) const
{
  validateInit();
  if (!getBootstrappable())
    always_assert_fail("getBootstrappable()", file, line, function);
  int configured = getBootstrapConfig().*index;
  return configured == -1 ? fallback : configured;
}

} // namespace vantelis
