/*
 * Pairs two contexts so they can be compared. Each debug ciphertext, plaintext and encoder it
 * makes wraps one object from each context. Queries and feasibility checks go to the first context
 * only. Settings, initialisation, saving and key I/O go to its own base part, then the first
 * context, then the second. Loading goes through newForLoad, which builds a fresh debug context
 * over new contexts that it owns. swapLoadedState then exchanges state at all three levels.
 * loadImpl rejects a stream whose slot count disagrees with either context before the load is
 * completed.
 */
#include "hebase/mockup/DebugContext.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include "hebase/HeConfigRequirement.h"
#include "hebase/utils/DecimalText.h"
#include "math/bootstrap/BootstrapConfig.h"
#include "hebase/mockup/DebugCiphertext.h"
#include "hebase/mockup/DebugEncoder.h"
#include "hebase/mockup/DebugPlaintext.h"
#include "hebase/utils/Assert.h"

namespace vantelis {

DebugContext::DebugContext(HeContext& h1, HeContext& h2, double diffThreshold,
                           bool verbose)
    : h1(h1), h2(h2), diffThreshold(diffThreshold), verbose(verbose)
{
  // The traits are copied from the first context and flagged as debug, so capability queries
  // describe the backend under test.
  traits = h1.getTraits();
  traits.setBool("isDebug", true);
  // Both contexts must be initialised or neither must be; a mismatch fails the assertion before
  // any state is set up.
  always_assert(h1.isInitialized() == h2.isInitialized());
  // Both contexts keep their own state and keys; only this context's own
  // part is initialised.
  if (h1.isInitialized())
    HeContext::init(h1.getHeConfigRequirement());
}

DebugContext::~DebugContext() = default;

void DebugContext::refuseEmptyHalf(bool firstEmpty, bool secondEmpty,
                                   const std::string& what,
                                   const std::string& emptyText)
{
  // The first half is checked first, so when both are empty the message names the first. For
  // example, what "ciphertext", emptyText "was never encrypted" and an empty second half give
  // "Cannot load a debug ciphertext: its second half was never encrypted".
  if (firstEmpty || secondEmpty)
    throw std::runtime_error("Cannot load a debug " + what + ": its " +
                             (firstEmpty ? "first" : "second") + " half " +
                             emptyText);
}

void DebugContext::debugPrint(const std::string& title, Verbosity verbosity,
                              std::ostream& out) const
{
  // Only the two contexts are printed, each with its own prefixed title.
  h1.debugPrint("HE context 1: " + title, verbosity, out);
  h2.debugPrint("HE context 2: " + title, verbosity, out);
}

void DebugContext::saveImpl(std::ostream& out,
                            const PublicFunctions& publicFunctions) const
{
  // The write order is this context's common part, then the first context, then the second.
  // loadImpl reads back in exactly this order, so the two methods must change together.
  HeContext::saveImpl(out, publicFunctions);
  h1.save(out, publicFunctions);
  h2.save(out, publicFunctions);
}

void DebugContext::loadImpl(std::istream& in)
{
  loadCommonPart(in);
  h1.load(in);
  h2.load(in);
  // Nothing is built from this context's own requirement before it is known
  // to describe the two contexts it compares.
  const int slots = getHeConfigRequirement().numSlots;
  // For example, a requirement of 8192 slots with contexts of 8192 and 4096 slots throws here, so
  // completeLoad never runs on a mismatched pair.
  if (slots != h1.slotCount() || slots != h2.slotCount())
    throw std::runtime_error(
        "Cannot load a debug context: its requirement has " +
        std::to_string(slots) + " slots while its contexts have " +
        std::to_string(h1.slotCount()) + " and " +
        std::to_string(h2.slotCount()));
  completeLoad();
}

void DebugContext::init(const HeConfigRequirement& requirement)
{
  // The same requirement reaches both contexts, although only the first is asked whether it is
  // feasible.
  HeContext::init(requirement);
  h1.init(requirement);
  h2.init(requirement);
}

bool DebugContext::isConfigRequirementFeasible(
    const HeConfigRequirement& requirement) const
{
  // The second context is not consulted, here or in the two precision and depth queries below.
  return h1.isConfigRequirementFeasible(requirement);
}

int DebugContext::getBestFeasibleFractionalPartPrecision(
    const HeConfigRequirement& requirement) const
{
  return h1.getBestFeasibleFractionalPartPrecision(requirement);
}

int DebugContext::getBestFeasibleMulDepth(
    const HeConfigRequirement& requirement) const
{
  return h1.getBestFeasibleMulDepth(requirement);
}

std::shared_ptr<AbstractCiphertext> DebugContext::createAbstractCipher() const
{
  // The new ciphertext keeps a reference to this context, so this context must outlive it; the
  // same holds for plaintexts and encoders.
  return std::make_shared<DebugCiphertext>(*this, h1.createAbstractCipher(),
                                           h2.createAbstractCipher());
}

std::shared_ptr<AbstractPlaintext> DebugContext::createAbstractPlain() const
{
  return std::make_shared<DebugPlaintext>(*this, h1.createAbstractPlain(),
                                          h2.createAbstractPlain());
}

std::shared_ptr<AbstractEncoder> DebugContext::getEncoder() const
{
  return std::make_shared<DebugEncoder>(*this);
}

// Like most queries below, this answers from the first context alone.
bool DebugContext::hasSecretKey() const { return h1.hasSecretKey(); }

int DebugContext::slotCount() const { return h1.slotCount(); }

int DebugContext::getTopChainIndex() const { return h1.getTopChainIndex(); }

int DebugContext::getSecurityLevel() const { return h1.getSecurityLevel(); }

void DebugContext::printSignature(std::ostream& out) const
{
  HeContext::printSignature(out);
  TextStream eps;
  eps << diffThreshold;
  out << "Comparing two contexts with eps=" << eps.str() << std::endl;
  out << "HE context 1:" << std::endl;
  h1.printSignature(out);
  out << "HE context 2:" << std::endl;
  h2.printSignature(out);
}

std::shared_ptr<std::vector<uint64_t>> DebugContext::getModulusChain() const
{
  return h1.getModulusChain();
}

void DebugContext::saveSecretKey(std::ostream& out, bool seedOnly)
{
  h1.saveSecretKey(out, seedOnly);
  h2.saveSecretKey(out, seedOnly);
}

std::function<void()> DebugContext::readSecretKey(std::istream& in,
                                                  bool seedOnly)
{
  // Both keys are read from the stream, first then second, before either is applied. If reading
  // the second throws, the first closure never runs and neither context changes.
  std::function<void()> first = readSecretKeyOf(h1, in, seedOnly);
  std::function<void()> second = readSecretKeyOf(h2, in, seedOnly);
  return [first, second] {
    first();
    second();
  };
}

std::shared_ptr<HeContext> DebugContext::newForLoad() const
{
  // The two contexts load too: one initialised on its own since keeps its
  // state, as it would refuse a load of its own.
  h1.validateNotInit();
  // Both contexts are checked before anything is created, so a refusal leaves no half-built pair.
  h2.validateNotInit();
  std::shared_ptr<HeContext> first = newForLoadOf(h1);
  std::shared_ptr<HeContext> second = newForLoadOf(h2);
  auto res =
      std::make_shared<DebugContext>(*first, *second, diffThreshold, verbose);
  // The result holds its contexts only by reference, so it keeps them alive through these fields
  // for as long as it lives.
  res->ownedFirst = std::move(first);
  res->ownedSecond = std::move(second);
  return res;
}

void DebugContext::swapLoadedState(HeContext& other) noexcept
{
  HeContext::swapLoadedState(other);
  // The other context is assumed to be a debug context, as newForLoad produces.
  auto& debug = static_cast<DebugContext&>(other);
  swapLoadedStateOf(h1, debug.h1);
  swapLoadedStateOf(h2, debug.h2);
}

void DebugContext::setDefaultDevice(DeviceType type, int deviceId,
                                    bool hybridDeviceUtilization)
{
  HeContext::setDefaultDevice(type, deviceId, hybridDeviceUtilization);
  // Each setting reaches the base part and both contexts. The getter below reads only the first
  // context.
  h1.setDefaultDevice(type, deviceId, hybridDeviceUtilization);
  h2.setDefaultDevice(type, deviceId, hybridDeviceUtilization);
}

double DebugContext::getDefaultScale() const { return h1.getDefaultScale(); }

void DebugContext::setDefaultScale(double scale)
{
  HeContext::setDefaultScale(scale);
  h1.setDefaultScale(scale);
  h2.setDefaultScale(scale);
}

std::string DebugContext::getLibraryName() const
{
  // For library names "A" and "B" this gives "DEBUG:A:B". The signature, by contrast, uses only
  // the first context.
  return "DEBUG:" + h1.getLibraryName() + ":" + h2.getLibraryName();
}

std::string DebugContext::getSchemeName() const
{
  return "DEBUG:" + h1.getSchemeName() + ":" + h2.getSchemeName();
}

std::string DebugContext::getSignature() const
{
  return "DEBUG_" + h1.getSignature();
}

// The value limits and bootstrapping chain indexes come from the first context alone.
std::vector<double> DebugContext::getMaxAllowedValues() const
{
  return h1.getMaxAllowedValues();
}

double DebugContext::getMaxAllowedValueByRange(int highChainIndex,
                                               int lowChainIndex) const
{
  return h1.getMaxAllowedValueByRange(highChainIndex, lowChainIndex);
}

double DebugContext::getMaxAllowedValue(int chainIndex) const
{
  return h1.getMaxAllowedValue(chainIndex);
}

double DebugContext::getMaxAllowedBsValue() const
{
  return h1.getMaxAllowedBsValue();
}

double DebugContext::getAccurateScale(int chainIndex) const
{
  return h1.getAccurateScale(chainIndex);
}

int DebugContext::getMinChainIndexForBootstrapping() const
{
  return h1.getMinChainIndexForBootstrapping();
}

int DebugContext::getChainIndexAfterBootstrapping() const
{
  return h1.getChainIndexAfterBootstrapping();
}

BootstrapConfig DebugContext::getBootstrapChainIndexes(
    const HeConfigRequirement& requirement) const
{
  return h1.getBootstrapChainIndexes(requirement);
}

int DebugContext::getMinSupportedNumSlots() const
{
  return h1.getMinSupportedNumSlots();
}

int DebugContext::getMaxSupportedNumSlots() const
{
  return h1.getMaxSupportedNumSlots();
}

bool DebugContext::publicFunctionsSupported(
    const PublicFunctions& publicFunctions) const
{
  return h1.publicFunctionsSupported(publicFunctions);
}

} // namespace vantelis
