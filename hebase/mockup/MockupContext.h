#ifndef VANTELIS_HEBASE_MOCKUP_MOCKUPCONTEXT_H
#define VANTELIS_HEBASE_MOCKUP_MOCKUPCONTEXT_H

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hebase/mockup/TrackingContext.h"

namespace vantelis {

/// Context of the mockup backend: ciphertexts hold their slot values in the
/// clear and compute on them exactly. Besides counting operations it watches
/// the magnitudes a computation produces, per chain index and at the inputs
/// of bootstrapping, so that a plan can be checked against the ranges a real
/// scheme would hold. Accepts only requirements that ask for no security.
class MockupContext : public TrackingContext
{
  bool secretKeyPresent = false;
  std::vector<uint64_t> modulusChain;

  bool trackingMaxValues = false;
  std::vector<double> maxAllowedValues;
  mutable std::vector<double> maxSeenValues;

  bool trackingMaxBsValues = false;
  double maxAllowedBsValue = -1.0;
  mutable double maxSeenBsValue = -1.0;

protected:
  void saveImpl(std::ostream& out,
                const PublicFunctions& publicFunctions) const override;
  void loadImpl(std::istream& in) override;
  /// A plain mockup context: it only holds what a load replaces, so the
  /// traits a clone would copy are not needed.
  std::shared_ptr<HeContext> newForLoad() const override;
  void swapLoadedState(HeContext& other) noexcept override;
  /// A context of F fractional bits encodes at the scale 2^F, and a product
  /// holds its square, 2^(2F), which must be a double: F is at most 511.
  int maxFractionalPartPrecision() const override;
  std::function<void()> readSecretKey(std::istream& in, bool seedOnly) override;

public:
  MockupContext();
  ~MockupContext() override;

  void init(const HeConfigRequirement& requirement) override;
  void validateRequirement(const HeConfigRequirement& requirement) const override;
  bool isConfigRequirementFeasible(
      const HeConfigRequirement& requirement) const override;

  std::shared_ptr<AbstractCiphertext> createAbstractCipher() const override;
  std::shared_ptr<AbstractPlaintext> createAbstractPlain() const override;
  std::shared_ptr<AbstractEncoder> getEncoder() const override;
  std::shared_ptr<MultiPartyUtils> getMultiPartyUtils() override;
  std::shared_ptr<MultiPartyUtils> getMultiPartyUtils() const override;
  std::shared_ptr<AbstractBootstrapEvaluator>
  createAbstractBootstrapEvaluator(const BootstrapConfig& config) const override;

  bool hasSecretKey() const override;

  std::shared_ptr<std::vector<uint64_t>> getModulusChain() const override;
  void
  setModulusChain(const std::shared_ptr<std::vector<uint64_t>>& chain) override;

  void saveSecretKey(std::ostream& out, bool seedOnly) override;

  std::string getLibraryName() const override;
  std::string getSchemeName() const override;
  std::string getSignature() const override;

  std::vector<double> getMaxAllowedValues() const override;
  double getMaxAllowedBsValue() const override;

  std::shared_ptr<HeContext> clone() const override;
  double getAccurateScale(int chainIndex) const override;
  int getMinChainIndexForBootstrapping() const override;
  int getChainIndexAfterBootstrapping() const override;
  bool
  publicFunctionsSupported(const PublicFunctions& publicFunctions) const override;

  void imitateTraits(const HeTraits& traits) override;

  /// Turns on value tracking with one allowed maximum per chain index.
  void setMaxAllowedValues(const std::vector<double>& maxValues);

  /// Turns on tracking of bootstrapping inputs against this maximum.
  void setMaxAllowedBsValue(double maxValue);

  /// Records the largest magnitude among values at a chain index; called by
  /// the ciphertexts and plaintexts from any thread.
  void updateSeenValues(const std::vector<std::complex<long double>>& values,
                        int chainIndex) const;

  /// Records the largest magnitude of a ciphertext about to be bootstrapped.
  void updateBsSeenValues(const AbstractCiphertext& ciphertext) const;

  const std::vector<double>& getMaxValuesSeen() const;
  double getHighestSeenToMaxRatio() const;
  double getHighestBsSeenToMaxRatio() const;
  void clearMaxValuesSeen();
};

} // namespace vantelis

#endif
