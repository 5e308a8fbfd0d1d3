/*
 * Sets up a context whose objects hold no data. Its factories create the empty ciphertext,
 * plaintext and encoder, and a tracking bootstrap evaluator. Saving, loading, secret-key input and
 * output, the signature and the feasibility check all throw. Beyond the tracking traits, it
 * reports complex numbers, bootstrapping and explicit chain indices as supported. It holds the
 * abort level that ciphertexts and plaintexts check through checkAbort whenever their chain index
 * changes; the level is set directly, derived from the top chain index by enableAbort, or copied
 * from another empty context.
 */
#include "hebase/mockup/EmptyContext.h"

#include <stdexcept>

#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/EmptyCiphertext.h"
#include "hebase/mockup/EmptyEncoder.h"
#include "hebase/mockup/EmptyPlaintext.h"
#include "hebase/utils/Assert.h"
#include "math/bootstrap/mockup/TrackingBootstrapEvaluator.h"

namespace vantelis {

namespace {
// Levels below the top chain index at which enableAbort stops a dry run.
const int ABORT_DISTANCE_FROM_TOP = 50;

[[noreturn]] void notImplemented()
{
  throw std::runtime_error("Not implemented");
}
} // namespace

EmptyContext::EmptyContext()
{
  traits.setBool("supportsComplexNumbers", true);
  traits.setBool("isDebugEmpty", true);
  traits.setBool("supportsCKKSBootstrapping", true);
  traits.setBool("supportsExplicitChainIndices", true);
}

EmptyContext::~EmptyContext() = default;

void EmptyContext::saveImpl(std::ostream&, const PublicFunctions&) const
{
  notImplemented();
}

void EmptyContext::loadImpl(std::istream&) { notImplemented(); }

void EmptyContext::validateRequirement(const HeConfigRequirement& requirement) const
{
  validateSizes(requirement, false);
  TrackingContext::validateRequirement(requirement);
}

void EmptyContext::init(const HeConfigRequirement& requirement)
{
  HeContext::init(requirement);
  // Also for requirements that do not bootstrap: the set-up refuses automatic
  // bootstrapping without bootstrapping.
  initBootstrapOrUndoInit();
}

bool EmptyContext::isConfigRequirementFeasible(const HeConfigRequirement&) const
{
  notImplemented();
}

std::shared_ptr<AbstractCiphertext> EmptyContext::createAbstractCipher() const
{
  return std::make_shared<EmptyCiphertext>(*this);
}

std::shared_ptr<AbstractPlaintext> EmptyContext::createAbstractPlain() const
{
  return std::make_shared<EmptyPlaintext>(*this);
}

std::shared_ptr<AbstractEncoder> EmptyContext::getEncoder() const
{
  return std::make_shared<EmptyEncoder>(*this);
}

std::shared_ptr<AbstractBootstrapEvaluator>
EmptyContext::createAbstractBootstrapEvaluator(
    const BootstrapConfig& config) const
{
  return std::make_shared<TrackingBootstrapEvaluator>(*this, config);
}

// Always true, although no key is held.
bool EmptyContext::hasSecretKey() const { return true; }

void EmptyContext::printSignature(std::ostream& out) const
{
  HeContext::printSignature(out);
}

void EmptyContext::saveSecretKey(std::ostream&, bool) { notImplemented(); }

std::function<void()> EmptyContext::readSecretKey(std::istream&, bool)
{
  notImplemented();
}

std::shared_ptr<HeContext> EmptyContext::newForLoad() const { notImplemented(); }

std::string EmptyContext::getLibraryName() const { return EMPTY_LIBRARY_NAME; }

std::string EmptyContext::getSchemeName() const { return EMPTY_SCHEME_NAME; }

std::string EmptyContext::getSignature() const { notImplemented(); }

int EmptyContext::getMinChainIndexForBootstrapping() const
{
  return configuredBootstrapChainIndex(
      &BootstrapConfig::min_chain_index_for_bootstrapping, 0);
}

int EmptyContext::getChainIndexAfterBootstrapping() const
{
  return configuredBootstrapChainIndex(&BootstrapConfig::target_chain_index, 4);
}

bool EmptyContext::publicFunctionsSupported(const PublicFunctions&) const
{
  return true;
}

void EmptyContext::imitateTraits(const HeTraits& traits)
{
  TrackingContext::imitateTraits(traits);
  // Both are set after the imitation, so copying another backend's traits cannot clear the empty
  // marker. Scale reporting is off because the empty ciphertexts and plaintexts report a fixed
  // scale of 1.0.
  this->traits.setBool("isDebugEmpty", true);
  this->traits.setBool("supportsScaleReporting", false);
}

void EmptyContext::setChainIndexToAbort(int chainIndex)
{
  // Only levels below the top are accepted; -1 passes for any non-negative top chain index and
  // turns the check off.
  always_assert(chainIndex < getTopChainIndex());
  chainIndexToAbort = chainIndex;
}

void EmptyContext::enableAbort()
{
  // With automatic bootstrapping on, the abort level is left as it was.
  if (getAutomaticBootstrapping())
    return;
  // A top chain index of 60 gives an abort level of 10, and a top of 50 gives 0. A top of 49 gives
  // -1, which turns the check off, and a lower top gives a level that a non-negative chain index
  // never reaches.
  setChainIndexToAbort(getTopChainIndex() - ABORT_DISTANCE_FROM_TOP);
}

void EmptyContext::followAbortBehaviour(const HeContext& he)
{
  // Contexts of other backends leave the abort level unchanged. The trait check guards the cast
  // below, which throws bad_cast if a context that is not an EmptyContext reports the trait.
  if (!he.getTraits().isDebugEmpty())
    return;
  const auto& other = dynamic_cast<const EmptyContext&>(he);
  setChainIndexToAbort(other.getChainIndexToAbort());
}

void EmptyContext::checkAbort(int chainIndex) const
{
  // With an abort level of 10, every object set to chain index 10 or lower raises the flag, each
  // time it is set there; chain index 11 does not.
  if (chainIndexToAbort != -1 && chainIndex <= chainIndexToAbort)
    raiseAbortFlag();
}

} // namespace vantelis
