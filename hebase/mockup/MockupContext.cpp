/*
 * Implements the mockup context. Constructing a context sets the traits it advertises, and a
 * prototype is registered at static initialization. It accepts only requirements of security level
 * 0 and creates mockup ciphertexts, plaintexts, encoders, multi-party utilities and bootstrap
 * evaluators bound to itself. init sets the default scale from the fractional precision, sets up
 * bootstrapping and marks a secret key as present; a load clears that mark, and the callback from
 * readSecretKey sets it again. Value tracking starts with setMaxAllowedValues or
 * setMaxAllowedBsValue after init; ciphertexts then report magnitudes to the update methods, and
 * the ratio getters compare the largest seen against the allowed maxima.
 */
#include "hebase/mockup/MockupContext.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <string>

#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/MockupCiphertext.h"
#include "hebase/mockup/MockupEncoder.h"
#include "hebase/mockup/MockupMultiPartyUtils.h"
#include "hebase/mockup/MockupPlaintext.h"
#include "hebase/utils/Assert.h"
#include "math/bootstrap/mockup/MockupBootstrapEvaluator.h"

namespace vantelis {

namespace {

// Registers the prototype that HeContext::create clones by name.
const bool mockupRegistered =
    HeContext::internalRegisterContext(new MockupContext());

// Largest complex modulus among the values, -1 when there are none. A value
// whose modulus is not a number is skipped.
long double largestMagnitude(const std::vector<std::complex<long double>>& values)
{
  // Starting at -1 makes an empty vector return -1, the same sentinel the seen-value tables use
  // for nothing seen; {3+4i, -2} gives 5.
  long double m = -1;
  for (const auto& v : values) {
    long double a = std::abs(v);
    if (a > m)
      m = a;
  }
  return m;
}

} // namespace

MockupContext::MockupContext()
{
  // clone copies these through imitateTraits, so a clone advertises them as well.
  traits.setBool("supportsComplexNumbers", true);
  traits.setBool("isMockup", true);
  traits.setBool("supportsCKKSBootstrapping", true);
  traits.setBool("supportsScaleReporting", true);
  traits.setBool("supportsExplicitChainIndices", true);
  traits.setBool("supportsValuesLimitation", true);
  traits.setBool("supportsBsValuesLimitation", true);
}

MockupContext::~MockupContext() = default;

bool MockupContext::isConfigRequirementFeasible(
    const HeConfigRequirement& requirement) const
{
  // Every nonzero security level is refused, so validateRequirement then throws.
  return requirement.securityLevel == 0;
}

bool MockupContext::publicFunctionsSupported(const PublicFunctions&) const
{
  return true;
}

void MockupContext::validateRequirement(const HeConfigRequirement& requirement) const
{
  // Every later call would fail on such a context.
  validateSizes(requirement, false);
  if (!isConfigRequirementFeasible(requirement))
    throw std::runtime_error("Given configuration requirement is not feasible");
  // The base checks run only after the size and feasibility checks have passed.
  TrackingContext::validateRequirement(requirement);
}

void MockupContext::init(const HeConfigRequirement& requirement)
{
  HeContext::init(requirement);
  // Encoded at 2^F as a scheme of F fractional bits encodes, so that a
  // product's scale, its square, tells that a rescale is needed (the
  // requirement was held to a precision whose square scale is a double). A
  // precision of no bit cannot tell it: 1.0 stays, and every rescale is then
  // taken as needed.
  const int fractionalBits = requirement.fractionalPartPrecision;
  // With 30 fractional bits the default scale is 2^30, and a product's scale label becomes 2^60.
  if (fractionalBits > 0)
    setDefaultScale(std::ldexp(1.0, fractionalBits));
  // Also for requirements that do not bootstrap: the set-up refuses automatic
  // bootstrapping without bootstrapping.
  initBootstrapOrUndoInit();
  // Set last, so that on a fresh context a throw from the earlier steps leaves the flag false.
  secretKeyPresent = true;
}

bool MockupContext::hasSecretKey() const { return secretKeyPresent; }

std::string MockupContext::getLibraryName() const
{
  return MOCKUP_LIBRARY_NAME;
}

std::string MockupContext::getSchemeName() const { return MOCKUP_SCHEME_NAME; }

std::string MockupContext::getSignature() const
{
  // A slot count of 8192 and top chain index 10 give the scheme name followed by "_DEG16384_D10";
  // the degree is twice the slot count.
  return getSchemeName() + "_DEG" + std::to_string(2 * slotCount()) + "_D" +
         std::to_string(getTopChainIndex());
}

// The chain index is ignored: every level reports the default scale.
double MockupContext::getAccurateScale(int) const { return getDefaultScale(); }

std::shared_ptr<std::vector<uint64_t>> MockupContext::getModulusChain() const
{
  // Returns a copy, so changes made by the caller do not reach this context's chain.
  return std::make_shared<std::vector<uint64_t>>(modulusChain);
}

void MockupContext::setModulusChain(
    const std::shared_ptr<std::vector<uint64_t>>& chain)
{
  if (!chain)
    throw std::invalid_argument("MockupContext::setModulusChain: null chain");
  // Copies the pointed-to chain, so later changes through the caller's pointer are not seen here;
  // a null pointer throws before anything changes.
  modulusChain = *chain;
}

std::shared_ptr<AbstractCiphertext> MockupContext::createAbstractCipher() const
{
  return std::make_shared<MockupCiphertext>(*this);
}

std::shared_ptr<AbstractPlaintext> MockupContext::createAbstractPlain() const
{
  return std::make_shared<MockupPlaintext>(*this);
}

std::shared_ptr<AbstractEncoder> MockupContext::getEncoder() const
{
  return std::make_shared<MockupEncoder>(*this);
}

std::shared_ptr<MultiPartyUtils> MockupContext::getMultiPartyUtils()
{
  return std::make_shared<MockupMultiPartyUtils>(*this);
}

std::shared_ptr<MultiPartyUtils> MockupContext::getMultiPartyUtils() const
{
  return std::make_shared<MockupMultiPartyUtils>(*this);
}

std::shared_ptr<AbstractBootstrapEvaluator>
MockupContext::createAbstractBootstrapEvaluator(
    const BootstrapConfig& config) const
{
  return std::make_shared<MockupBootstrapEvaluator>(*this, config);
}

int MockupContext::getMinChainIndexForBootstrapping() const
{
  return configuredBootstrapChainIndex(
      &BootstrapConfig::min_chain_index_for_bootstrapping, 0);
}

int MockupContext::getChainIndexAfterBootstrapping() const
{
  return configuredBootstrapChainIndex(&BootstrapConfig::target_chain_index, 4);
}

void MockupContext::saveImpl(std::ostream& out,
                             const PublicFunctions& publicFunctions) const
{
  TrackingContext::saveImpl(out, publicFunctions);
}

void MockupContext::loadImpl(std::istream& in)
{
  TrackingContext::loadImpl(in);
  // A loaded context rebuilds its bootstrap evaluator from the loaded state but holds no secret
  // key until readSecretKey's callback runs.
  initBootstrapEvaluator();
  secretKeyPresent = false;
}

void MockupContext::saveSecretKey(std::ostream& out, bool seedOnly)
{
  // Saving needs a key, and a loaded context has none.
  if (!secretKeyPresent)
    throw std::runtime_error("this HeContext does not have a secret key");
  HeContext::saveSecretKey(out, seedOnly);
}

std::function<void()> MockupContext::readSecretKey(std::istream& in,
                                                   bool seedOnly)
{
  // Reading a second key is refused.
  if (secretKeyPresent)
    throw std::runtime_error("this HeContext already has a secret key");
  HeContext::readSecretKey(in, seedOnly);
  // The flag is set only when the caller runs the returned callback, so the context stays keyless
  // until then; the callback captures this and must not outlive the context.
  return [this] { secretKeyPresent = true; };
}

int MockupContext::maxFractionalPartPrecision() const
{
  // 2^(2F) is a double while 2F is below the largest binary exponent.
  return (std::numeric_limits<double>::max_exponent - 1) / 2;
}

std::shared_ptr<HeContext> MockupContext::newForLoad() const
{
  return std::make_shared<MockupContext>();
}

void MockupContext::swapLoadedState(HeContext& other) noexcept
{
  TrackingContext::swapLoadedState(other);
  // A load works on a fresh context from newForLoad, and its state is then swapped in, so the flag
  // that loadImpl cleared there reaches this context. The static_cast relies on other being a
  // MockupContext.
  std::swap(secretKeyPresent, static_cast<MockupContext&>(other).secretKeyPresent);
}

std::shared_ptr<HeContext> MockupContext::clone() const
{
  // Only traits are copied: the clone is not initialized and has no key, chain or tracking state.
  auto copy = std::make_shared<MockupContext>();
  copy->imitateTraits(getTraits());
  return copy;
}

void MockupContext::imitateTraits(const HeTraits& traits)
{
  TrackingContext::imitateTraits(traits);
  // Set again after imitating, since the imitated traits may not carry it.
  this->traits.setBool("isMockup", true);
}

std::vector<double> MockupContext::getMaxAllowedValues() const
{
  validateInit();
  always_assert(traits.supportsValuesLimitation());
  if (maxAllowedValues.empty())
    return std::vector<double>(getTopChainIndex() + 1, 100.0);
  return maxAllowedValues;
}

double MockupContext::getMaxAllowedBsValue() const
{
  validateInit();
  always_assert(traits.supportsBsValuesLimitation());
  always_assert(getBootstrappable());
  // -1.0 marks an unset maximum, which is reported as 1.0.
  return maxAllowedBsValue == -1.0 ? 1.0 : maxAllowedBsValue;
}

void MockupContext::setMaxAllowedValues(const std::vector<double>& maxValues)
{
  validateInit();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
  always_assert(maxValues.size() == (getTopChainIndex() + 1));
#pragma GCC diagnostic pop
  trackingMaxValues = true;
  maxAllowedValues = maxValues;
  // -1.0 in every entry means nothing has been seen yet.
  maxSeenValues.assign(getTopChainIndex() + 1, -1.0);
}

void MockupContext::setMaxAllowedBsValue(double maxValue)
{
  validateInit();
  always_assert(getBootstrappable());
  maxAllowedBsValue = maxValue;
  trackingMaxBsValues = true;
  maxSeenBsValue = -1.0;
}

void MockupContext::updateSeenValues(
    const std::vector<std::complex<long double>>& values, int chainIndex) const
{
  if (!trackingMaxValues)
    return;
  // The magnitude is computed outside the critical section, so threads hold it only for the merge.
  // An out-of-range chain index throws from at(); the throw is caught inside and rethrown after,
  // because an exception must not leave an OpenMP structured block.
  long double m = largestMagnitude(values);
  std::exception_ptr failure;
#pragma omp critical(updateSeenValues)
  {
    try {
      double& seen = maxSeenValues.at(static_cast<size_t>(chainIndex));
      seen = std::max(seen, static_cast<double>(m));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure)
    std::rethrow_exception(failure);
}

void MockupContext::updateBsSeenValues(const AbstractCiphertext& ciphertext) const
{
  if (!trackingMaxBsValues)
    return;
  // A ciphertext of another backend makes this reference cast throw std::bad_cast.
  const auto& mockup = dynamic_cast<const MockupCiphertext&>(ciphertext);
  long double m = largestMagnitude(mockup.getRawValues());
#pragma omp critical(updateBsSeenValues)
  {
    maxSeenBsValue = std::max(maxSeenBsValue, static_cast<double>(m));
  }
}

const std::vector<double>& MockupContext::getMaxValuesSeen() const
{
  always_assert(trackingMaxValues);
  return maxSeenValues;
}

double MockupContext::getHighestSeenToMaxRatio() const
{
  always_assert(trackingMaxValues);
  double r = -1.0;
  // Indices still at -1 are skipped. Seen values {-1, 50, 120} against maxima {100, 100, 100} give
  // 1.2; above 1 means some index exceeded its maximum, and -1 means nothing was seen.
  for (int i = 0; i <= getTopChainIndex(); ++i) {
    double seen = maxSeenValues.at(i);
    if (seen != -1.0)
      r = std::max(r, seen / maxAllowedValues.at(i));
  }
  return r;
}

double MockupContext::getHighestBsSeenToMaxRatio() const
{
  always_assert(trackingMaxBsValues);
  if (maxSeenBsValue == -1.0)
    return -1.0;
  // A seen value of 0.5 against a maximum of 2 gives 0.25.
  return maxSeenBsValue / maxAllowedBsValue;
}

void MockupContext::clearMaxValuesSeen()
{
  always_assert(trackingMaxValues);
  // Clearing requires value tracking even when only bootstrap inputs are tracked.
  maxSeenValues.assign(getTopChainIndex() + 1, -1.0);
  if (trackingMaxBsValues)
    maxSeenBsValue = -1.0;
}

} // namespace vantelis
