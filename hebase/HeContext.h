#ifndef VANTELIS_HEBASE_HECONTEXT_H
#define VANTELIS_HEBASE_HECONTEXT_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hebase/BitwiseEvaluator.h"
#include "hebase/Device.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/HeTraits.h"
#include "hebase/PublicFunctions.h"
#include "hebase/RotateDependencyMapper.h"
#include "hebase/utils/Printable.h"
#include "hebase/utils/Saveable.h"

namespace vantelis {

// Library and scheme names. A backend's registry key, and the backend code of
// its context streams, is its library name, "_" and its scheme name.
const std::string SEAL_LIBRARY_NAME = "SEAL";
const std::string HEAAN_LIBRARY_NAME = "HEaaN";
const std::string ORVALE_LIBRARY_NAME = "ORVALE";
const std::string OPENFHE_LIBRARY_NAME = "OpenFHE";
const std::string LATTIGO_LIBRARY_NAME = "Lattigo";
const std::string MOCKUP_LIBRARY_NAME = "Mockup";
const std::string EMPTY_LIBRARY_NAME = "Empty";
const std::string CIRCUIT_LIBRARY_NAME = "Circuit";
const std::string CKKS_SCHEME_NAME = "CKKS";
const std::string TFHE_SCHEME_NAME = "TFHE";
const std::string BGV_SCHEME_NAME = "BGV";
const std::string MOCKUP_SCHEME_NAME = "Mockup";
const std::string EMPTY_SCHEME_NAME = "Empty";
const std::string CIRCUIT_SCHEME_NAME = "Circuit";

class AbstractCiphertext;
class AbstractPlaintext;
class AbstractMessage;
class AbstractEncoder;
class AbstractFunctionEvaluator;
class AbstractBootstrapEvaluator;
class BootstrapEvaluator;
class MultiPartyUtils;
class SaveableHeader;

/// The abstract root of every HE backend: a configured library and scheme
/// with its keys, default device and scale, capabilities and the requirement
/// it was initialised with.
///
/// Nothing made from a context owns it: ciphertexts, plaintexts, encoders and
/// evaluators hold references, so a context must outlive all of them.
class HeContext : public Printable
{
public:
  /// Gives the secret-key stream its saved-object header.
  class KeySaver : public Saveable
  {
  public:
    explicit KeySaver(HeContext& he);
    ~KeySaver() override;

    int32_t getContextId() const override;

  protected:
    void saveImpl(std::ostream& out) const override;
    void loadImpl(std::istream& in) override;
    std::string getClassNameImpl() const override;

  private:
    HeContext& he;
  };

  /// Class name in the saved-object header of every context stream.
  static const std::string CONTEXT_CLASS_NAME;

  /// Longest backend code a context stream may announce.
  static constexpr long BACKEND_CODE_MAX_LENGTH = 10240;

  ~HeContext() override;

  HeContext(const HeContext&) = delete;
  HeContext& operator=(const HeContext&) = delete;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  virtual void init(const HeConfigRequirement& requirement);

  /// The bounds of every requirement field on this backend, in one place:
  /// init refuses a requirement that breaks them before anything changes,
  /// and every loader refuses a loaded requirement by the same call. A
  /// backend overrides it to add its own bounds and calls this one.
  virtual void validateRequirement(const HeConfigRequirement& requirement) const;

  /// Refuses a device type this system does not know, a negative device id
  /// and hybrid use of devices with a default device other than the CPU.
  static void validateDevice(DeviceType type, int deviceId, bool hybrid);

  virtual HeConfigRequirement
  getConfigRequirementForGenericPacking(bool light = false) const;

  virtual bool
  isConfigRequirementFeasible(const HeConfigRequirement& requirement) const = 0;

  virtual HeConfigRequirement
  getActualConfigRequirement(const HeConfigRequirement& requirement) const;

  virtual int getBestFeasibleFractionalPartPrecision(
      const HeConfigRequirement& requirement) const;

  virtual int
  getBestFeasibleMulDepth(const HeConfigRequirement& requirement) const;

  /// The smallest power-of-two slot count from 4 to 65536 for which the
  /// requirement is feasible, or -1.
  virtual int
  getMinFeasibleNumSlots(const HeConfigRequirement& requirement) const;

  virtual std::shared_ptr<AbstractCiphertext> createAbstractCipher() const = 0;

  virtual std::shared_ptr<AbstractPlaintext> createAbstractPlain() const = 0;

  virtual std::shared_ptr<AbstractMessage> createAbstractMessage() const;

  /// A new backend encoder on every call.
  virtual std::shared_ptr<AbstractEncoder> getEncoder() const = 0;

  virtual std::shared_ptr<AbstractFunctionEvaluator> getFunctionEvaluator();

  virtual BitwiseEvaluator getBitwiseEvaluator() const;

  virtual std::shared_ptr<MultiPartyUtils> getMultiPartyUtils();

  virtual std::shared_ptr<MultiPartyUtils> getMultiPartyUtils() const;

  virtual std::shared_ptr<AbstractBootstrapEvaluator>
  createAbstractBootstrapEvaluator(const BootstrapConfig& config) const;

  virtual bool hasSecretKey() const = 0;

  virtual int slotCount() const = 0;

  virtual int getTopChainIndex() const = 0;

  virtual int getSecurityLevel() const = 0;

  /// The version line, then one line naming the backend and the context id.
  virtual void printSignature(std::ostream& out) const;

  virtual std::shared_ptr<std::vector<uint64_t>> getModulusChain() const;

  virtual void
  setModulusChain(const std::shared_ptr<std::vector<uint64_t>>& modulusChain);

  /// Writes the common part of the secret-key stream; a backend calls this
  /// first and then writes its key (or only its seed).
  virtual void saveSecretKey(std::ostream& out, bool seedOnly = false);

  /// Loads a secret-key stream into this context, all or nothing: the key is
  /// read and checked aside (readSecretKey) and becomes this context's only
  /// once the whole of it was read, so that a refused stream leaves the
  /// context as it was and a good one retried afterwards loads.
  void loadSecretKey(std::istream& in, bool seedOnly = false);
  /// The same for a stream that holds the key alone, as a buffer or a file
  /// does: bytes left over after the key are refused (source names it).
  void loadWholeSecretKey(std::istream& in, bool seedOnly,
                          const std::string& source);

  virtual int getNumDevicesOfType(DeviceType type) const;

  virtual void setDefaultDevice(DeviceType type,
                                int deviceId = 0,
                                bool hybridDeviceUtilization = false);

  virtual double getDefaultScale() const;

  virtual void setDefaultScale(double scale);

  virtual std::string getLibraryName() const = 0;

  virtual std::string getSchemeName() const = 0;

  virtual std::string getSignature() const;

  virtual std::map<std::string, int> getEstimatedMeasures() const;

  /// One value per chain index.
  virtual std::vector<double> getMaxAllowedValues() const;

  virtual double getMaxAllowedValueByRange(int highChainIndex,
                                           int lowChainIndex) const;

  virtual double getMaxAllowedValue(int chainIndex) const;

  virtual double getMaxAllowedBsValue() const;

  /// A fresh, uninitialised context of the same backend. Every backend that
  /// registers a prototype overrides it.
  virtual std::shared_ptr<HeContext> clone() const;

  virtual double getAccurateScale(int chainIndex) const;

  virtual int getMinChainIndexForBootstrapping() const;

  virtual int getChainIndexAfterBootstrapping() const;

  virtual BootstrapConfig
  getBootstrapChainIndexes(const HeConfigRequirement& requirement) const;

  virtual int getMinSupportedNumSlots() const;

  virtual int getMaxSupportedNumSlots() const;

  virtual bool isRotationExist(int rotation) const;

  virtual bool
  publicFunctionsSupported(const PublicFunctions& publicFunctions) const = 0;

  virtual void assertSavePublicFunctionsSupported(
      const PublicFunctions& publicFunctions) const;

  virtual void genRotKeysFromHierarchicalKeys();

  virtual void cudaDeviceSynchronize() const;

  virtual void setCudaDeviceId(std::optional<int> deviceId);

  virtual void setAlwaysSyncMovingToGpu(bool alwaysSync);

  virtual bool getAlwaysSyncMovingToGpu() const;

  virtual std::vector<int> getRotationStepsForBootstraping();

  // Simple accessors.
  Device getDefaultDevice() const { return defaultDevice; }
  bool getHybridDeviceUtilization() const { return hybridDeviceUtilization; }
  int getContextId() const { return contextId; }
  /// The multi-party initialisation protocol replaces the id with the one
  /// all participants agree on.
  void setContextId(int32_t id) { contextId = id; }
  const HeTraits& getTraits() const { return traits; }
  const HeConfigRequirement& getHeConfigRequirement() const
  {
    return requirement;
  }
  const PublicFunctions& getPublicFunctions() const
  {
    return requirement.publicFunctions;
  }
  bool isInitialized() const { return initialized; }
  bool getBootstrappable() const { return requirement.bootstrappable; }
  bool isMultiParty() const { return requirement.multiPartyConfig.has_value(); }
  bool getAutomaticBootstrapping() const
  {
    return requirement.automaticBootstrapping;
  }
  void setAutomaticBootstrapping(bool automaticBootstrapping);

  void validateInit() const;
  void validateNotInit() const;

  /// Throws std::invalid_argument when chainIndex lies outside
  /// [0, getTopChainIndex()] or, with a non-negative currentChainIndex,
  /// above it.
  void validateChainIndex(int chainIndex, int currentChainIndex = -1) const;

  void raiseAbortFlag() const;
  bool wasAbortFlagRaised() const;

  /// getLibraryName(), "_" and getSchemeName(): the registry key and the
  /// backend code written into context streams.
  std::string getContextFileHeaderCode() const;

  // Initialisation helpers shared by every backend.
  void initForGenericPacking(bool light = false);

  /// Sets up bootstrapping; a bootstrappable backend calls it last in init.
  void initBootstrap();

  void initBootstrapEvaluator();

  const BootstrapConfig& getBootstrapConfig() const;

  const BootstrapEvaluator& getBootstrapEvaluator() const;

  /// An empty list takes the rotation steps of the public functions.
  void initRotateDependencyMapper(const std::vector<int>& steps);

  bool composeRotate(int rotation, std::vector<int>& steps) const;

  bool canComposeRotate(int rotation) const;

  // Context streams.
  std::streamoff save(std::ostream& out,
                      const PublicFunctions& publicFunctions) const;
  std::streamoff save(std::ostream& out) const;
  std::streamoff saveToFile(const std::string& fileName,
                            const PublicFunctions& publicFunctions) const;
  std::streamoff saveToFile(const std::string& fileName) const;

  /// Loads a context stream into this uninitialised context, all or
  /// nothing: what a load sets is first exchanged with a new context of the
  /// same backend (newForLoad, swapLoadedState), and exchanged back when the
  /// load is refused, so that the context is then as it was and a good
  /// stream retried afterwards loads. An initialised context refuses before
  /// anything of it changes.
  std::streamoff load(std::istream& in);
  /// The same for a stream that holds the context alone, as a buffer or a
  /// file does: bytes left over after it are refused (source names it).
  std::streamoff loadWhole(std::istream& in, const std::string& source);
  std::streamoff loadFromFile(const std::string& fileName);

  void saveHeader(std::ostream& out) const;
  static void verifyHeader(const SaveableHeader& header);

  void saveSecretKeyToFile(const std::string& fileName, bool seedOnly = false);
  void loadSecretKeyFromFile(const std::string& fileName,
                             bool seedOnly = false);

  // Registry of backend prototypes.
  static std::map<std::string, std::shared_ptr<const HeContext>>&
  getRegisteredHeContextMap();

  /// Takes ownership of the prototype.
  static bool internalRegisterContext(const HeContext* prototype);

  static bool isRegisteredHeContext(const std::string& name);

  /// A fresh, uninitialised context of the registered kind.
  static std::shared_ptr<HeContext>
  getRegisteredHeContext(const std::string& name);

  static std::shared_ptr<HeContext>
  create(const std::string& name, const HeConfigRequirement& requirement);

  static std::shared_ptr<HeContext>
  create(const std::vector<std::string>& prioritizedNames);

protected:
  HeContext();

  /// A new, uninitialised context of this backend, to hold what this one
  /// had while a load replaces it. clone() unless a backend needs more.
  virtual std::shared_ptr<HeContext> newForLoad() const;

  /// Exchanges with other, a context of the same backend, everything a load
  /// sets. A backend that loads state of its own swaps it too, after calling
  /// this. Swaps values and pointers only, reading nothing.
  virtual void swapLoadedState(HeContext& other) noexcept;

  /// Reads the key of a secret-key stream and checks it without changing
  /// this context, and returns the step that makes it this context's key,
  /// which cannot fail. A backend calls this first (the common part of the
  /// stream) and then reads its key.
  virtual std::function<void()> readSecretKey(std::istream& in, bool seedOnly);

  /// The three steps above on another context, for a backend built over
  /// other contexts.
  static std::shared_ptr<HeContext> newForLoadOf(const HeContext& he);
  static void swapLoadedStateOf(HeContext& he, HeContext& other) noexcept;
  static std::function<void()> readSecretKeyOf(HeContext& he, std::istream& in,
                                               bool seedOnly);

  /// Writes the context part of a context stream; a backend calls this first
  /// and then writes its own part.
  virtual void saveImpl(std::ostream& out,
                        const PublicFunctions& publicFunctions) const;

  /// Reads the context part back; a backend calls this first and then reads
  /// its own part.
  virtual void loadImpl(std::istream& in);

  /// Runs initBootstrap as the last step of a backend's init; when it
  /// refuses, the context goes back to uninitialised so init may be retried.
  void initBootstrapOrUndoInit();

  /// The two halves of HeContext::loadImpl, for a backend that must check
  /// the loaded requirement against its own part before anything is built
  /// from it. loadCommonPart reads the common part and refuses a requirement
  /// that no context of this kind can honour; completeLoad builds what the
  /// requirement defines and marks the context initialised.
  void loadCommonPart(std::istream& in);
  void completeLoad();

  Device defaultDevice{DEVICE_CPU, 0};
  bool hybridDeviceUtilization = false;
  double defaultScale = 1.0;
  int32_t contextId = 0;
  std::shared_ptr<BootstrapEvaluator> bootstrapEvaluator;
  HeConfigRequirement requirement;
  RotateDependencyMapper rotateDependencyMapper;
  mutable std::atomic<bool> abortFlag{false};
  HeTraits traits;
  bool initialized = false;

private:
  /// Keeps the first of each repeated custom rotation step.
  void removeRepeatedRotationSteps();

  /// The one in-place load of a context stream behind load, loadWhole and
  /// loadFromFile; wholeSource, when not empty, names the buffer or file
  /// that must end with the context.
  std::streamoff loadReplacing(std::istream& in, const std::string& wholeSource);

  /// The one in-place load of a secret-key stream.
  void loadSecretKeyReplacing(std::istream& in, bool seedOnly,
                              const std::string& wholeSource);

  /// Refuses loaded bootstrapping flags that this context cannot honour.
  void validateLoadedBootstrapping() const;
};

} // namespace vantelis

#endif
