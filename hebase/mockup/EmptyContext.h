#ifndef VANTELIS_HEBASE_MOCKUP_EMPTYCONTEXT_H
#define VANTELIS_HEBASE_MOCKUP_EMPTYCONTEXT_H

#include <memory>
#include <string>

#include "hebase/mockup/TrackingContext.h"

namespace vantelis {

/// Context of dry runs: its ciphertexts and plaintexts carry no values, only
/// a chain index and a device, so that the depth and the operation mix of a
/// computation can be measured without doing it. It can raise the abort flag
/// when an object comes down to a chosen chain index. Not registered and not
/// saveable.
class EmptyContext : public TrackingContext
{
  int32_t chainIndexOffset = 0;
  int32_t chainIndexToAbort = -1;

protected:
  void saveImpl(std::ostream& out,
                const PublicFunctions& publicFunctions) const override;
  void loadImpl(std::istream& in) override;
  std::shared_ptr<HeContext> newForLoad() const override;
  std::function<void()> readSecretKey(std::istream& in, bool seedOnly) override;

public:
  EmptyContext();
  ~EmptyContext() override;

  void init(const HeConfigRequirement& requirement) override;
  void validateRequirement(const HeConfigRequirement& requirement) const override;
  bool isConfigRequirementFeasible(
      const HeConfigRequirement& requirement) const override;

  std::shared_ptr<AbstractCiphertext> createAbstractCipher() const override;
  std::shared_ptr<AbstractPlaintext> createAbstractPlain() const override;
  std::shared_ptr<AbstractEncoder> getEncoder() const override;
  std::shared_ptr<AbstractBootstrapEvaluator>
  createAbstractBootstrapEvaluator(const BootstrapConfig& config) const override;

  bool hasSecretKey() const override;
  /// The bare context signature, without the slot count.
  void printSignature(std::ostream& out) const override;

  void saveSecretKey(std::ostream& out, bool seedOnly) override;

  std::string getLibraryName() const override;
  std::string getSchemeName() const override;
  std::string getSignature() const override;

  int getMinChainIndexForBootstrapping() const override;
  int getChainIndexAfterBootstrapping() const override;
  bool
  publicFunctionsSupported(const PublicFunctions& publicFunctions) const override;

  void imitateTraits(const HeTraits& traits) override;

  void setChainIndexOffset(int offset) { chainIndexOffset = offset; }
  int getChainIndexOffset() const { return chainIndexOffset; }

  /// Objects that come down to this chain index or below raise the abort
  /// flag; -1 turns the check off.
  void setChainIndexToAbort(int chainIndex);
  int getChainIndexToAbort() const { return chainIndexToAbort; }

  /// Aborts 50 levels below the top, unless bootstrapping is automatic.
  void enableAbort();

  /// Takes the abort level of another empty context; other contexts are
  /// ignored.
  void followAbortBehaviour(const HeContext& he);

  /// Raises the abort flag when chainIndex has reached the abort level.
  void checkAbort(int chainIndex) const;
};

} // namespace vantelis

#endif
