/*
 * Implements a backend whose ciphertexts and plaintexts keep their slot values in the clear as
 * complex numbers, so each HE operation is plain arithmetic on a vector. TestContext provides the
 * traits, slot count and chain indices, and its mutable log records selected calls. TestEncoder
 * copies values between plaintexts and ciphertexts. TestCiphertext and TestPlaintext do slot-wise
 * arithmetic and track chain index, scale and device. TestBootstrapEvaluator only resets the chain
 * index. makeTestContext builds and initialises a context, and slotCount and getTopChainIndex read
 * the requirement it was initialised with.
 */
#include "HeTestBackend.h"

#include <stdexcept>
#include <utility>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/utils/BinIoUtils.h"

namespace vantelis {
namespace testing {

namespace {

// Runs during static initialisation, so both kinds are registered before main. Because &&
// short-circuits, OtherTestContext is registered only if the first registration returns true.
const bool registered =
    HeContext::internalRegisterContext(new TestContext()) &&
    HeContext::internalRegisterContext(new OtherTestContext());

// Returns true for an empty vector as well. It backs isAllZeroes and the transparent mark set
// after a product with an all-zero plaintext.
bool allZero(const Values& vals)
{
  for (const std::complex<double>& v : vals)
    if (v != std::complex<double>(0, 0))
      return false;
  return true;
}

} // namespace

// ------------------------------------------------------------------ context

TestContext::TestContext()
{
  // Every TestContext starts with these four traits on; tests change them or others afterwards
  // through setTrait.
  traits.setBool("supportsExplicitChainIndices", true);
  traits.setBool("supportsComplexNumbers", true);
  traits.setBool("supportsCKKSBootstrapping", true);
  traits.setBool("supportsHandleTransparentCiphertexts", true);
}

void TestContext::setTrait(const std::string& key, bool value)
{
  traits.setBool(key, value);
}

void TestContext::init(const HeConfigRequirement& req)
{
  // The base init comes first, so initBootstrap runs on a context that already holds the
  // requirement.
  HeContext::init(req);
  initBootstrap();
}

bool TestContext::isConfigRequirementFeasible(
    const HeConfigRequirement& req) const
{
  const int n = req.numSlots;
  // Feasible only while setFeasible has not turned it off and numSlots is a power of two from 4 to
  // 64. For example, 8 passes (8 & 7 == 0) and 12 fails (12 & 11 == 8). The n >= 4 test also keeps
  // 0 away from the bit test.
  return feasible && n >= 4 && n <= 64 && (n & (n - 1)) == 0;
}

std::shared_ptr<AbstractCiphertext> TestContext::createAbstractCipher() const
{
  return std::make_shared<TestCiphertext>(*this);
}

std::shared_ptr<AbstractPlaintext> TestContext::createAbstractPlain() const
{
  return std::make_shared<TestPlaintext>(*this);
}

std::shared_ptr<AbstractEncoder> TestContext::getEncoder() const
{
  return std::make_shared<TestEncoder>(*this);
}

std::shared_ptr<AbstractBootstrapEvaluator>
TestContext::createAbstractBootstrapEvaluator(
    const BootstrapConfig& config) const
{
  return std::make_shared<TestBootstrapEvaluator>(*this, config);
}

int TestContext::slotCount() const { return requirement.numSlots; }

int TestContext::getTopChainIndex() const
{
  // The top chain index equals the depth, so depth 5 gives chain indices 5 down to 0.
  return requirement.multiplicationDepth;
}

std::shared_ptr<HeContext> TestContext::clone() const
{
  // Returns a fresh default-constructed context of the same kind. Traits changed by setTrait, the
  // flags, markers and the log are not carried over, and init has not run on it.
  return std::make_shared<TestContext>();
}

std::shared_ptr<HeContext> OtherTestContext::clone() const
{
  return std::make_shared<OtherTestContext>();
}

bool TestContext::publicFunctionsSupported(const PublicFunctions&) const
{
  return pfSupported;
}

int TestContext::getChainIndexAfterBootstrapping() const
{
  // After bootstrapping, a ciphertext is back at the top chain index.
  return getTopChainIndex();
}

BootstrapConfig
TestContext::getBootstrapChainIndexes(const HeConfigRequirement& req) const
{
  BootstrapConfig config;
  // Targets the top index and allows bootstrapping from chain index 1, matching
  // getMinChainIndexForBootstrapping.
  config.target_chain_index = req.multiplicationDepth;
  config.min_chain_index_for_bootstrapping = 1;
  return config;
}

double TestContext::getAccurateScale(int chainIndex) const
{
  // Grows linearly with the chain index: index 0 gives 1024 and index 3 gives 4 * 1024 = 4096.
  return 1024.0 * (chainIndex + 1);
}

std::vector<double> TestContext::getMaxAllowedValues() const
{
  // A fixed list that does not depend on the requirement.
  return {10, 30, 20, 40, 5, 15};
}

void TestContext::saveImpl(std::ostream& out,
                           const PublicFunctions& publicFunctions) const
{
  HeContext::saveImpl(out, publicFunctions);
  // The marker follows the base context's data, and loadImpl reads it back at the same place.
  BinIoUtils::writeInt32(out, backendMarker);
}

void TestContext::loadImpl(std::istream& in)
{
  HeContext::loadImpl(in);
  backendMarker = BinIoUtils::readInt32(in);
}

void TestContext::saveSecretKey(std::ostream& out, bool seedOnly)
{
  HeContext::saveSecretKey(out, seedOnly);
  // The key value is appended after the base key data, in the order readSecretKey reads it.
  BinIoUtils::writeInt32(out, secretKeyValue);
}

void TestContext::swapLoadedState(HeContext& other) noexcept
{
  HeContext::swapLoadedState(other);
  // The static_cast is unchecked, so other must be a TestContext or OtherTestContext. Only
  // backendMarker is swapped here; secretKeyValue stays with each object.
  std::swap(backendMarker, static_cast<TestContext&>(other).backendMarker);
}

std::function<void()> TestContext::readSecretKey(std::istream& in, bool seedOnly)
{
  HeContext::readSecretKey(in, seedOnly);
  // The value is read now, which advances the stream, but it is stored only when the caller runs
  // the returned action. Until then, secretKeyValue keeps its old value.
  const int value = BinIoUtils::readInt32(in);
  return [this, value] { secretKeyValue = value; };
}

// ---------------------------------------------------------------- plaintext

TestPlaintext::TestPlaintext(const TestContext& he) : AbstractPlaintext(he) {}

std::shared_ptr<AbstractPlaintext> TestPlaintext::doClone() const
{
  return std::make_shared<TestPlaintext>(*this);
}

std::streamoff TestPlaintext::save(std::ostream& stream) const
{
  // Returns the bytes written, measured as the distance the put position moved. The field order
  // must match load.
  const std::streampos start = stream.tellp();
  BinIoUtils::writeInt32(stream, chainIndex);
  BinIoUtils::writeDouble(stream, scale);
  BinIoUtils::writeComplexVector(stream, vals);
  return stream.tellp() - start;
}

std::streamoff TestPlaintext::load(std::istream& stream)
{
  const std::streampos start = stream.tellg();
  chainIndex = BinIoUtils::readInt32(stream);
  scale = BinIoUtils::readDouble(stream);
  vals = BinIoUtils::readComplexVector(stream, 1 << 16);
  return stream.tellg() - start;
}

void TestPlaintext::add(const AbstractPlaintext& other)
{
  // Adds over this plaintext's length. A non-TestPlaintext makes the reference dynamic_cast throw
  // std::bad_cast. Chain index and scale stay as they were.
  const TestPlaintext& p = dynamic_cast<const TestPlaintext&>(other);
  for (size_t i = 0; i < vals.size(); ++i)
    vals[i] += p.vals[i];
}

void TestPlaintext::toDevice(DeviceType type, int deviceId)
{
  device = Device(type, deviceId);
}

void TestPlaintext::setChainIndex(int ci)
{
  // Keeping or lowering the index is allowed; raising it throws.
  if (ci > chainIndex)
    throw std::runtime_error("a plaintext cannot be raised");
  chainIndex = ci;
}

bool TestPlaintext::isAllZeroes() const { return allZero(vals); }

void TestPlaintext::rotate(int k)
{
  // Each rotation amount is logged before the values move.
  static_cast<const TestContext&>(he).log().rotations.push_back(k);
  const int n = slotCount();
  Values res(n);
  for (int j = 0; j < n; ++j)
    res[j] = vals[((j + k) % n + n) % n];
  vals = res;
}

// --------------------------------------------------------------- ciphertext

TestCiphertext::TestCiphertext(const TestContext& he) : AbstractCiphertext(he)
{}

const TestContext& TestCiphertext::testContext() const
{
  // The constructor only accepts a TestContext, so this cast matches the stored context.
  return static_cast<const TestContext&>(he);
}

std::shared_ptr<AbstractCiphertext> TestCiphertext::doClone() const
{
  return std::make_shared<TestCiphertext>(*this);
}

std::streamoff TestCiphertext::save(std::ostream& stream) const
{
  const std::streampos start = stream.tellp();
  BinIoUtils::writeInt32(stream, chainIndex);
  BinIoUtils::writeDouble(stream, scale);
  // Unlike the plaintext form, the empty and transparent flags are saved too, before the values.
  BinIoUtils::writeBool(stream, empty);
  BinIoUtils::writeBool(stream, transparent);
  BinIoUtils::writeComplexVector(stream, vals);
  return stream.tellp() - start;
}

std::streamoff TestCiphertext::load(std::istream& stream)
{
  const std::streampos start = stream.tellg();
  chainIndex = BinIoUtils::readInt32(stream);
  scale = BinIoUtils::readDouble(stream);
  empty = BinIoUtils::readBool(stream);
  transparent = BinIoUtils::readBool(stream);
  vals = BinIoUtils::readComplexVector(stream, 1 << 16);
  return stream.tellg() - start;
}

const TestCiphertext&
TestCiphertext::peer(const AbstractCiphertext& other) const
{
  // The reference dynamic_cast throws std::bad_cast when the operand belongs to another backend.
  return dynamic_cast<const TestCiphertext&>(other);
}

const TestPlaintext& TestCiphertext::peer(const AbstractPlaintext& other) const
{
  return dynamic_cast<const TestPlaintext&>(other);
}

// Unless the traits say the backend matches chain indices itself, operands
// must arrive at one chain index: that is the handles' job.
void TestCiphertext::requireSameChainIndex(int other) const
{
  // Equal indices always pass. A lower other index needs the reduce trait, and a higher one needs
  // either the reduce or the increase-PTile trait. For example, this at 3 and other at 2 with
  // reduce off throws.
  if (other == chainIndex)
    return;
  const HeTraits& traits = he.getTraits();
  if (other < chainIndex && traits.automaticallyMatchChainIndicesReduce())
    return;
  if (other > chainIndex && (traits.automaticallyMatchChainIndicesReduce() ||
                             traits.automaticallyMatchChainIndicesIncreasePTile()))
    return;
  throw std::runtime_error("operands at different chain indices");
}

void TestCiphertext::add(const AbstractCiphertext& other)
{
  const TestCiphertext& c = peer(other);
  requireSameChainIndex(c.chainIndex);
  for (size_t i = 0; i < vals.size(); ++i)
    vals[i] += c.vals[i];
  // When the traits let mismatched indices through, the sum takes the lower index: 4 and 2 give 2.
  chainIndex = std::min(chainIndex, c.chainIndex);
  // The sum is transparent only if both operands were.
  transparent = transparent && c.transparent;
}

void TestCiphertext::addRaw(const AbstractCiphertext& other) { add(other); }

void TestCiphertext::sub(const AbstractCiphertext& other)
{
  const TestCiphertext& c = peer(other);
  requireSameChainIndex(c.chainIndex);
  for (size_t i = 0; i < vals.size(); ++i)
    vals[i] -= c.vals[i];
  chainIndex = std::min(chainIndex, c.chainIndex);
  transparent = transparent && c.transparent;
}

void TestCiphertext::subRaw(const AbstractCiphertext& other) { sub(other); }

void TestCiphertext::multiplyRaw(const AbstractCiphertext& other)
{
  const TestCiphertext& c = peer(other);
  requireSameChainIndex(c.chainIndex);
  for (size_t i = 0; i < vals.size(); ++i)
    vals[i] *= c.vals[i];
  // Transparency is left as it was.
  chainIndex = std::min(chainIndex, c.chainIndex);
}

void TestCiphertext::multiply(const AbstractCiphertext& other)
{
  multiplyRaw(other);
  // Rescale lowers the chain index by one. At chain index 0 it throws "out of chain indices" after
  // the values have already been multiplied.
  rescale();
}

void TestCiphertext::addPlain(const AbstractPlaintext& other)
{
  const TestPlaintext& p = peer(other);
  // Plaintext sums leave chain index, scale and transparency unchanged.
  requireSameChainIndex(p.chainIndex);
  for (size_t i = 0; i < vals.size(); ++i)
    vals[i] += p.vals[i];
}

void TestCiphertext::addPlainRaw(const AbstractPlaintext& other)
{
  addPlain(other);
}

void TestCiphertext::subPlain(const AbstractPlaintext& other)
{
  const TestPlaintext& p = peer(other);
  requireSameChainIndex(p.chainIndex);
  for (size_t i = 0; i < vals.size(); ++i)
    vals[i] -= p.vals[i];
}

void TestCiphertext::subPlainRaw(const AbstractPlaintext& other)
{
  subPlain(other);
}

void TestCiphertext::multiplyPlainRaw(const AbstractPlaintext& other)
{
  const TestPlaintext& p = peer(other);
  requireSameChainIndex(p.chainIndex);
  // Counts every raw plaintext product, including those made through multiplyPlain.
  testContext().log().multiplyPlainCalls++;
  for (size_t i = 0; i < vals.size(); ++i)
    vals[i] *= p.vals[i];
  // An all-zero plaintext zeroes every slot, so the ciphertext is marked transparent. A non-zero
  // plaintext does not clear an earlier mark.
  if (allZero(p.vals))
    transparent = true;
}

void TestCiphertext::multiplyPlain(const AbstractPlaintext& other)
{
  multiplyPlainRaw(other);
  rescale();
}

void TestCiphertext::squareRaw()
{
  // No chain-index check is needed with a single operand; square adds the rescale.
  for (std::complex<double>& v : vals)
    v *= v;
}

void TestCiphertext::square()
{
  squareRaw();
  rescale();
}

void TestCiphertext::multiplyScalar(long scalar)
{
  // Each overload counts itself before delegating, so the count grows even if the base call
  // throws.
  testContext().log().multiplyScalarLongCalls++;
  AbstractCiphertext::multiplyScalar(scalar);
}

void TestCiphertext::multiplyScalar(double scalar)
{
  testContext().log().multiplyScalarDoubleCalls++;
  AbstractCiphertext::multiplyScalar(scalar);
}

void TestCiphertext::multiplyScalar(const std::complex<double>& scalar)
{
  testContext().log().multiplyScalarComplexCalls++;
  AbstractCiphertext::multiplyScalar(scalar);
}

void TestCiphertext::conjugate()
{
  for (std::complex<double>& v : vals)
    v = std::conj(v);
}

void TestCiphertext::negate()
{
  for (std::complex<double>& v : vals)
    v = -v;
}

void TestCiphertext::rotate(int k)
{
  // Follows the same left-rotation rule as TestPlaintext::rotate and logs into the same list.
  testContext().log().rotations.push_back(k);
  const int n = slotCount();
  Values res(n);
  for (int j = 0; j < n; ++j)
    res[j] = vals[((j + k) % n + n) % n];
  vals = res;
}

void TestCiphertext::toDevice(DeviceType type, int deviceId)
{
  device = Device(type, deviceId);
}

void TestCiphertext::setChainIndex(int ci)
{
  // Raising throws, and so does going below 0, which is how rescale fails at chain index 0.
  if (ci > chainIndex)
    throw std::runtime_error("a ciphertext cannot be raised");
  if (ci < 0)
    throw std::runtime_error("out of chain indices");
  chainIndex = ci;
}

// ------------------------------------------------------------------ encoder

namespace {

void fill(const TestContext& he,
          AbstractPlaintext& res,
          const Values& vals,
          int chainIndex,
          double scale,
          const Device& device)
{
  // Throws std::bad_cast unless res is a TestPlaintext.
  TestPlaintext& p = dynamic_cast<TestPlaintext&>(res);
  // Fewer values than slots are padded with zeros by the resize below, while more throw. With 8
  // slots, {1, 2, 3} becomes 1, 2, 3 followed by five zeros.
  if (static_cast<int>(vals.size()) > he.slotCount())
    throw std::invalid_argument("more values than slots");
  p.vals = vals;
  p.vals.resize(he.slotCount());
  // -1 asks for the top chain index, for example 5 with makeTestContext's defaults.
  p.chainIndex = chainIndex == -1 ? he.getTopChainIndex() : chainIndex;
  p.scale = scale;
  p.device = device;
}

} // namespace

double TestEncoder::getDefaultScale(int) const
{
  // The chain index is ignored. A scale set through setDefaultScale wins; otherwise the context's
  // default scale is used.
  return defaultScale.value_or(he.getDefaultScale());
}

void TestEncoder::encode(AbstractPlaintext& res,
                         const std::vector<double>& vals,
                         int chainIndex) const
{
  // Real inputs become complex values with a zero imaginary part.
  fill(he, res, Values(vals.begin(), vals.end()), chainIndex,
       getDefaultScale(chainIndex), getDefaultDevice());
}

void TestEncoder::encode(AbstractPlaintext& res,
                         const std::vector<std::complex<double>>& vals,
                         int chainIndex) const
{
  fill(he, res, vals, chainIndex, getDefaultScale(chainIndex),
       getDefaultDevice());
}

std::vector<double>
TestEncoder::decodeDouble(const AbstractPlaintext& src) const
{
  const TestPlaintext& p = dynamic_cast<const TestPlaintext&>(src);
  std::vector<double> res;
  // Drops the imaginary parts and returns one entry per stored slot.
  for (const std::complex<double>& v : p.vals)
    res.push_back(v.real());
  return res;
}

std::vector<std::complex<double>>
TestEncoder::decodeComplex(const AbstractPlaintext& src) const
{
  return dynamic_cast<const TestPlaintext&>(src).vals;
}

void TestEncoder::encrypt(AbstractCiphertext& res,
                          const AbstractPlaintext& src) const
{
  TestCiphertext& c = dynamic_cast<TestCiphertext&>(res);
  const TestPlaintext& p = dynamic_cast<const TestPlaintext&>(src);
  c.vals = p.vals;
  c.chainIndex = p.chainIndex;
  c.scale = p.scale;
  // A fresh encryption is never empty or transparent, whatever res held before.
  c.empty = false;
  c.transparent = false;
  c.device = getDefaultDevice();
}

void TestEncoder::decrypt(AbstractPlaintext& res,
                          const AbstractCiphertext& src) const
{
  // Throws after setHasSecretKey(false), checked before any cast.
  if (!he.hasSecretKey())
    throw std::runtime_error("decryption needs the secret key");
  TestPlaintext& p = dynamic_cast<TestPlaintext&>(res);
  const TestCiphertext& c = dynamic_cast<const TestCiphertext&>(src);
  p.vals = c.vals;
  p.chainIndex = c.chainIndex;
  p.scale = c.scale;
  p.device = getDefaultDevice();
}

// ------------------------------------------------------- bootstrap evaluator

void TestBootstrapEvaluator::bootstrap(CTile& c,
                                       std::optional<BootstrapConfig>) const
{
  // Only the chain index moves, to the top. The slot values, the scale and the config argument are
  // untouched.
  testHe.log().bootstraps++;
  dynamic_cast<TestCiphertext&>(c.getImpl()).chainIndex =
      testHe.getChainIndexAfterBootstrapping();
}

// ------------------------------------------------------------------ helpers

std::shared_ptr<TestContext> makeTestContext(int slots, int depth)
{
  auto he = std::make_shared<TestContext>();
  HeConfigRequirement req;
  req.numSlots = slots;
  req.multiplicationDepth = depth;
  // The precisions are fixed at 40 and 10; only slots and depth come from the caller. init also
  // runs initBootstrap.
  req.fractionalPartPrecision = 40;
  req.integerPartPrecision = 10;
  he->init(req);
  return he;
}

Values decrypt(const CTile& tile)
{
  // Builds a core Encoder from the tile's own context and returns every slot as a complex value.
  return Encoder(tile.getHeContext()).decryptDecodeComplex(tile);
}

} // namespace testing
} // namespace vantelis
