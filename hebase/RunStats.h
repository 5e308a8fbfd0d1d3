#ifndef VANTELIS_HEBASE_RUNSTATS_H
#define VANTELIS_HEBASE_RUNSTATS_H

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hebase/Device.h"
#include "hebase/RotateDependencyMapper.h"
#include "hebase/utils/Printable.h"

namespace vantelis {

/// Counts the HE operations of a computation by device type, operation type
/// and chain index, with the rotation offsets used and the range of chain
/// indices touched, and estimates their total time from a map of measured
/// costs. Safe to count from many threads at once.
class RunStats : private Printable
{
public:
  // Fixed underlying types: the counters refuse values outside the lists,
  // so such values must be representable to reach that check.
  enum OperationType : int
  {
    OP_ENCODE,
    OP_ENCRYPT,
    OP_DECODE_DOUBLE,
    OP_DECRYPT,
    OP_C_COPY,
    OP_ADD_RAW,
    OP_SUB_RAW,
    OP_ADD_PLAIN_RAW,
    OP_SUB_PLAIN_RAW,
    OP_NEGATE,
    OP_RELINEARIZE,
    OP_ROTATE,
    OP_MULTIPLY_RAW,
    OP_MULTIPLY_PLAIN_RAW,
    OP_SQUARE_RAW,
    OP_RESCALE_RAW,
    OP_BOOTSTRAP,
    OP_BOOTSTRAP_REAL,
    OP_CONJUGATE,
    OP_MULTIPLY_IMAGINARY_UNIT,
    OP_C_SAVE,
    OP_C_LOAD,
    OP_P_SAVE,
    OP_P_LOAD,
    OP_TO_DEVICE
  };
  static constexpr int NUM_OPERATION_TYPES = 25;

  enum ObjectType : int
  {
    OBJ_CONTEXT,
    OBJ_CONTEXT_BS,
    OBJ_CONTEXT_BS_DEFAULT_ROT,
    OBJ_ROTATION_KEY,
    OBJ_ROTATION_KEY_BS,
    OBJ_CTILE,
    OBJ_PTILE
  };
  static constexpr int NUM_OBJECT_TYPES = 7;

  static const int MAX_CHAIN_INDEX = 100;
  static const std::string operationTypeStrs[NUM_OPERATION_TYPES];
  static const std::string objectTypeStrs[NUM_OBJECT_TYPES];

  /// Measured costs by time or size key.
  using MeasuresMap = std::map<std::string, int64_t>;

  /// rotationSteps: the steps that have keys; every offset later counted
  /// must compose from them.
  RunStats(int numSlots, const std::vector<int>& rotationSteps);
  ~RunStats() override;

  void resetAll();
  void increaseOpCounter(OperationType op, int chainIndex, DeviceType device,
                         int count = 1);
  /// Counts the key rotations that compose the given offset.
  void increaseRotationCounter(int rotation, int chainIndex, DeviceType device);
  void addChainIndex(int chainIndex);

  int getMinChainIndex() const;
  int getMaxChainIndex() const;
  std::vector<int> getRotations() const;
  int getOperationCount(OperationType op, int chainIndex) const;
  int getOperationCount(OperationType op) const;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  static std::string getTimeKey(OperationType op, int chainIndex, int numSlots,
                                DeviceType device);
  static std::string getSizeKey(ObjectType type, int chainIndex, int numSlots);
  static int64_t getObjectSize(const MeasuresMap& measures, ObjectType type,
                               int chainIndex, int numSlots);
  static int64_t getOperationTime(const MeasuresMap& measures, OperationType op,
                                  int chainIndex, int numSlots, DeviceType device);

  /// Estimated time of every counted operation of one type, each measured at
  /// its chain index minus chainIndexOffset; -1 when no estimate can be made.
  int64_t getOperationTotalCpuTime(const MeasuresMap& measures, OperationType op,
                                   int chainIndexOffset) const;
  /// The estimate summed over all operation types; -1 if any type yields -1.
  int64_t getTotalCpuTime(const MeasuresMap& measures, int chainIndexOffset) const;

private:
  using Counters = std::vector<std::vector<std::vector<int>>>;

  int& counter(DeviceType device, OperationType op, int chainIndex);
  int counter(DeviceType device, OperationType op, int chainIndex) const;

  RotateDependencyMapper rotateDependencyMapper;
  int numSlots;
  Counters counters;
  mutable std::mutex mutex;
  std::set<int> rotations;
  int minChainIndex = -1;
  int maxChainIndex = -1;
};

} // namespace vantelis

#endif
