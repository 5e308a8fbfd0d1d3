// A small backend that computes on clear values, for testing the HE core
// without any real backend. Its context registers under "Test_Test" (and a
// second kind under "Other_Test"); tests switch its traits at will.
#ifndef VANTELIS_TESTS_HEBASE_HETESTBACKEND_H
#define VANTELIS_TESTS_HEBASE_HETESTBACKEND_H

#include <complex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hebase/HeContext.h"
#include "hebase/impl/AbstractCiphertext.h"
#include "hebase/impl/AbstractEncoder.h"
#include "hebase/impl/AbstractPlaintext.h"
#include "math/bootstrap/impl/AbstractBootstrapEvaluator.h"

namespace vantelis {
namespace testing {

using Values = std::vector<std::complex<double>>;

/// Calls of the backend that tests want to observe.
struct TestBackendLog
{
  // Each rotate on a TestPlaintext or TestCiphertext appends its k, in call order.
  std::vector<int> rotations;
  // Increased once per TestBootstrapEvaluator::bootstrap call.
  int bootstraps = 0;
  // Each multiplyScalar overload has its own counter, so tests can see which overload a call
  // resolved to.
  int multiplyScalarLongCalls = 0;
  int multiplyScalarDoubleCalls = 0;
  int multiplyScalarComplexCalls = 0;
  // Counts multiplyPlainRaw, which every multiplyPlain goes through.
  int multiplyPlainCalls = 0;
};

// Tests steer this context through setters for the traits, the secret-key flag, feasibility and
// public-function support, and read its call log.
class TestContext : public HeContext
{
public:
  TestContext();

  /// Switches one trait (any key of the traits' scheme).
  void setTrait(const std::string& key, bool value);

  // With false, TestEncoder::decrypt throws.
  void setHasSecretKey(bool value) { secretKey = value; }
  // With false, isConfigRequirementFeasible rejects every requirement.
  void setFeasible(bool value) { feasible = value; }
  // publicFunctionsSupported returns this value whatever functions are asked about.
  void setPublicFunctionsSupported(bool value) { pfSupported = value; }

  // Const yet returns a writable log, because backendLog is mutable. Ciphertexts and the evaluator
  // hold only a const context and still record their calls.
  TestBackendLog& log() const { return backendLog; }

  void init(const HeConfigRequirement& requirement) override;
  bool isConfigRequirementFeasible(
      const HeConfigRequirement& requirement) const override;
  std::shared_ptr<AbstractCiphertext> createAbstractCipher() const override;
  std::shared_ptr<AbstractPlaintext> createAbstractPlain() const override;
  std::shared_ptr<AbstractEncoder> getEncoder() const override;
  std::shared_ptr<AbstractBootstrapEvaluator>
  createAbstractBootstrapEvaluator(const BootstrapConfig& config) const override;
  // Reports the flag only; the context holds no key material.
  bool hasSecretKey() const override { return secretKey; }
  int slotCount() const override;
  int getTopChainIndex() const override;
  int getSecurityLevel() const override { return 128; }
  std::string getLibraryName() const override { return "Test"; }
  std::string getSchemeName() const override { return "Test"; }
  std::shared_ptr<HeContext> clone() const override;
  bool publicFunctionsSupported(
      const PublicFunctions& publicFunctions) const override;
  // Matches min_chain_index_for_bootstrapping in getBootstrapChainIndexes.
  int getMinChainIndexForBootstrapping() const override { return 1; }
  int getChainIndexAfterBootstrapping() const override;
  BootstrapConfig
  getBootstrapChainIndexes(const HeConfigRequirement& requirement) const override;
  double getAccurateScale(int chainIndex) const override;
  std::vector<double> getMaxAllowedValues() const override;
  // Matches the 64-slot upper bound in isConfigRequirementFeasible.
  int getMaxSupportedNumSlots() const override { return 64; }
  // Returns 5 for any requirement, the same as makeTestContext's default depth.
  int getBestFeasibleMulDepth(const HeConfigRequirement&) const override
  {
    return 5;
  }

  void saveImpl(std::ostream& out,
                const PublicFunctions& publicFunctions) const override;
  void loadImpl(std::istream& in) override;
  void saveSecretKey(std::ostream& out, bool seedOnly = false) override;
  void swapLoadedState(HeContext& other) noexcept override;
  // Reads the key value at once but returns an action that stores it later.
  std::function<void()> readSecretKey(std::istream& in, bool seedOnly) override;

  /// The backend's own part of the context stream.
  int backendMarker = 0;
  /// The "key" of the secret-key stream.
  int secretKeyValue = 0;

protected:
  // Defaults: a secret key is present, every requirement is feasible and public functions are
  // supported.
  bool secretKey = true;
  bool feasible = true;
  bool pfSupported = true;
  // Mutable so that const members can return it for writing through log().
  mutable TestBackendLog backendLog;
};

/// The same backend under another library name.
class OtherTestContext : public TestContext
{
public:
  // Only the library name differs, so it registers as a separate kind, and its clone override
  // keeps that kind.
  std::string getLibraryName() const override { return "Other"; }
  std::shared_ptr<HeContext> clone() const override;
};

class TestPlaintext : public AbstractPlaintext
{
public:
  explicit TestPlaintext(const TestContext& he);

  std::shared_ptr<AbstractPlaintext> doClone() const override;
  std::streamoff save(std::ostream& stream) const override;
  std::streamoff load(std::istream& stream) override;
  void add(const AbstractPlaintext& other) override;
  void toDevice(DeviceType type, int deviceId) override;
  Device getCurrentDevice() const override { return device; }
  void setChainIndex(int ci) override;
  int getChainIndex() const override { return chainIndex; }
  void setScale(double s) override { scale = s; }
  double getScale() const override { return scale; }
  int slotCount() const override { return he.slotCount(); }
  bool isAllZeroes() const override;
  void rotate(int k) override;

  // Holds one complex value per slot after encoding and is empty before that.
  Values vals;
  // Stays -1 until an encode, decrypt or load sets it.
  int chainIndex = -1;
  double scale = 1;
  Device device{DEVICE_CPU, 0};
};

class TestCiphertext : public AbstractCiphertext
{
public:
  explicit TestCiphertext(const TestContext& he);

  std::shared_ptr<AbstractCiphertext> doClone() const override;
  std::streamoff save(std::ostream& stream) const override;
  std::streamoff load(std::istream& stream) override;

  void add(const AbstractCiphertext& other) override;
  void addRaw(const AbstractCiphertext& other) override;
  void sub(const AbstractCiphertext& other) override;
  void subRaw(const AbstractCiphertext& other) override;
  /// The product rescales: one chain index lower.
  void multiply(const AbstractCiphertext& other) override;
  void multiplyRaw(const AbstractCiphertext& other) override;
  void addPlain(const AbstractPlaintext& other) override;
  void addPlainRaw(const AbstractPlaintext& other) override;
  void subPlain(const AbstractPlaintext& other) override;
  void subPlainRaw(const AbstractPlaintext& other) override;
  void multiplyPlain(const AbstractPlaintext& other) override;
  void multiplyPlainRaw(const AbstractPlaintext& other) override;
  void square() override;
  void squareRaw() override;

  using AbstractCiphertext::multiplyScalar;
  void multiplyScalar(long scalar) override;
  void multiplyScalar(double scalar) override;
  void multiplyScalar(const std::complex<double>& scalar) override;

  // Does nothing, because products of clear values need no relinearisation.
  void relinearize() override {}
  // Rescaling only lowers the chain index, through setChainIndex, which throws below 0. Values and
  // scale are untouched.
  void rescale() override { setChainIndex(chainIndex - 1); }
  void rescaleRaw() override { rescale(); }
  void setScale(double s) override { scale = s; }
  double getScale() const override { return scale; }
  void conjugate() override;
  void conjugateRaw() override { conjugate(); }
  void negate() override;
  void rotate(int k) override;
  void toDevice(DeviceType type, int deviceId) override;
  Device getCurrentDevice() const override { return device; }
  using AbstractCiphertext::setChainIndex;
  // The using declaration above keeps the base's other setChainIndex overloads visible beside this
  // override.
  void setChainIndex(int ci) override;
  int getChainIndex() const override { return chainIndex; }
  int slotCount() const override { return he.slotCount(); }
  bool isEmpty() const override { return empty; }
  bool isTransparent() const override { return transparent; }

  const TestContext& testContext() const;

  Values vals;
  int chainIndex = -1;
  double scale = 1;
  // Stays true until encrypt or load clears it; isEmpty reports it.
  bool empty = true;
  /// Set by a product with an all-zero plaintext, as a real scheme would
  /// leave a ciphertext that decrypts without the key.
  bool transparent = false;
  Device device{DEVICE_CPU, 0};

private:
  // Both overloads throw std::bad_cast for an operand from another backend.
  const TestCiphertext& peer(const AbstractCiphertext& other) const;
  const TestPlaintext& peer(const AbstractPlaintext& other) const;
  void requireSameChainIndex(int other) const;
};

class TestEncoder : public AbstractEncoder
{
public:
  // Stores a reference, so the context must outlive the encoder.
  explicit TestEncoder(const TestContext& he) : he(he) {}

  using AbstractEncoder::encode;
  void encode(AbstractPlaintext& res,
              const std::vector<double>& vals,
              int chainIndex) const override;
  void encode(AbstractPlaintext& res,
              const std::vector<std::complex<double>>& vals,
              int chainIndex) const override;
  std::vector<double> decodeDouble(const AbstractPlaintext& src) const override;
  std::vector<std::complex<double>>
  decodeComplex(const AbstractPlaintext& src) const override;
  void encrypt(AbstractCiphertext& res,
               const AbstractPlaintext& src) const override;
  void decrypt(AbstractPlaintext& res,
               const AbstractCiphertext& src) const override;
  void setDefaultScale(double scale) override { defaultScale = scale; }
  double getDefaultScale(int) const override;
  const HeContext& getHeContext() const override { return he; }

private:
  const TestContext& he;
  // Stays empty until setDefaultScale; getDefaultScale then prefers it to the context's scale.
  std::optional<double> defaultScale;
};

/// Raises a tile to the top chain index and counts the calls.
class TestBootstrapEvaluator : public AbstractBootstrapEvaluator
{
public:
  // Keeps a TestContext reference for the log and the post-bootstrap chain index, and this context
  // must outlive the evaluator.
  TestBootstrapEvaluator(const TestContext& he, const BootstrapConfig& config)
      : AbstractBootstrapEvaluator(he, config), testHe(he)
  {}

  // The optional config is not used.
  void bootstrap(CTile& c,
                 std::optional<BootstrapConfig> config) const override;

  using AbstractBootstrapEvaluator::moveToGpuIfHybrid;
  using AbstractBootstrapEvaluator::switchBackFromGpuIfHybrid;

private:
  const TestContext& testHe;
};

/// A context of 8 slots and depth 5, initialised for the common cases.
std::shared_ptr<TestContext> makeTestContext(int slots = 8, int depth = 5);

/// The values of a ciphertext tile, decrypted.
Values decrypt(const CTile& tile);

} // namespace testing
} // namespace vantelis

#endif
