/*
 * Implements the simulation context's size checks, its operation counting, its map of estimated
 * measures and their persistence. The counting methods forward to the shared RunStats only while
 * counting is on and statistics exist, and only startOperationCountTrack creates those statistics,
 * on an initialised context. saveImpl writes the measures after the base part. loadImpl checks the
 * loaded sizes before completing the load, reads the measures, and leaves counting off with no
 * statistics. swapLoadedState exchanges all three fields with the other context.
 */
#include "hebase/mockup/TrackingContext.h"

#include <limits>
#include <ostream>
#include <stdexcept>
#include <utility>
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
// No simulation needs more than 16 times the largest CKKS slot count.
const int MAX_SLOTS = 1 << 20;
// Far beyond any real modulus chain; tables are sized per chain index.
const int MAX_DEPTH = 10000;
} // namespace

void TrackingContext::validateSizes(const HeConfigRequirement& req,
                                    bool loading) const
{
  // Shared by every loading refusal, and built even when only creating.
  const std::string loadPrefix =
      "Cannot load a " + getContextFileHeaderCode() + " context: its requirement ";
  // The slot count is checked on its own and first: with loading, 2^20 + 1 slots gives a
  // runtime_error naming the range 1 to 1048576, while creating gives an invalid_argument.
  if (req.numSlots < 1 || req.numSlots > MAX_SLOTS) {
    if (loading)
      throw std::runtime_error(loadPrefix + "asks for " +
                               std::to_string(req.numSlots) +
                               " slots, outside 1 to " +
                               std::to_string(MAX_SLOTS));
    if (req.numSlots < 1)
      throw std::invalid_argument("Slot count must be positive. Recieved: " +
                                  std::to_string(req.numSlots));
    throw std::invalid_argument("Slot count must be at most " +
                                std::to_string(MAX_SLOTS) +
                                ". Received: " + std::to_string(req.numSlots));
  }
  // Each remaining size has inclusive bounds, and the loop refuses the first that is out of range,
  // in the order depth, fractional, integer.
  struct Size
  {
    const char* name;
    int value;
    int minimum;
    int maximum;
  };
  // A precision of -1 is one left unset, which a simulation does not need.
  for (const Size& size :
       {Size{"multiplicationDepth", req.multiplicationDepth, 0, MAX_DEPTH},
        Size{"fractionalPartPrecision", req.fractionalPartPrecision, -1,
             maxFractionalPartPrecision()},
        Size{"integerPartPrecision", req.integerPartPrecision, -1,
             std::numeric_limits<int>::max()}}) {
    // For example, multiplicationDepth 10001 fails here and, when creating, reports "expected at
    // most 10000".
    if (size.value >= size.minimum && size.value <= size.maximum)
      continue;
    const std::string value = std::to_string(size.value);
    if (loading)
      throw std::runtime_error(loadPrefix + "has " + size.name + " " + value +
                               ", outside " + std::to_string(size.minimum) +
                               " to " + std::to_string(size.maximum));
    const std::string infeasible =
        "Given configuration requirement is not feasible: ";
    if (size.value < size.minimum)
      throw std::runtime_error(infeasible + size.name + " is " + value +
                               ", expected at least " +
                               std::to_string(size.minimum));
    throw std::runtime_error(infeasible + size.name + " is " + value +
                             ", expected at most " +
                             std::to_string(size.maximum));
  }
}

// Unbounded at this level; an override tightens the bound validateSizes applies to fractional
// precision.
int TrackingContext::maxFractionalPartPrecision() const
{
  return std::numeric_limits<int>::max();
}

TrackingContext::TrackingContext() = default;

TrackingContext::~TrackingContext() = default;

void TrackingContext::startOperationCountTrack()
{
  // The requirement is read only from an initialised context.
  validateInit();
  const HeConfigRequirement& req = getHeConfigRequirement();
  int n = req.numSlots;
  const PublicFunctions& pf = req.publicFunctions;
  std::vector<int> steps;
  // NO_ROTATIONS leaves no steps, DEFAULT_ROTATIONS takes the power-of-two rotations for n slots,
  // and CUSTOM_ROTATIONS takes the configured list.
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
  // Replaces any earlier statistics, though a shared_ptr taken from getRunStats keeps the old
  // object alive.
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
  // Prints and resets only when statistics exist, and never touches trackingOn.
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
  // Passing the context's own map leaves it as it is.
  if (&measures != &estimatedMeasures)
    estimatedMeasures = measures;
}

std::map<std::string, int> TrackingContext::getEstimatedMeasures() const
{
  std::map<std::string, int> measures;
  for (const auto& entry : estimatedMeasures) {
    // A value such as 2^31 fails the whole call, so no partly converted map is returned.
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

// A simulation offers no security, reported as 0.
int TrackingContext::getSecurityLevel() const { return 0; }

void TrackingContext::printSignature(std::ostream& out) const
{
  HeContext::printSignature(out);
  if (isInitialized())
    out << "Slots = " << slotCount() << std::endl;
}

// Returns 1 whatever the type.
int TrackingContext::getNumDevicesOfType(DeviceType) const { return 1; }

void TrackingContext::imitateTraits(const HeTraits& traits)
{
  // Copies every trait first, then overrides the two a simulation cannot honour.
  this->traits = traits;
  this->traits.setBool("isCircuit", false);
  this->traits.setBool("supportsGetSize", false);
}

void TrackingContext::saveImpl(std::ostream& out,
                               const PublicFunctions& publicFunctions) const
{
  HeContext::saveImpl(out, publicFunctions);
  // The stream layout is the count as a size_t, then each key string and its int64 value, in the
  // map's key order.
  BinIoUtils::writeSizeT(out, estimatedMeasures.size());
  for (const auto& entry : estimatedMeasures) {
    BinIoUtils::writeString(out, entry.first);
    BinIoUtils::writeInt64(out, entry.second);
  }
}

void TrackingContext::loadImpl(std::istream& in)
{
  loadCommonPart(in);
  // The slot count and depth size the tables and tiles of the context: an
  // inflated one is refused instead of allocated.
  validateSizes(getHeConfigRequirement(), true);
  // Runs only after the sizes passed, so an inflated requirement is refused before anything is
  // sized by it.
  completeLoad();
  const size_t n = BinIoUtils::readField(
      "the number of estimated measures of a TrackingContext",
      [&] { return BinIoUtils::readSizeT(in); });
  std::map<std::string, int64_t> measures;
  // The loop counts distinct keys, so a duplicated key in the stream overwrites its entry and one
  // more pair is read for it.
  while (measures.size() < n) {
    BinIoUtils::readOrReport(
        "TrackingContext: the stream ended inside the estimated measures",
        [&] {
          std::string key = BinIoUtils::readString(in, MAX_MEASURE_KEY_LENGTH);
          measures[key] = BinIoUtils::readInt64(in);
        });
  }
  // The stored measures are replaced only after every pair was read, and counting restarts only
  // through startOperationCountTrack.
  estimatedMeasures = std::move(measures);
  trackingOn = false;
  runStats.reset();
}

void TrackingContext::swapLoadedState(HeContext& other) noexcept
{
  HeContext::swapLoadedState(other);
  // Presumes the other context is a TrackingContext.
  auto& tracking = static_cast<TrackingContext&>(other);
  std::swap(trackingOn, tracking.trackingOn);
  runStats.swap(tracking.runStats);
  estimatedMeasures.swap(tracking.estimatedMeasures);
}

int TrackingContext::configuredBootstrapChainIndex(int BootstrapConfig::*index,
                                                   int fallback,
                                                   const char* file,
                                                   unsigned line,
                                                   const char* function) const
{
  validateInit();
  // The failure names the file, line and function passed in, which the header's defaults take from
  // the caller.
  if (!getBootstrappable())
    always_assert_fail("getBootstrappable()", file, line, function);
  // The member pointer picks the configured field; for example, a value of -1 with fallback 3
  // returns 3.
  int configured = getBootstrapConfig().*index;
  return configured == -1 ? fallback : configured;
}

} // namespace vantelis
