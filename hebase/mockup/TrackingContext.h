#ifndef VANTELIS_HEBASE_MOCKUP_TRACKINGCONTEXT_H
#define VANTELIS_HEBASE_MOCKUP_TRACKINGCONTEXT_H

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "hebase/HeContext.h"
#include "hebase/HeTraits.h"
#include "hebase/RunStats.h"

namespace vantelis {

/// Common base of the simulation contexts that work without cryptography.
///
/// While counting is on, every operation of the ciphertexts and plaintexts
/// made over the context is counted by type, chain index and device. The
/// context also carries a map of estimated measures that travels with its
/// saved form, and can take on another backend's traits so that a
/// simulation presents the capabilities of the backend it stands in for.
/// It is never registered: only its subclasses are.
class TrackingContext : public HeContext
{
  bool trackingOn = false;
  std::shared_ptr<RunStats> runStats;
  std::map<std::string, int64_t> estimatedMeasures;

protected:
  TrackingContext();

  void saveImpl(std::ostream& out,
                const PublicFunctions& publicFunctions) const override;
  void loadImpl(std::istream& in) override;
  void swapLoadedState(HeContext& other) noexcept override;

  /// Refuses a requirement whose sizes a simulated context cannot hold. The
  /// same bounds serve creating and loading, so that every context that can
  /// be created can be loaded again and no loaded context is one that could
  /// not have been created. Creating refuses with the messages of an
  /// infeasible requirement, loading with the loader's runtime_error.
  void validateSizes(const HeConfigRequirement& req, bool loading) const;

  /// The most fractional bits of precision the context can represent, which
  /// validateSizes holds every requirement to.
  virtual int maxFractionalPartPrecision() const;

  /// A chain index of the bootstrap configuration, or fallback where the
  /// configuration leaves it at -1. On an uninitialised or unbootstrappable
  /// context it fails as the calling override would, naming the caller.
  int configuredBootstrapChainIndex(
      int BootstrapConfig::*index, int fallback,
      const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
      const char* function = __builtin_FUNCTION()) const;

public:
  ~TrackingContext() override;

  /// Starts counting over fresh statistics; earlier counts are dropped.
  void startOperationCountTrack();

  /// Stops counting; the statistics are kept.
  void stopOperationCountTrack();

  /// Counts again over the kept statistics.
  void resumeOperationCountTrack();

  void increaseOpCounter(RunStats::OperationType op, int chainIndex,
                         DeviceType device, int count) const;
  void increaseRotationCounter(int rotation, int chainIndex,
                               DeviceType device) const;
  void addChainIndex(int chainIndex) const;

  /// Prints the statistics and zeroes them; counting stays as it was.
  void printStatsAndClear(std::ostream& out) const;

  bool isTrackingOn() const { return trackingOn; }

  /// The statistics of the last start; null before counting ever started.
  std::shared_ptr<const RunStats> getRunStats() const { return runStats; }

  void setEstimatedMeasures(const std::map<std::string, int64_t>& measures);

  /// The measures in the integer form of the HeContext interface; a measure
  /// beyond its range is refused rather than cut.
  std::map<std::string, int> getEstimatedMeasures() const override;

  /// A simulation has exactly the slots and depth its requirement asks for,
  /// and no security.
  int slotCount() const override;
  int getTopChainIndex() const override;
  int getSecurityLevel() const override;

  /// Adds the slot count once the context is initialised.
  void printSignature(std::ostream& out) const override;

  /// Every device type counts as present: a simulation runs anywhere.
  int getNumDevicesOfType(DeviceType type) const override;

  /// Takes on all traits of another backend, except that a simulation
  /// never records a circuit and cannot report ciphertext sizes.
  virtual void imitateTraits(const HeTraits& traits);
};

} // namespace vantelis

#endif
