#ifndef VANTELIS_HEBASE_SEAL_SEALCKKSCONTEXT_H
#define VANTELIS_HEBASE_SEAL_SEALCKKSCONTEXT_H

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <seal/seal.h>

#include "hebase/HeContext.h"

namespace vantelis {

/// The HE context of the CKKS scheme over the SEAL-compatible engine: turns a
/// configuration requirement into CKKS parameters, owns every key and engine
/// tool, and keeps one exact scale per chain index.
class SealCkksContext : public HeContext
{
public:
  using SeedArray = std::array<std::uint64_t, 8>;

private:
  const seal::Modulus& primeAt(int i) const;

  std::optional<SeedArray> seedArray;
  std::shared_ptr<seal::SEALContext> sealContext;
  std::shared_ptr<seal::KeyGenerator> keyGenerator;
  std::shared_ptr<seal::PublicKey> publicKey;
  std::shared_ptr<seal::SecretKey> secretKey;
  std::shared_ptr<seal::RelinKeys> relinKeys;
  std::shared_ptr<seal::GaloisKeys> galKeys;
  std::shared_ptr<seal::Encryptor> encryptor;
  std::shared_ptr<seal::Evaluator> evaluator;
  std::shared_ptr<seal::Decryptor> decryptor;
  std::shared_ptr<seal::CKKSEncoder> encoder;
  std::shared_ptr<seal::EncryptionParameters> params;
  int securityLevel = 128;
  std::string signature;
  bool useAccurateScaling = true;
  std::vector<double> accurateScalesTable;

  friend class SealCkksEncoder;
  friend class SealCkksPlaintext;
  friend class SealCkksCiphertext;

  /// Builds the whole engine state into this (uninitialised) object; callers
  /// build into a scratch context and adopt the result, so a failure leaves
  /// the real context untouched.
  void buildSealState(const seal::EncryptionParameters& parms,
                      const PublicFunctions& publicFunctions);

  /// Moves the engine state and the default scale of a scratch context into
  /// this one. Cannot fail.
  void adoptSealState(SealCkksContext& staged) noexcept;

  /// Reads the backend part of a context stream into this scratch context.
  void readBackendPart(std::istream& in, const PublicFunctions& pf);

  /// Refuses loaded parameters the engine cannot use (a modulus above what
  /// the loaded security level allows included) or that hold no special
  /// prime, before any key is read against them. Loaded parameters are
  /// judged by what they are, not by whether today's prime layout would
  /// choose them: files of earlier layouts keep loading.
  void refuseUnusableParameters() const;

  /// Refuses a loaded requirement that does not describe the loaded
  /// parameters of the scratch context: everything built from the
  /// requirement (the rotation mapper, the slot count of tile tensors) would
  /// otherwise follow a claim the keys cannot honour.
  void validateLoadedRequirement(const SealCkksContext& staged) const;

  /// Refuses, once the requirement's own bounds are checked, loaded
  /// parameters it does not describe or that are not those of its primes:
  /// precisions other than the primes', a Galois key missing for a rotation
  /// step or conjugation the requirement lists, an accurate-scale table
  /// other than the one the primes give.
  void validateLoadedParameters(const SealCkksContext& staged) const;

  /// Why a complete requirement is not feasible on this context (what it
  /// needs against what bounds it, and what would fit), or "" when it is.
  std::string infeasibilityReason(const HeConfigRequirement& req) const;

  /// What init refuses beyond validateRequirement: a requirement today's
  /// prime layout cannot meet, with the reason.
  void refuseInfeasible(const HeConfigRequirement& req) const;

  /// Whether a scale is the table's exact scale of the chain index, to
  /// within machine epsilon relative to the larger of the two (or to 1).
  /// Plaintexts and ciphertexts judge their scales by this one test.
  bool matchesAccurateScale(double scale, int chainIndex) const;

  static std::string makeSignature(const seal::EncryptionParameters& parms,
                                   int securityLevel);
  static int mapSecurityLevel(int requested);

public:
  SealCkksContext();
  ~SealCkksContext() override;

  SealCkksContext(const SealCkksContext&) = delete;
  SealCkksContext& operator=(const SealCkksContext&) = delete;

  // Parameter selection and feasibility.
  int getMaxPolyModulusLength(int securityLevel, int polyDegree) const;
  bool isConfigRequirementFeasible(const HeConfigRequirement& req) const override;
  int getBestFeasibleMulDepth(const HeConfigRequirement& req) const override;
  int getBestFeasibleFractionalPartPrecision(
      const HeConfigRequirement& req) const override;
  static seal::EncryptionParameters genParams(int polyDegree,
                                              int fractionalBits,
                                              int multiplicationDepth,
                                              int integerBits);
  BootstrapConfig getBootstrapChainIndexes(
      const HeConfigRequirement& req) const override;
  int getMinChainIndexForBootstrapping() const override;
  int getChainIndexAfterBootstrapping() const override;
  int getMinSupportedNumSlots() const override;
  int getMaxSupportedNumSlots() const override;
  bool publicFunctionsSupported(const PublicFunctions& pf) const override;

  // Initialisation and keys.
  void init(const HeConfigRequirement& req) override;
  /// The bounds of the requirement's fields, checked at init and at load.
  /// Whether today's prime layout can meet the requirement is init's
  /// question alone (refuseInfeasible): a loaded context is judged by the
  /// parameters it holds.
  void validateRequirement(const HeConfigRequirement& req) const override;
  void initHelper(const seal::EncryptionParameters& parms,
                  const PublicFunctions& publicFunctions);
  void initAndSaveOrLoad(const HeConfigRequirement& req);
  static std::shared_ptr<seal::SecretKey>
  createSecretKey(const seal::EncryptionParameters& parms,
                  seal::sec_level_type securityLevel,
                  const SeedArray& seed);
  static SeedArray getRandomSeed();

  std::shared_ptr<HeContext> clone() const override;
  std::shared_ptr<AbstractEncoder> getEncoder() const override;
  std::shared_ptr<AbstractPlaintext> createAbstractPlain() const override;
  std::shared_ptr<AbstractCiphertext> createAbstractCipher() const override;
  std::shared_ptr<AbstractBootstrapEvaluator>
  createAbstractBootstrapEvaluator(const BootstrapConfig& config) const override;

  bool hasSecretKey() const override;
  int slotCount() const override;
  int getTopChainIndex() const override;
  int getSecurityLevel() const override;
  std::string getLibraryName() const override;
  std::string getSchemeName() const override;
  std::string getSignature() const override;

  const seal::Encryptor& getEncryptor() const;
  const seal::RelinKeys& getRelinKeys() const;
  const seal::GaloisKeys& getGalKeys() const;
  const seal::parms_id_type& getParmsId(int chainIndex) const;

  /// Throws when the context has not been initialised, so tiles made before
  /// init fail cleanly instead of reaching a missing engine context.
  const std::shared_ptr<seal::SEALContext>& getSealContext() const;
  const seal::Evaluator& getEvaluator() const;
  const seal::CKKSEncoder& getCkksEncoder() const;
  const seal::EncryptionParameters& getParams() const;

  // Accurate scaling and the modulus chain.
  void setUseAccurateScaling(bool v);
  bool getUseAccurateScaling() const { return useAccurateScaling; }
  void initAccurateScalesTable();
  double getAccurateScale(int chainIndex) const override;
  std::shared_ptr<std::vector<std::uint64_t>> getModulusChain() const override;
  int getBitCountAtChainIndex(int i) const;
  /// The value of prime i of the parameters (i as in getBitCountAtChainIndex).
  double getPrimeAtChainIndex(int i) const;
  int getTotalBitCountAtChainIndex(int i) const;
  std::vector<double> getMaxAllowedValues() const override;

  // Persistence and reports.
  void saveSecretKey(std::ostream& out, bool seedOnly) override;
  void assertSavePublicFunctionsSupported(
      const PublicFunctions& pf) const override;
  std::map<std::string, int> getEstimatedMeasures() const override;
  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;
  void printSignature(std::ostream& out) const override;
  void print(std::ostream& out) const;

protected:
  void saveImpl(std::ostream& out,
                const PublicFunctions& publicFunctions) const override;
  void loadImpl(std::istream& in) override;
  void swapLoadedState(HeContext& other) noexcept override;
  std::function<void()> readSecretKey(std::istream& in, bool seedOnly) override;
};

} // namespace vantelis

#endif
