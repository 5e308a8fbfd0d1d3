#ifndef VANTELIS_HEBASE_MOCKUP_DEBUGCONTEXT_H
#define VANTELIS_HEBASE_MOCKUP_DEBUGCONTEXT_H

#include <memory>
#include <string>
#include <vector>

#include "hebase/HeContext.h"

namespace vantelis {

/// Runs two contexts side by side and checks that they agree: every object
/// it hands out holds one object of each, every ciphertext operation runs on
/// both and their decryptions are compared. Typically the first context is
/// the one under test and the second a reference that computes on clear
/// values. Queries are answered by the first context; settings and key I/O
/// go to both. Owns neither context: both must outlive it and everything
/// made from it.
class DebugContext : public HeContext
{
  HeContext& h1;
  HeContext& h2;
  double diffThreshold;
  bool verbose;
  /// The two contexts of a debug context made by newForLoad, which owns
  /// them; empty for one made over contexts of the caller.
  std::shared_ptr<HeContext> ownedFirst;
  std::shared_ptr<HeContext> ownedSecond;

protected:
  void saveImpl(std::ostream& out,
                const PublicFunctions& publicFunctions) const override;
  void loadImpl(std::istream& in) override;
  /// Over new contexts of the two backends, kept with it.
  std::shared_ptr<HeContext> newForLoad() const override;
  /// Swaps the loaded state of the two contexts as well.
  void swapLoadedState(HeContext& other) noexcept override;
  /// The key of the first context, then that of the second; both become
  /// theirs only once both were read.
  std::function<void()> readSecretKey(std::istream& in, bool seedOnly) override;

public:
  /// A negative threshold turns the comparison off. Over two initialised
  /// contexts the debug context is initialised at once with h1's
  /// requirement.
  DebugContext(HeContext& h1, HeContext& h2, double diffThreshold,
               bool verbose);
  ~DebugContext() override;

  HeContext& getFirstContext() const { return h1; }
  HeContext& getSecondContext() const { return h2; }
  double getDiffThreshold() const { return diffThreshold; }
  void setDiffThreshold(double threshold) { diffThreshold = threshold; }
  bool isVerbose() const { return verbose; }

  /// Refuses a loaded pair with a half that holds nothing: a tile asks only
  /// the first half whether it is empty, and a second one never filled would
  /// load beside a full first and fail at first use. what names the object
  /// ("ciphertext"), emptyText what an empty half is ("was never
  /// encrypted").
  static void refuseEmptyHalf(bool firstEmpty, bool secondEmpty,
                              const std::string& what,
                              const std::string& emptyText);

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  void init(const HeConfigRequirement& requirement) override;
  bool isConfigRequirementFeasible(
      const HeConfigRequirement& requirement) const override;
  int getBestFeasibleFractionalPartPrecision(
      const HeConfigRequirement& requirement) const override;
  int getBestFeasibleMulDepth(
      const HeConfigRequirement& requirement) const override;

  std::shared_ptr<AbstractCiphertext> createAbstractCipher() const override;
  std::shared_ptr<AbstractPlaintext> createAbstractPlain() const override;
  std::shared_ptr<AbstractEncoder> getEncoder() const override;

  bool hasSecretKey() const override;
  int slotCount() const override;
  int getTopChainIndex() const override;
  int getSecurityLevel() const override;
  void printSignature(std::ostream& out) const override;
  std::shared_ptr<std::vector<uint64_t>> getModulusChain() const override;

  void saveSecretKey(std::ostream& out, bool seedOnly) override;

  void setDefaultDevice(DeviceType type, int deviceId,
                        bool hybridDeviceUtilization) override;
  double getDefaultScale() const override;
  void setDefaultScale(double scale) override;

  std::string getLibraryName() const override;
  std::string getSchemeName() const override;
  std::string getSignature() const override;

  std::vector<double> getMaxAllowedValues() const override;
  double getMaxAllowedValueByRange(int highChainIndex,
                                   int lowChainIndex) const override;
  double getMaxAllowedValue(int chainIndex) const override;
  double getMaxAllowedBsValue() const override;

  double getAccurateScale(int chainIndex) const override;
  int getMinChainIndexForBootstrapping() const override;
  int getChainIndexAfterBootstrapping() const override;
  BootstrapConfig
  getBootstrapChainIndexes(const HeConfigRequirement& requirement) const override;
  int getMinSupportedNumSlots() const override;
  int getMaxSupportedNumSlots() const override;
  bool
  publicFunctionsSupported(const PublicFunctions& publicFunctions) const override;
};

} // namespace vantelis

#endif
