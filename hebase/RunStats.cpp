/*
 * Keeps a counter table indexed by device, operation type and chain index, together with the set
 * of rotation offsets and the smallest and largest chain index recorded, all under one mutex. A
 * rotation is counted as the number of key rotations the dependency mapper composes for its
 * offset, so one rotation may add several. Time estimates multiply each nonzero count by a
 * measured cost, looked up in a MeasuresMap under a dotted key built from device, operation name,
 * slot count and chain index. The name tables are indexed by enumerator value, so their order must
 * follow the enums.
 */
#include "hebase/RunStats.h"

#include <iomanip>
#include <stdexcept>

#include "hebase/utils/PrintUtils.h"

namespace vantelis {

namespace {

// The outer dimension of the counter table; a device value of 2 or more fails the bounds check in
// counter.
constexpr int NUM_DEVICE_TYPES = 2;

// The key builders are public and take any enumerator value: an index past
// the name table must not read beyond it.
template <std::size_t N>
const std::string& tableName(const std::string (&names)[N], int index,
                             const char* kind)
{
  // N comes from the array reference, so the check always follows the table's declared length.
  if (index < 0 || index >= static_cast<int>(N))
    throw std::out_of_range(std::string("RunStats - unknown ") + kind + " " +
                            std::to_string(index));
  return names[index];
}

} // namespace

// Indexed by OperationType, so the order must match the enum; these strings appear in the time
// keys, and renaming one changes which measures are found.
const std::string RunStats::operationTypeStrs[NUM_OPERATION_TYPES] = {
    "encode",      "encrypt",          "decodeDouble", "decrypt",
    "cCopy",       "addRaw",           "subRaw",       "addPlainRaw",
    "subPlainRaw", "negate",           "relinearize",  "rotate",
    "multiplyRaw", "multiplyPlainRaw", "squareRaw",    "rescaleRaw",
    "bootstrap",   "bootstrapReal",    "conjugate",    "multiplyImaginaryUnit",
    "cSave",       "cLoad",            "pSave",        "pLoad",
    "toDevice"};

// Indexed by ObjectType, and used in the size keys in the same way.
const std::string RunStats::objectTypeStrs[NUM_OBJECT_TYPES] = {
    "context",     "contextBs", "contextBsDefaultRot", "rotationKey",
    "rotationKeyBs", "ctile",   "ptile"};

RunStats::RunStats(int numSlots, const std::vector<int>& rotationSteps)
    : numSlots(numSlots)
{
  // init throws std::invalid_argument for a slot count below 1, so no RunStats is ever built with
  // one.
  rotateDependencyMapper.init(numSlots, rotationSteps);
  resetAll();
}

RunStats::~RunStats() = default;

void RunStats::resetAll()
{
  std::lock_guard<std::mutex> guard(mutex);
  // Rebuilds a table of zeros of 2 devices by 25 operations by 101 chain indices (0 through
  // MAX_CHAIN_INDEX).
  counters.assign(NUM_DEVICE_TYPES,
                  std::vector<std::vector<int>>(
                      NUM_OPERATION_TYPES, std::vector<int>(MAX_CHAIN_INDEX + 1, 0)));
  rotations.clear();
  // -1 means that no chain index has been recorded yet; addChainIndex replaces it on the first
  // call.
  minChainIndex = -1;
  maxChainIndex = -1;
}

// Every level is checked with at, so a chain index above 100 or an unknown enumerator throws
// std::out_of_range instead of writing outside the table.
int& RunStats::counter(DeviceType device, OperationType op, int chainIndex)
{
  // Negative indices turn into huge unsigned ones and fail the bounds test.
  return counters.at(static_cast<size_t>(device))
      .at(static_cast<size_t>(op))
      .at(static_cast<size_t>(chainIndex));
}

// The read-only twin; every caller in this file already holds the mutex.
int RunStats::counter(DeviceType device, OperationType op, int chainIndex) const
{
  return counters.at(static_cast<size_t>(device))
      .at(static_cast<size_t>(op))
      .at(static_cast<size_t>(chainIndex));
}

void RunStats::increaseOpCounter(OperationType op, int chainIndex, DeviceType device,
                                 int count)
{
  std::lock_guard<std::mutex> guard(mutex);
  counter(device, op, chainIndex) += count;
}

void RunStats::increaseRotationCounter(int rotation, int chainIndex, DeviceType device)
{
  // Computed before this object's lock is taken, because the mapper has its own lock. An offset
  // that cannot be composed throws here, and nothing is counted. Example: with steps {1, 2} on 8
  // slots, rotation 3 adds 2.
  const int composed = rotateDependencyMapper.getNumComposedRotations(rotation);
  std::lock_guard<std::mutex> guard(mutex);
  counter(device, OP_ROTATE, chainIndex) += composed;
  // The raw argument is stored, not its reduced offset, so 3 and 11 on 8 slots appear as separate
  // entries.
  rotations.insert(rotation);
}

void RunStats::addChainIndex(int chainIndex)
{
  std::lock_guard<std::mutex> guard(mutex);
  if (minChainIndex == -1 || chainIndex < minChainIndex)
    minChainIndex = chainIndex;
  if (maxChainIndex == -1 || chainIndex > maxChainIndex)
    maxChainIndex = chainIndex;
}

int RunStats::getMinChainIndex() const
{
  std::lock_guard<std::mutex> guard(mutex);
  return minChainIndex;
}

int RunStats::getMaxChainIndex() const
{
  std::lock_guard<std::mutex> guard(mutex);
  return maxChainIndex;
}

std::vector<int> RunStats::getRotations() const
{
  std::lock_guard<std::mutex> guard(mutex);
  // The std::set gives the rotations sorted and without repeats.
  return std::vector<int>(rotations.begin(), rotations.end());
}

int RunStats::getOperationCount(OperationType op, int chainIndex) const
{
  std::lock_guard<std::mutex> guard(mutex);
  int total = 0;
  // Sums the rows of both devices at a single chain index; an index outside 0..100 throws.
  for (int d = 0; d < NUM_DEVICE_TYPES; ++d)
    total += counter(static_cast<DeviceType>(d), op, chainIndex);
  return total;
}

int RunStats::getOperationCount(OperationType op) const
{
  std::lock_guard<std::mutex> guard(mutex);
  int total = 0;
  for (int d = 0; d < NUM_DEVICE_TYPES; ++d)
    for (int c = 0; c <= MAX_CHAIN_INDEX; ++c)
      total += counter(static_cast<DeviceType>(d), op, c);
  return total;
}

void RunStats::debugPrint(const std::string& title, Verbosity verbosity,
                          std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  PrintUtils::printTitle(out, "Run stats", title);
  out << std::endl;
  for (int op = 0; op < NUM_OPERATION_TYPES; ++op) {
    // getOperationCount takes the lock itself, which is why this loop must not hold it.
    const int count = getOperationCount(static_cast<OperationType>(op));
    if (count == 0)
      continue;
    std::string label = operationTypeStrs[op];
    // Drops a trailing "Raw": multiplyPlainRaw prints as multiplyPlain, while
    // multiplyImaginaryUnit is left whole.
    if (label.size() > 2 && label.compare(label.size() - 3, 3, "Raw") == 0)
      label.erase(label.size() - 3);
    if (label == "cCopy")
      label = "copy";
    out << std::left << std::setw(15) << label << std::right << ": "
        << std::setw(4) << count << std::endl;
  }
}

std::string RunStats::getTimeKey(OperationType op, int chainIndex, int numSlots,
                                 DeviceType device)
{
  // With 8192 slots and chain index 3, a rotation gives time.rotate.8192.3, or
  // time_gpu.rotate.8192.3 on the GPU.
  return std::string(device == DEVICE_GPU ? "time_gpu" : "time") + "." +
         tableName(operationTypeStrs, op, "operation type") + "." + std::to_string(numSlots) + "." +
         std::to_string(chainIndex);
}

std::string RunStats::getSizeKey(ObjectType type, int chainIndex, int numSlots)
{
  // For example, size.ctile.4096.2.
  return "size." + tableName(objectTypeStrs, type, "object type") + "." + std::to_string(numSlots) + "." +
         std::to_string(chainIndex);
}

int64_t RunStats::getObjectSize(const MeasuresMap& measures, ObjectType type,
                                int chainIndex, int numSlots)
{
  // at throws std::out_of_range for a missing key, whereas getOperationTime throws
  // std::runtime_error naming the key.
  return measures.at(getSizeKey(type, chainIndex, numSlots));
}

int64_t RunStats::getOperationTime(const MeasuresMap& measures, OperationType op,
                                   int chainIndex, int numSlots, DeviceType device)
{
  const std::string key = getTimeKey(op, chainIndex, numSlots, device);
  auto found = measures.find(key);
  if (found == measures.end())
    throw std::runtime_error(
        "RunStats::getOperationTime - key doesn't exists. Key: " + key);
  return found->second;
}

int64_t RunStats::getOperationTotalCpuTime(const MeasuresMap& measures,
                                           OperationType op,
                                           int chainIndexOffset) const
{
  std::lock_guard<std::mutex> guard(mutex);
  int64_t result = 0;
  for (int d = 0; d < NUM_DEVICE_TYPES; ++d) {
    const DeviceType device = static_cast<DeviceType>(d);
    for (int c = 0; c <= MAX_CHAIN_INDEX; ++c) {
      const int n = counter(device, op, c);
      if (n <= 0)
        continue;
      // Each count is priced at its chain index minus the offset. For example, 3 multiplies
      // counted at index 5 with offset 2 read the key at index 3 and add three times its value.
      const int i = c - chainIndexOffset;
      if (i < 0)
        throw std::runtime_error(
            "The given chain index offset " + std::to_string(chainIndexOffset) +
            " is too large. Some operations have been executed with a chain index " +
            std::to_string(c) + " which is smaller than this chain index offset.");
      const std::string key = getTimeKey(op, i, numSlots, device);
      auto found = measures.find(key);
      if (found != measures.end()) {
        result += n * found->second;
        continue;
      }
      // Bootstrap times are never estimated: a missing bootstrap key always throws.
      if (op != OP_BOOTSTRAP && op != OP_BOOTSTRAP_REAL) {
        // Index 1 is probed to tell a key missing at one index apart from an operation never
        // measured. If index 1 is missing too, the method throws; otherwise it returns -1, except
        // in the plaintext-product case.
        auto fallback = measures.find(getTimeKey(op, 1, numSlots, device));
        if (fallback != measures.end()) {
          // A plaintext product at chain index 0 costs about what it costs at
          // chain index 1; nothing else may be estimated from another index.
          if (op == OP_MULTIPLY_PLAIN_RAW && i == 0) {
            result += n * fallback->second;
            continue;
          }
          // -1 ends the estimate at once, discarding whatever has already been summed.
          return -1;
        }
      }
      throw std::runtime_error("Error retrieving time for key " + key);
    }
  }
  return result;
}

int64_t RunStats::getTotalCpuTime(const MeasuresMap& measures,
                                  int chainIndexOffset) const
{
  int64_t total = 0;
  for (int op = 0; op < NUM_OPERATION_TYPES; ++op) {
    const int64_t time = getOperationTotalCpuTime(
        measures, static_cast<OperationType>(op), chainIndexOffset);
    // A single type without an estimate makes the total unknown. Each call takes the lock
    // separately.
    if (time == -1)
      return -1;
    total += time;
  }
  return total;
}

} // namespace vantelis
