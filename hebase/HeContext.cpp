/*
 * Base class for homomorphic-encryption contexts, holding the state every backend shares: the
 * requirement, default device and scale, context id, bootstrap evaluator and rotation mapper.
 * Backends register a prototype under the code made of library name, underscore and scheme name;
 * create clones that prototype and runs init. init validates the requirement, fills in its
 * bootstrap chain indexes, removes repeated rotation steps, sets the device and assigns an id. A
 * context stream holds a header, then the backend code, scale, device and requirement. Loading
 * moves the current state aside into a clone and puts it back on any failure. Backend hooks that
 * the base cannot answer throw runtime_error.
 */
#include "hebase/HeContext.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <unordered_set>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "hebase/BootstrapEvaluator.h"
#include "hebase/FileUtils.h"
#include "hebase/impl/AbstractFunctionEvaluator.h"
#include "hebase/impl/VectorMessage.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/DecimalText.h"
#include "hebase/utils/PrintUtils.h"
#include "hebase/utils/SaveableHeader.h"
#include "hebase/utils/VantelisVersion.h"
#include "hebase/utils/ScaleCheck.h"
#include "math/MathUtils.h"
#include "math/bootstrap/impl/AbstractBootstrapEvaluator.h"

namespace vantelis {

namespace {

// The class name in the header of a secret-key stream, which KeySaver reports.
const std::string SECRET_KEY_CLASS_NAME = "SECRETKEY";

// Independent contexts must get independent ids: a clock in whole seconds
// would give two contexts made in the same second the same id.
int32_t drawContextId()
{
  // One draw from the system source seeds the generator; the range from 0 to INT32_MAX keeps ids
  // non-negative.
  std::random_device device("default");
  std::mt19937 generator(device());
  std::uniform_int_distribution<int32_t> distribution(0, INT32_MAX);
  return distribution(generator);
}

// Marked noreturn so the non-void defaults below may end without a return statement.
[[noreturn]] void notImplemented(const std::string& message)
{
  throw std::runtime_error(message);
}

} // namespace

// The class name written into, and required from, every context stream header.
const std::string HeContext::CONTEXT_CLASS_NAME = "HeContext";

// ---------------------------------------------------------------- KeySaver

HeContext::KeySaver::KeySaver(HeContext& he) : he(he) {}

HeContext::KeySaver::~KeySaver() = default;

// The secret-key header carries the id of the context it was saved from.
int HeContext::KeySaver::getContextId() const { return he.getContextId(); }

// KeySaver writes and reads nothing of its own here.
void HeContext::KeySaver::saveImpl(std::ostream&) const {}

void HeContext::KeySaver::loadImpl(std::istream&) {}

std::string HeContext::KeySaver::getClassNameImpl() const
{
  return SECRET_KEY_CLASS_NAME;
}

// ---------------------------------------------------------------- lifetime

HeContext::HeContext() = default;

HeContext::~HeContext() = default;

// ---------------------------------------------------------------- printing

void HeContext::debugPrint(const std::string& title,
                           Verbosity verbosity,
                           std::ostream& out) const
{
  // VERBOSITY_NONE prints nothing at all.
  if (verbosity == VERBOSITY_NONE)
    return;
  if (!title.empty())
    out << title << std::endl;
  printSignature(out);
  requirement.debugPrint("config requirements", verbosity, out);
  out << "Default device: " << defaultDevice.toString() << std::endl;
  if (getBootstrappable()) {
    out << "Min chain index for bootstrapping: "
        << getMinChainIndexForBootstrapping() << std::endl;
    out << "Chain index after bootstrapping: "
        << getChainIndexAfterBootstrapping() << std::endl;
  }
  // The modulus chain is listed only at detailed verbosity and only when the backend reports
  // support, since the base getModulusChain throws.
  if (verbosity >= VERBOSITY_DETAILED &&
      traits.supportsModulusChainReporting()) {
    std::shared_ptr<std::vector<uint64_t>> chain = getModulusChain();
    std::vector<std::string> entries;
    for (uint64_t prime : *chain) {
      TextStream entry;
      // Each prime is printed with the bit position returned by MathUtils::getMsbPosition.
      entry << prime << " (" << MathUtils::getMsbPosition(prime) << " bits)";
      entries.push_back(entry.str());
    }
    out << "Modulus chain" << ":" << std::endl;
    PrintUtils::printContainerAll(out, entries, true, "\n");
    out << std::endl;
  }
}

void HeContext::printSignature(std::ostream& out) const
{
  out << currentVersion << std::endl;
  out << getLibraryName();
  // The scheme name is added only when it differs from the library name, so a backend whose two
  // names match prints once.
  if (getSchemeName() != getLibraryName())
    out << " " << getSchemeName();
  out << " context. Context id=" << contextId;
  // The initialisation check comes first, so an uninitialised context never asks about a secret
  // key.
  if (!initialized)
    out << " (not initialized)";
  else if (hasSecretKey())
    out << " (WITH SECRET KEY)";
  else
    out << " (NO SECRET KEY)";
  out << std::endl;
}

// ---------------------------------------------------------- initialisation

void HeContext::init(const HeConfigRequirement& req)
{
  // The steps run in this order: refuse a second init, judge the caller's requirement, complete
  // it, then set the device and id. The flag is set last, so any throw leaves the context
  // uninitialised.
  validateNotInit();
  validateRequirement(req);
  // Completes the requirement with the backend's bootstrap chain indexes when it is bootstrappable
  // and carries none.
  requirement = getActualConfigRequirement(req);
  removeRepeatedRotationSteps();
  setDefaultDevice(req.defaultDevice.first, req.defaultDevice.second,
                   req.hybridDeviceUtilization);
  // Public functions are checked again after repeats were removed, since this check works on the
  // stored copy, not on req.
  requirement.publicFunctions.validate();
  if (!publicFunctionsSupported(requirement.publicFunctions))
    throw std::invalid_argument(
        "the given PublicFunctions object is not supported by this HeContext");
  // Custom rotations get the mapper here; an empty list means the requirement's own steps.
  if (requirement.publicFunctions.getRotate() == CUSTOM_ROTATIONS)
    initRotateDependencyMapper({});
  // Every party XORs the same key-owner ids, so each one derives the same id: owners 3 and 5 give
  // 6.
  if (isMultiParty()) {
    int32_t id = 0;
    for (int owner : requirement.multiPartyConfig->keyOwnersIds)
      id ^= owner;
    contextId = id;
  } else {
    contextId = drawContextId();
  }
  initialized = true;
}

// Keeps the first occurrence of each step in its original order, so [1, 2, 1, 4] becomes [1, 2,
// 4]. The list is written back only if something was removed.
void HeContext::removeRepeatedRotationSteps()
{
  // A repeated step asks for no other key, yet every table built from the
  // list (the composition search, the run statistics) would pay for it.
  const std::vector<int> steps = requirement.publicFunctions.getRotationSteps();
  std::vector<int> distinct;
  std::unordered_set<int> seen;
  for (int step : steps)
    if (seen.insert(step).second)
      distinct.push_back(step);
  if (distinct.size() != steps.size())
    requirement.publicFunctions.setRotationSteps(distinct);
}

// Accepts only CPU and GPU types with a non-negative id. Hybrid use is refused unless the default
// device is the CPU.
void HeContext::validateDevice(DeviceType type, int deviceId, bool hybrid)
{
  if (type != DEVICE_CPU && type != DEVICE_GPU)
    throw std::invalid_argument("Unknown device type " +
                                std::to_string(static_cast<int>(type)));
  if (deviceId < 0)
    throw std::invalid_argument("Device id must not be negative. Received: " +
                                std::to_string(deviceId));
  if (type != DEVICE_CPU && hybrid)
    throw std::runtime_error(
        "Hybrid utilization of different device types is applicable only for "
        "DEVICE_CPU as the default device type");
}

void HeContext::validateRequirement(const HeConfigRequirement& req) const
{
  // The requirement's own rules are the ones its loads run too; whether
  // bootstrapping may be asked for at all is settled by initBootstrap at init
  // and by validateLoadedBootstrapping at load, each by its own rule.
  validateDevice(req.defaultDevice.first, req.defaultDevice.second,
                 req.hybridDeviceUtilization);
  // The requirement's own checks run after the device checks, so a bad device is reported first.
  req.validate();
  if (!publicFunctionsSupported(req.publicFunctions))
    throw std::invalid_argument(
        "the given PublicFunctions object is not supported by this HeContext");
}

// Returns a copy of req; only a bootstrappable requirement with no bootstrap record is changed,
// and the base getBootstrapChainIndexes throws.
HeConfigRequirement
HeContext::getActualConfigRequirement(const HeConfigRequirement& req) const
{
  HeConfigRequirement actual = req;
  if (actual.bootstrappable && !actual.bootstrapConfig.has_value())
    actual.bootstrapConfig = getBootstrapChainIndexes(req);
  return actual;
}

// Returns the smallest power of two from 4 to 65536 that the backend finds feasible, or -1 if none
// of these 15 sizes is.
int HeContext::getMinFeasibleNumSlots(const HeConfigRequirement& req) const
{
  if (req.fractionalPartPrecision == -1 || req.integerPartPrecision == -1 ||
      req.multiplicationDepth == -1)
    throw std::invalid_argument(
        "getMinFeasibleNumSlots() expects all of the requirement's parameters "
        "aside from \"numSlots\" to be set.");
  HeConfigRequirement candidate = req;
  // Only the slot count changes between candidates; the precision and depth stay fixed.
  for (int slots = 4; slots <= 65536; slots *= 2) {
    candidate.numSlots = slots;
    if (isConfigRequirementFeasible(candidate))
      return slots;
  }
  return -1;
}

// Fixes security at 128 with 40 fractional and 10 integer bits. The light form fixes depth 10 and
// takes the fewest slots that work. The full form takes the most slots, enables bootstrapping
// where the backend supports it, and then asks for the deepest depth.
HeConfigRequirement
HeContext::getConfigRequirementForGenericPacking(bool light) const
{
  HeConfigRequirement req;
  req.securityLevel = 128;
  req.fractionalPartPrecision = 40;
  req.integerPartPrecision = 10;
  if (light) {
    req.multiplicationDepth = 10;
    req.numSlots = getMinFeasibleNumSlots(req);
  } else {
    req.numSlots = getMaxSupportedNumSlots();
    if (traits.supportsCKKSBootstrapping()) {
      req.bootstrappable = true;
      req.automaticBootstrapping = true;
    }
    // The depth is chosen after the bootstrapping flags are set, since they enter the requirement
    // it judges.
    req.multiplicationDepth = getBestFeasibleMulDepth(req);
  }
  // The chosen requirement is checked once more, and no feasible context is reported as a
  // runtime_error.
  if (!isConfigRequirementFeasible(req))
    throw std::runtime_error(
        "Internal error: no feasible HE context for generic packing for " +
        getContextFileHeaderCode());
  return req;
}

void HeContext::initForGenericPacking(bool light)
{
  init(getConfigRequirementForGenericPacking(light));
}

// The evaluator is built first, because the chain indexes written next come from the backend after
// it exists.
void HeContext::initBootstrap()
{
  if (!getBootstrappable()) {
    // A requirement that is not bootstrappable must not ask for automatic bootstrapping.
    always_assert(!getAutomaticBootstrapping());
    return;
  }
  always_assert(traits.supportsCKKSBootstrapping());
  // A bootstrappable requirement that reached here without a record gets a default one to fill.
  if (!requirement.bootstrapConfig.has_value())
    requirement.bootstrapConfig = BootstrapConfig();
  initBootstrapEvaluator();
  requirement.bootstrapConfig->min_chain_index_for_bootstrapping =
      getMinChainIndexForBootstrapping();
  requirement.bootstrapConfig->target_chain_index =
      getChainIndexAfterBootstrapping();
  // The context's own choices too: what it saves, its loaders accept.
  requirement.bootstrapConfig->validateOnChain(requirement.multiplicationDepth);
}

// On any failure the evaluator is dropped and the context marked uninitialised before the
// exception goes on, so init may be run again.
void HeContext::initBootstrapOrUndoInit()
{
  try {
    initBootstrap();
  } catch (...) {
    bootstrapEvaluator.reset();
    initialized = false;
    throw;
  }
}

void HeContext::initBootstrapEvaluator()
{
  if (getBootstrappable())
    bootstrapEvaluator =
        std::make_shared<BootstrapEvaluator>(*this, getBootstrapConfig());
}

// A context that is not bootstrappable reports a runtime_error. One that is bootstrappable without
// a record fails an assertion instead.
const BootstrapConfig& HeContext::getBootstrapConfig() const
{
  if (!getBootstrappable())
    throw std::runtime_error("This HE context does not support bootstrap");
  always_assert(getHeConfigRequirement().bootstrapConfig.has_value());
  return *requirement.bootstrapConfig;
}

const BootstrapEvaluator& HeContext::getBootstrapEvaluator() const
{
  if (!getBootstrappable())
    throw std::runtime_error("This HE context does not support bootstrap");
  // The assertion is met only after initBootstrapEvaluator has run.
  always_assert(bootstrapEvaluator != nullptr);
  return *bootstrapEvaluator;
}

// An empty list stands for the requirement's own rotation steps; the mapper is built over the
// current slot count.
void HeContext::initRotateDependencyMapper(const std::vector<int>& steps)
{
  const std::vector<int> used =
      steps.empty() ? requirement.publicFunctions.getRotationSteps() : steps;
  rotateDependencyMapper.init(requirement.numSlots, used);
}

bool HeContext::composeRotate(int rotation, std::vector<int>& steps) const
{
  return rotateDependencyMapper.composeRotate(rotation, steps);
}

bool HeContext::canComposeRotate(int rotation) const
{
  return rotateDependencyMapper.canComposeRotate(rotation);
}

// The functions must be supported by this backend and contained in those the context was
// initialised with.
void HeContext::assertSavePublicFunctionsSupported(
    const PublicFunctions& publicFunctions) const
{
  if (!publicFunctionsSupported(publicFunctions))
    throw std::invalid_argument(
        "the given PublicFunctions object is not supported by this HeContext");
  if (!publicFunctions.subsetOf(requirement.publicFunctions))
    throw std::invalid_argument(
        "The PublicFunctions to be saved must be a subset of the "
        "PublicFunctions used to initialized this HeContext");
}

// ------------------------------------------------------------ simple state

void HeContext::setAutomaticBootstrapping(bool automaticBootstrapping)
{
  // Turning automatic bootstrapping off is always allowed; turning it on needs a bootstrappable
  // context.
  if (automaticBootstrapping && !getBootstrappable())
    throw std::runtime_error(
        "This HeContext does not support bootstrapping.");
  requirement.automaticBootstrapping = automaticBootstrapping;
}

void HeContext::validateInit() const
{
  if (!initialized)
    throw std::runtime_error("HE context has not been initialized yet");
}

void HeContext::validateNotInit() const
{
  if (initialized)
    throw std::runtime_error("HE context has already been initialized");
}

// The index must lie in [0, top]. A non-negative current index also caps it: with top 10 and
// current 5, an index of 7 throws, while a current index of -1 skips that test.
void HeContext::validateChainIndex(int chainIndex, int currentChainIndex) const
{
  const int top = getTopChainIndex();
  if (chainIndex < 0 || chainIndex > top) {
    TextStream msg;
    msg << "Given chain index is out of range. Given chain index: "
        << chainIndex << ", allowed range: [0, " << top << "]";
    throw std::invalid_argument(msg.str());
  }
  if (currentChainIndex >= 0 && chainIndex > currentChainIndex) {
    TextStream msg;
    msg << "Given chain index is larger than the current chain index. Given "
           "chain index: "
        << chainIndex << ", current chain index: " << currentChainIndex;
    throw std::invalid_argument(msg.str());
  }
}

// These use the atomic flag, so any thread may raise or read it through a const context.
void HeContext::raiseAbortFlag() const { abortFlag.exchange(true); }

bool HeContext::wasAbortFlagRaised() const { return abortFlag.load(); }

// Library name, underscore, scheme name: this is both the registry key and the code a context
// stream must carry.
std::string HeContext::getContextFileHeaderCode() const
{
  return getLibraryName() + "_" + getSchemeName();
}

void HeContext::setDefaultDevice(DeviceType type,
                                 int deviceId,
                                 bool hybrid)
{
  // An unknown device is refused before it is stored; a hybrid use the
  // device cannot have is refused after, leaving the device set.
  validateDevice(type, deviceId, false);
  defaultDevice = Device(type, deviceId);
  validateDevice(type, deviceId, hybrid);
  hybridDeviceUtilization = hybrid;
}

// The base reports exactly one CPU and no devices of any other type.
int HeContext::getNumDevicesOfType(DeviceType type) const
{
  return type == DEVICE_CPU ? 1 : 0;
}

double HeContext::getDefaultScale() const { return defaultScale; }

void HeContext::setDefaultScale(double scale)
{
  // A scale that checkScale refuses leaves the stored default unchanged.
  checkScale(scale);
  defaultScale = scale;
}

std::string HeContext::getSignature() const { return getSchemeName(); }

// Returns the largest allowed value over chain indexes low to high inclusive; for values [5, 9, 3]
// with low 0 and high 2 it gives 9. An index outside the vector throws out_of_range from at().
double HeContext::getMaxAllowedValueByRange(int highChainIndex,
                                            int lowChainIndex) const
{
  if (lowChainIndex > highChainIndex)
    throw std::runtime_error(
        "When getting max allowed values by range, the lower chain index must "
        "not be higher than the higher chain index");
  const std::vector<double> values = getMaxAllowedValues();
  double best = values.at(lowChainIndex);
  for (int i = lowChainIndex + 1; i <= highChainIndex; ++i)
    best = std::max(best, values.at(i));
  return best;
}

double HeContext::getMaxAllowedValue(int chainIndex) const
{
  return getMaxAllowedValues().at(chainIndex);
}

// ---------------------------------------------------- factory defaults

std::shared_ptr<AbstractMessage> HeContext::createAbstractMessage() const
{
  // By default messages are VectorMessage and function evaluators the abstract kind, each made new
  // per call.
  return std::make_shared<VectorMessage>(*this);
}

std::shared_ptr<AbstractFunctionEvaluator> HeContext::getFunctionEvaluator()
{
  return std::make_shared<AbstractFunctionEvaluator>(*this);
}

// --------------------------------------------- defaults that refuse

int HeContext::getBestFeasibleFractionalPartPrecision(
    const HeConfigRequirement&) const
{
  // This and the following defaults always throw runtime_error through notImplemented; a backend
  // that can answer overrides them.
  notImplemented("getBestFeasibleFractionalPartPrecision is not implemented");
}

int HeContext::getBestFeasibleMulDepth(const HeConfigRequirement&) const
{
  notImplemented("getBestFeasibleMulDepth is not implemented");
}

BitwiseEvaluator HeContext::getBitwiseEvaluator() const
{
  notImplemented("This HeContext cannot provide BitwiseEvaluator");
}

std::shared_ptr<MultiPartyUtils> HeContext::getMultiPartyUtils()
{
  notImplemented("This HeContext cannot provide MultiPartyUtils");
}

std::shared_ptr<MultiPartyUtils> HeContext::getMultiPartyUtils() const
{
  notImplemented("This HeContext cannot provide MultiPartyUtils");
}

std::shared_ptr<AbstractBootstrapEvaluator>
HeContext::createAbstractBootstrapEvaluator(const BootstrapConfig&) const
{
  notImplemented("This HE context does not support bootstrap");
}

std::shared_ptr<std::vector<uint64_t>> HeContext::getModulusChain() const
{
  notImplemented("getModulusChain() not implemented");
}

void HeContext::setModulusChain(const std::shared_ptr<std::vector<uint64_t>>&)
{
  notImplemented("setModulusChain() not implemented");
}

std::map<std::string, int> HeContext::getEstimatedMeasures() const
{
  notImplemented("HeContext::getEstimatedMeasures is not implemented");
}

std::vector<double> HeContext::getMaxAllowedValues() const
{
  notImplemented("HeContext::getMaxAllowedValues not implemented");
}

double HeContext::getMaxAllowedBsValue() const
{
  notImplemented("HeContext::getMaxAllowedBsValue not implemented");
}

std::shared_ptr<HeContext> HeContext::clone() const
{
  notImplemented("clone not implemented for this context");
}

double HeContext::getAccurateScale(int) const
{
  notImplemented("getAccurateScale not implemented for this context");
}

int HeContext::getMinChainIndexForBootstrapping() const
{
  notImplemented("getMinChainIndexForBootstrapping is not implemented");
}

int HeContext::getChainIndexAfterBootstrapping() const
{
  notImplemented("getChainIndexAfterBootstrapping is not implemented");
}

BootstrapConfig
HeContext::getBootstrapChainIndexes(const HeConfigRequirement&) const
{
  notImplemented(
      "getBootstrapChainIndexes given HeConfigRequirement is not implemented");
}

int HeContext::getMinSupportedNumSlots() const
{
  notImplemented("getMinSupportedNumSlots is not implemented");
}

int HeContext::getMaxSupportedNumSlots() const
{
  notImplemented("HeContext::getMaxSupportedNumSlots is not implemented");
}

bool HeContext::isRotationExist(int) const
{
  notImplemented("HeContext::isRotationExist is not implemented");
}

void HeContext::genRotKeysFromHierarchicalKeys()
{
  notImplemented("genHierarchicalRotKeys is not implemented");
}

// The GPU hooks do nothing in the base, and the sync-on-move flag always reads false.
void HeContext::cudaDeviceSynchronize() const {}

void HeContext::setCudaDeviceId(std::optional<int>) {}

void HeContext::setAlwaysSyncMovingToGpu(bool) {}

bool HeContext::getAlwaysSyncMovingToGpu() const { return false; }

std::vector<int> HeContext::getRotationStepsForBootstraping()
{
  notImplemented("getRotationStepsForBootstraping is not implemented.");
}

// ------------------------------------------------------- context streams

void HeContext::saveHeader(std::ostream& out) const
{
  // The header carries the class name and this context's id; loading takes the id back from it.
  SaveableHeader(CONTEXT_CLASS_NAME, contextId).save(out);
}

void HeContext::verifyHeader(const SaveableHeader& header)
{
  // Only the class name is checked here; the id in the header is read by loadReplacing.
  if (header.getClassName() != CONTEXT_CLASS_NAME)
    header.reportClassNameError(CONTEXT_CLASS_NAME);
}

// Writes the header and then the body, and returns the bytes written as a difference of put
// positions.
std::streamoff HeContext::save(std::ostream& out,
                               const PublicFunctions& publicFunctions) const
{
  const std::streampos start = out.tellp();
  saveHeader(out);
  saveImpl(out, publicFunctions);
  return out.tellp() - start;
}

std::streamoff HeContext::save(std::ostream& out) const
{
  return save(out, getPublicFunctions());
}

std::streamoff
HeContext::saveToFile(const std::string& fileName,
                      const PublicFunctions& publicFunctions) const
{
  std::streamoff written = 0;
  // The count is captured through the lambda, because the callback itself returns nothing.
  FileUtils::writeFileAtomically(fileName, [&](std::ostream& out) {
    written = save(out, publicFunctions);
  });
  return written;
}

std::streamoff HeContext::saveToFile(const std::string& fileName) const
{
  return saveToFile(fileName, getPublicFunctions());
}

// Only an initialised context saves, and only public functions it supports and was initialised
// with.
void HeContext::saveImpl(std::ostream& out,
                         const PublicFunctions& publicFunctions) const
{
  validateInit();
  assertSavePublicFunctionsSupported(publicFunctions);
  BinIoUtils::writeString(out, getContextFileHeaderCode());
  BinIoUtils::writeDouble(out, defaultScale);
  BinIoUtils::writeInt32(out, defaultDevice.first);
  BinIoUtils::writeInt32(out, defaultDevice.second);
  BinIoUtils::writeBool(out, hybridDeviceUtilization);
  // The requirement is saved with the given public functions swapped in on a copy, so a subset can
  // be written without changing the context.
  HeConfigRequirement saved = requirement;
  saved.publicFunctions = publicFunctions;
  saved.save(out);
}

std::streamoff HeContext::load(std::istream& in)
{
  return loadReplacing(in, "");
}

std::streamoff HeContext::loadWhole(std::istream& in, const std::string& source)
{
  return loadReplacing(in, source);
}

std::streamoff HeContext::loadFromFile(const std::string& fileName)
{
  std::ifstream in = Saveable::openBinaryIfstream(fileName);
  const std::streamoff read = loadReplacing(in, "The file " + fileName);
  in.close();
  return read;
}

// loadWhole and loadFromFile pass a source name, which also makes trailing bytes an error; plain
// load passes an empty one and tolerates them.
std::streamoff HeContext::loadReplacing(std::istream& in,
                                        const std::string& wholeSource)
{
  // A live context keeps its keys, id and settings: refuse before reading.
  validateNotInit();
  // What this context had is kept aside in a new one, and this one starts
  // from a new context's state; a refused load puts the old state back.
  const std::shared_ptr<HeContext> before = newForLoad();
  // After the swap, this context holds a clone's fresh state and before holds the old state; the
  // catch swaps them back.
  swapLoadedState(*before);
  try {
    const std::streampos start = in.tellg();
    SaveableHeader header(in);
    verifyHeader(header);
    // The id comes from the stream header, not from a new draw.
    contextId = header.getContextId();
    loadImpl(in);
    const std::streamoff read = in.tellg() - start;
    // requireEnd runs inside the try, so trailing bytes also restore the old state.
    if (!wholeSource.empty())
      BinIoUtils::requireEnd(in, wholeSource);
    return read;
  } catch (...) {
    swapLoadedState(*before);
    throw;
  }
}

// The base clone throws, so a backend without clone cannot load.
std::shared_ptr<HeContext> HeContext::newForLoad() const { return clone(); }

// Swaps exactly the members loading changes; it is noexcept so the restore in a catch block cannot
// itself fail.
void HeContext::swapLoadedState(HeContext& other) noexcept
{
  std::swap(defaultDevice, other.defaultDevice);
  std::swap(hybridDeviceUtilization, other.hybridDeviceUtilization);
  std::swap(defaultScale, other.defaultScale);
  std::swap(contextId, other.contextId);
  bootstrapEvaluator.swap(other.bootstrapEvaluator);
  std::swap(requirement, other.requirement);
  std::swap(rotateDependencyMapper, other.rotateDependencyMapper);
  std::swap(initialized, other.initialized);
}

// As static members of HeContext, these forwarders can reach these protected members on any
// context, which a derived class cannot do through a base reference.
std::shared_ptr<HeContext> HeContext::newForLoadOf(const HeContext& he)
{
  return he.newForLoad();
}

void HeContext::swapLoadedStateOf(HeContext& he, HeContext& other) noexcept
{
  he.swapLoadedState(other);
}

std::function<void()> HeContext::readSecretKeyOf(HeContext& he,
                                                 std::istream& in,
                                                 bool seedOnly)
{
  return he.readSecretKey(in, seedOnly);
}

// The shared fields are read first, and completeLoad judges them whole afterwards.
void HeContext::loadImpl(std::istream& in)
{
  loadCommonPart(in);
  completeLoad();
}

void HeContext::loadCommonPart(std::istream& in)
{
  // Checked again, since a backend may call this directly rather than through loadReplacing.
  validateNotInit();
  const std::string code =
      BinIoUtils::readField("the backend code of a context stream", [&] {
        // The code is read with a length cap, so a corrupt length cannot request an unbounded
        // string.
        return BinIoUtils::readString(in, BACKEND_CODE_MAX_LENGTH);
      });
  // A stream from another backend is refused before any of its fields are read.
  if (code != getContextFileHeaderCode())
    throw std::runtime_error("Context for " + getContextFileHeaderCode() +
                             " trying to read a context for " + code);
  BinIoUtils::readField("the default scale and device of a context stream",
                        [&] {
                          const double scale = BinIoUtils::readDouble(in);
                          // The scale is checked before it is stored, and the device is validated
                          // before it is stored.
                          checkLoadedScale(scale, "Cannot load a " +
                                                      getContextFileHeaderCode() +
                                                      " context");
                          defaultScale = scale;
                          const int32_t type = BinIoUtils::readInt32(in);
                          const int32_t id = BinIoUtils::readInt32(in);
                          const bool hybrid = BinIoUtils::readBool(in);
                          try {
                            validateDevice(static_cast<DeviceType>(type), id,
                                           hybrid);
                          } catch (const std::exception& e) {
                            throw std::runtime_error(
                                "Cannot load a " + getContextFileHeaderCode() +
                                " context: its default device is refused: " +
                                e.what());
                          }
                          defaultDevice =
                              Device(static_cast<DeviceType>(type), id);
                          hybridDeviceUtilization = hybrid;
                        });
  // Judged whole by completeLoad, after the backend's own checks; what its
  // records refuse on reading (public functions that do not validate) is
  // told as completeLoad tells a refused requirement.
  BinIoUtils::readField("the configuration requirement of a context stream", [&] {
    try {
      // Read without validate; validateRequirement runs later in completeLoad.
      requirement.readUnchecked(in);
    } catch (const std::invalid_argument& e) {
      throw std::runtime_error("Cannot load a " + getContextFileHeaderCode() +
                               " context: its requirement is refused: " + e.what());
    }
  });
  // Bootstrapping rules are judged here on the raw requirement, before completeLoad's general
  // checks.
  validateLoadedBootstrapping();
}

// Unlike init, this always builds the rotation mapper, whatever the rotation policy.
void HeContext::completeLoad()
{
  // What loads is what init accepts: the same bounds, by the same call.
  try {
    validateRequirement(requirement);
  } catch (const std::exception& e) {
    throw std::runtime_error("Cannot load a " + getContextFileHeaderCode() +
                             " context: its requirement is refused: " + e.what());
  }
  // Repeats are removed after validation, as in init, so the mapper sees each step once.
  removeRepeatedRotationSteps();
  initRotateDependencyMapper({});
  initialized = true;
}

void HeContext::validateLoadedBootstrapping() const
{
  // What init would refuse, or meet only by an internal assertion later.
  const std::string prefix = "Cannot load a " + getContextFileHeaderCode() +
                             " context: its requirement ";
  // The three checks run in this order: automatic without bootstrappable, then backend support,
  // then a missing record.
  if (requirement.automaticBootstrapping && !requirement.bootstrappable)
    throw std::runtime_error(prefix +
                             "asks for automatic bootstrapping without being "
                             "bootstrappable");
  if (!requirement.bootstrappable)
    return;
  if (!traits.supportsCKKSBootstrapping())
    throw std::runtime_error(prefix +
                             "is bootstrappable, which this context does not "
                             "support");
  if (!requirement.bootstrapConfig.has_value())
    throw std::runtime_error(prefix +
                             "is bootstrappable but holds no bootstrap "
                             "configuration");
}

// A secret-key stream is the KeySaver's output followed by the seed-only flag; backends add the
// key itself.
void HeContext::saveSecretKey(std::ostream& out, bool seedOnly)
{
  if (seedOnly && !traits.supportsSecKeySeed())
    throw std::runtime_error(
        "this HeContext does not support secret key I/O using seeds");
  KeySaver(*this).save(out);
  BinIoUtils::writeBool(out, seedOnly);
}

void HeContext::loadSecretKey(std::istream& in, bool seedOnly)
{
  loadSecretKeyReplacing(in, seedOnly, "");
}

void HeContext::loadWholeSecretKey(std::istream& in, bool seedOnly,
                                   const std::string& source)
{
  loadSecretKeyReplacing(in, seedOnly, source);
}

// The key is read and the trailing bytes checked before adopt runs, so a refused stream installs
// no key.
void HeContext::loadSecretKeyReplacing(std::istream& in, bool seedOnly,
                                       const std::string& wholeSource)
{
  const std::function<void()> adopt = readSecretKey(in, seedOnly);
  if (!wholeSource.empty())
    BinIoUtils::requireEnd(in, wholeSource);
  adopt();
}

std::function<void()> HeContext::readSecretKey(std::istream& in, bool seedOnly)
{
  // The header is read and checked first; the flag must then match what the caller asked for.
  KeySaver(*this).load(in);
  const bool storedSeedOnly =
      BinIoUtils::readField("the seed-only flag of a secret-key stream",
                            [&] { return BinIoUtils::readBool(in); });
  if (storedSeedOnly != seedOnly)
    throw std::runtime_error(std::string("expecting seedOnly=") +
                             PrintUtils::boolToString(seedOnly) +
                             ", but the given stream has seedOnly=" +
                             PrintUtils::boolToString(storedSeedOnly));
  // The common part carries no key of its own.
  return [] {};
}

void HeContext::saveSecretKeyToFile(const std::string& fileName, bool seedOnly)
{
  FileUtils::writeFileAtomically(
      fileName, [&](std::ostream& out) { saveSecretKey(out, seedOnly); });
}

void HeContext::loadSecretKeyFromFile(const std::string& fileName,
                                      bool seedOnly)
{
  std::ifstream in = Saveable::openBinaryIfstream(fileName);
  loadSecretKeyReplacing(in, seedOnly, "The file " + fileName);
  in.close();
}

// ---------------------------------------------------------------- registry

std::map<std::string, std::shared_ptr<const HeContext>>&
HeContext::getRegisteredHeContextMap()
{
  // A function-local static is built on first use, so registrations from other translation units
  // never see it unconstructed.
  static std::map<std::string, std::shared_ptr<const HeContext>> registry;
  return registry;
}

bool HeContext::internalRegisterContext(const HeContext* prototype)
{
  const std::string key = prototype->getContextFileHeaderCode();
  auto& registry = getRegisteredHeContextMap();
  // A duplicate code throws before the prototype is wrapped, so the registry never takes that
  // pointer.
  if (registry.count(key) != 0)
    throw std::runtime_error("Duplicate context " + key);
  // The registry takes ownership of the prototype and deletes it through the shared pointer.
  registry.emplace(key, std::shared_ptr<const HeContext>(prototype));
  return true;
}

bool HeContext::isRegisteredHeContext(const std::string& name)
{
  return getRegisteredHeContextMap().count(name) != 0;
}

std::shared_ptr<HeContext>
HeContext::getRegisteredHeContext(const std::string& name)
{
  auto& registry = getRegisteredHeContextMap();
  auto it = registry.find(name);
  if (it == registry.end())
    throw std::runtime_error("No registered HE context under the name " +
                             name);
  // Callers get a clone, never the registered prototype itself.
  return it->second->clone();
}

std::shared_ptr<HeContext>
HeContext::create(const std::string& name,
                  const HeConfigRequirement& requirement)
{
  std::shared_ptr<HeContext> he = getRegisteredHeContext(name);
  // The clone is initialised here; init throws on a refused requirement, and the clone is then
  // discarded.
  he->init(requirement);
  return he;
}

std::shared_ptr<HeContext>
HeContext::create(const std::vector<std::string>& prioritizedNames)
{
  // Returns a clone for the first registered name in the list, not yet initialised.
  for (const std::string& name : prioritizedNames)
    if (isRegisteredHeContext(name))
      return getRegisteredHeContext(name);
  throw std::invalid_argument("No suitable HE context found");
}

} // namespace vantelis
