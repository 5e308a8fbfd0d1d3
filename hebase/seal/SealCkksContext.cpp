#include "hebase/seal/SealCkksContext.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string.h>

#include "hebase/FileUtils.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/JsonWrapper.h"
#include "hebase/seal/SealCkksCiphertext.h"
#include "hebase/seal/SealCkksEncoder.h"
#include "hebase/seal/SealCkksPlaintext.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/DecimalText.h"
#include "hebase/utils/EnvironmentDirs.h"
#include "hebase/utils/PrintUtils.h"
#include "hebase/utils/ScaleCheck.h"
#include "math/MathUtils.h"
#include "math/bootstrap/seal/SealBootstrapEvaluator.h"
#include "math/bootstrap/seal/SealBootstrapUtils.h"

namespace vantelis {

namespace {

// The prototype every SEAL_CKKS context is cloned from.
const bool sealCkksContextRegistered =
    HeContext::internalRegisterContext(new SealCkksContext());

bool needsGaloisKeys(const PublicFunctions& pf)
{
  return pf.getRotate() != NO_ROTATIONS ||
         pf.getConjugate() != ConjugationSupport::FALSE;
}

// The rotation steps a context holds Galois keys for, 0 standing for
// conjugation: the custom steps, or by default every power of two in either
// direction. One list for the keys init makes and the keys a load requires.
std::vector<int> galoisKeySteps(const PublicFunctions& pf, std::size_t polyDegree)
{
  std::vector<int> steps = pf.getRotationSteps();
  if (pf.getConjugate() != ConjugationSupport::FALSE)
    steps.push_back(0);
  if (pf.getRotate() == DEFAULT_ROTATIONS) {
    for (std::size_t k = 1; k < polyDegree / 2; k *= 2) {
      steps.push_back(static_cast<int>(k));
      steps.push_back(-static_cast<int>(k));
    }
  }
  return steps;
}

// The scale at the top chain index T that comes back at chain index 0 after
// T rescales, each squaring the scale and dividing it by the prime it drops:
// the product over n = 1 ... T of q_n^(2^(n-1) / (2^T - 1)).
double balancedTopScale(const std::vector<std::uint64_t>& q)
{
  const int top = static_cast<int>(q.size()) - 1;
  double s = 1.0;
  const double denominator = std::pow(2.0, top) - 1;
  for (int n = top; n >= 1; --n)
    s = std::pow(static_cast<double>(q[n]), std::pow(2.0, n - 1) / denominator) * s;
  return s;
}

// The scale a tile carries at each chain index when it starts at the top
// with topScale and is rescaled down, chain index 0 first.
std::vector<double> scalesDownFrom(double topScale, const std::vector<std::uint64_t>& q)
{
  const int top = static_cast<int>(q.size()) - 1;
  std::vector<double> scales(top + 1, 0.0);
  scales[top] = topScale;
  for (int k = top - 1; k >= 0; --k)
    scales[k] = scales[k + 1] * scales[k + 1] / static_cast<double>(q[k + 1]);
  return scales;
}

// The ring degree of a slot count. Slot counts whose degree does not fit an
// int map to INT_MAX, which no table row and no ring accepts.
int polyDegreeOf(int numSlots)
{
  const long long degree = 2LL * numSlots;
  return degree > INT_MAX ? INT_MAX : static_cast<int>(degree);
}

// The sizes init needs, refused with the text of an infeasible requirement
// that names the field: the feasibility rules assume a complete requirement
// and assert otherwise.
void refuseUnsetSizes(const HeConfigRequirement& req)
{
  const std::string infeasible =
      "Given configuration requirement is not feasible: ";
  if (req.securityLevel == -1)
    throw std::runtime_error(infeasible + "securityLevel is -1 (not set)");
  struct Size
  {
    const char* name;
    int value;
    int minimum;
  };
  for (const Size& size :
       {Size{"numSlots", req.numSlots, 1},
        Size{"multiplicationDepth", req.multiplicationDepth, 0},
        Size{"fractionalPartPrecision", req.fractionalPartPrecision, 1},
        Size{"integerPartPrecision", req.integerPartPrecision, 0}})
    if (size.value < size.minimum)
      throw std::runtime_error(infeasible + size.name + " is " +
                               std::to_string(size.value) +
                               ", expected at least " +
                               std::to_string(size.minimum));
}

std::string separatorLine() { return std::string(53, '='); }

// SEAL's primes have at most 60 bits.
constexpr long long maxPrimeBits = 60;

// The ring degrees the security table bounds.
constexpr int tableDegrees[6] = {1024, 2048, 4096, 8192, 16384, 32768};

// The first prime carries one bit more than I + F: a value is decrypted at
// chain index 0 as a signed residue modulo q0, so abs(value) * 2^F must stay
// below q0 / 2. With I + F bits only values below 2^(I-1) would come back;
// the extra bit lets every value of abs < 2^I the integer precision promises
// come back at every chain index.
constexpr int firstPrimeExtraBits = 1;

long long firstPrimeBits(long long fractional, long long integer)
{
  return integer + fractional + firstPrimeExtraBits;
}

// Key switching (rotations, conjugation, relinearisation) divides its noise
// by the special prime, noise that grows with the largest data prime: a
// special prime smaller than the first prime leaves the ratio of the two in
// every rotated value. So it gets the first prime's bits.
long long specialPrimeBits(long long fractional, long long integer)
{
  return firstPrimeBits(fractional, integer);
}

// Bits of the coefficient modulus of a requirement, special prime included:
// F * (D + 2) + modulusBits(0, 0, I).
long long modulusBits(long long fractional, long long depth, long long integer)
{
  return firstPrimeBits(fractional, integer) + fractional * depth +
         specialPrimeBits(fractional, integer);
}

double roundedLog2(double v) { return std::round(std::log(v) / std::log(2.0)); }

std::string accurateScaleText(int chainIndex)
{
  return "Cannot load a SEAL CKKS context: its accurate scale at chain index " +
         std::to_string(chainIndex);
}

} // namespace

SealCkksContext::SealCkksContext()
{
  HeTraits& t = traits;
  t.setBool("supportsExplicitRescale", true);
  t.setBool("arithmeticRequiresDefaultScale", true);
  t.setBool("supportsSetScale", true);
  t.setBool("supportsExplicitChainIndices", true);
  t.setBool("supportsComplexNumbers", true);
  t.setBool("supportsScaledEncoding", true);
  t.setBool("supportsValuesLimitation", true);
  t.setBool("supportsSecKeySeed", true);
  t.setBool("supportsHandleTransparentCiphertexts", true);
  t.setBool("supportsModulusChainReporting", true);
  t.setBool("supportsScaleReporting", true);
  t.setBool("supportsGetSize", true);
}

namespace {

// The seed regenerates the whole secret key: no copy of it outlives its use.
void wipeSeed(void* words, std::size_t size) { explicit_bzero(words, size); }

} // namespace

SealCkksContext::~SealCkksContext()
{
  if (seedArray)
    wipeSeed(seedArray->data(), sizeof(SeedArray));
  accurateScalesTable.clear();
  signature.clear();
  params.reset();
  encoder.reset();
  decryptor.reset();
  evaluator.reset();
  encryptor.reset();
  galKeys.reset();
  relinKeys.reset();
  secretKey.reset();
  publicKey.reset();
  keyGenerator.reset();
  sealContext.reset();
}

// ---------------------------------------------------------------------------
// Parameter selection and feasibility
// ---------------------------------------------------------------------------

int SealCkksContext::getMaxPolyModulusLength(int secLevel, int polyDegree) const
{
  if (secLevel == 0)
    return INT_MAX;
  int row;
  if (secLevel <= 128)
    row = 0;
  else if (secLevel <= 192)
    row = 1;
  else if (secLevel <= 256)
    row = 2;
  else
    throw std::runtime_error("Security level above 256 not supported");

  static const int table[3][6] = {{27, 54, 109, 218, 438, 881},
                                  {19, 37, 75, 152, 305, 611},
                                  {14, 29, 58, 118, 237, 476}};
  for (int i = 0; i < 6; ++i)
    if (tableDegrees[i] == polyDegree)
      return table[row][i];
  return 0;
}

namespace {

std::string primeList(long long fractional, long long depth, long long integer)
{
  TextStream out;
  out << "a first prime of " << firstPrimeBits(fractional, integer);
  if (depth > 0)
    out << ", " << depth << (depth == 1 ? " prime" : " primes") << " of "
        << fractional;
  out << " and a special prime of " << specialPrimeBits(fractional, integer);
  return out.str();
}

} // namespace

std::string
SealCkksContext::infeasibilityReason(const HeConfigRequirement& req) const
{
  const long long fractional = req.fractionalPartPrecision;
  const long long integer = req.integerPartPrecision;
  const long long depth = req.multiplicationDepth;
  TextStream why;
  if (firstPrimeBits(fractional, integer) > maxPrimeBits) {
    const long long fits = maxPrimeBits - firstPrimeExtraBits;
    why << "integerPartPrecision " << integer << " and fractionalPartPrecision "
        << fractional << " need a first prime of "
        << firstPrimeBits(fractional, integer) << " bits, above the "
        << maxPrimeBits << " bits of the largest prime; together they fit in "
        << fits << " bits";
    if (integer < fits)
      why << ", such as fractionalPartPrecision " << fits - integer
          << " with integerPartPrecision " << integer;
    return why.str();
  }

  // 64-bit arithmetic: the bound of security level 0 is INT_MAX, and a deep
  // requirement must not wrap around into feasibility.
  const int degree = polyDegreeOf(req.numSlots);
  const long long bound = getMaxPolyModulusLength(req.securityLevel, degree);
  const long long needed = modulusBits(fractional, depth, integer);
  if (bound < needed) {
    const int level = mapSecurityLevel(req.securityLevel);
    if (bound == 0) {
      why << "security level " << level << " has no modulus bound for "
          << req.numSlots << " slots (ring degree " << degree
          << "): the slot count must be a power of two from "
          << tableDegrees[0] / 2 << " to " << tableDegrees[5] / 2;
      return why.str();
    }
    why << "the coefficient modulus needs " << needed << " bits ("
        << primeList(fractional, depth, integer) << ") while security level "
        << level << " allows " << bound << " bits at " << req.numSlots
        << " slots (ring degree " << degree << "); what fits: ";
    std::vector<std::string> fits;
    // Sizes below their minimum (possible here, since only init refuses
    // them first) have no alternatives worth naming, nor a safe division.
    const long long fixedBits = modulusBits(0, 0, integer);
    if (fractional >= 1 && (bound - fixedBits) / fractional - 2 >= 0)
      fits.push_back("multiplicationDepth " +
                     std::to_string((bound - fixedBits) / fractional - 2));
    if (depth >= 0) {
      const long long bestFractional =
          std::min((bound - fixedBits) / (depth + 2),
                   maxPrimeBits - firstPrimeExtraBits - integer);
      if (bestFractional >= 1)
        fits.push_back("fractionalPartPrecision " +
                       std::to_string(bestFractional));
    }
    for (int larger : tableDegrees)
      if (larger > degree && getMaxPolyModulusLength(level, larger) >= needed) {
        fits.push_back(std::to_string(larger / 2) + " slots");
        break;
      }
    if (fits.empty())
      why << "no change of the depth, the fractional precision or the slot "
             "count alone";
    for (std::size_t i = 0; i < fits.size(); ++i)
      why << (i == 0 ? "" : ", or ") << fits[i];
    return why.str();
  }

  if (!req.bootstrappable)
    return "";
  if (!getTraits().supportsCKKSBootstrapping())
    return "this context does not support bootstrapping";
  BootstrapConfig config;
  if (req.bootstrapConfig.has_value()) {
    config = *req.bootstrapConfig;
    if (config.range != DEFAULT_RANGE)
      return "bootstrapping supports only the default range";
    if (config.target_chain_index == -1)
      config.target_chain_index = 1;
  } else {
    config.target_chain_index = 1;
  }
  const int cost = SealBootstrapUtils::getExpectedBSCost(config, req.numSlots);
  if (req.multiplicationDepth - cost < config.target_chain_index) {
    why << "multiplicationDepth " << depth << " less the bootstrapping cost "
        << cost << " leaves less than the target chain index "
        << config.target_chain_index;
    return why.str();
  }
  return "";
}

bool SealCkksContext::isConfigRequirementFeasible(
    const HeConfigRequirement& req) const
{
  HeConfigRequirement complete(req);
  complete.assertComplete();
  return infeasibilityReason(req).empty();
}

int SealCkksContext::getBestFeasibleMulDepth(const HeConfigRequirement& req) const
{
  validateNotInit();
  always_assert(req.numSlots != -1);
  always_assert(req.fractionalPartPrecision != -1);
  always_assert(req.integerPartPrecision != -1);
  if (req.fractionalPartPrecision == 0)
    throw std::invalid_argument(
        "getBestFeasibleMulDepth: fractionalPartPrecision must be positive");
  if (req.securityLevel == 0)
    return 30;
  const long long bound =
      getMaxPolyModulusLength(req.securityLevel, polyDegreeOf(req.numSlots));
  const long long depth =
      (bound - modulusBits(0, 0, req.integerPartPrecision)) /
          req.fractionalPartPrecision -
      2;
  return depth < 0 ? -1 : static_cast<int>(depth);
}

int SealCkksContext::getBestFeasibleFractionalPartPrecision(
    const HeConfigRequirement& req) const
{
  validateNotInit();
  always_assert(req.numSlots != -1);
  always_assert(req.multiplicationDepth != -1);
  always_assert(req.integerPartPrecision != -1);
  if (req.multiplicationDepth == -2)
    throw std::invalid_argument("getBestFeasibleFractionalPartPrecision: "
                                "multiplicationDepth must not be -2");
  // 64-bit arithmetic: the budget of security level 0 is INT_MAX, which a
  // negative integer precision would otherwise carry past the int range.
  const long long bound =
      getMaxPolyModulusLength(req.securityLevel, polyDegreeOf(req.numSlots));
  const long long precision =
      (bound - modulusBits(0, 0, req.integerPartPrecision)) /
      (req.multiplicationDepth + 2LL);
  return static_cast<int>(std::min(
      precision, maxPrimeBits - firstPrimeExtraBits - req.integerPartPrecision));
}

seal::EncryptionParameters SealCkksContext::genParams(int polyDegree,
                                                      int fractionalBits,
                                                      int multiplicationDepth,
                                                      int integerBits)
{
  seal::EncryptionParameters parms(seal::scheme_type::ckks);
  parms.set_poly_modulus_degree(static_cast<std::size_t>(polyDegree));
  std::vector<int> bitSizes;
  bitSizes.push_back(
      static_cast<int>(firstPrimeBits(fractionalBits, integerBits)));
  for (int i = 0; i < multiplicationDepth; ++i)
    bitSizes.push_back(fractionalBits);
  bitSizes.push_back(
      static_cast<int>(specialPrimeBits(fractionalBits, integerBits)));
  parms.set_coeff_modulus(
      seal::CoeffModulus::Create(static_cast<std::size_t>(polyDegree), bitSizes));
  return parms;
}

int SealCkksContext::mapSecurityLevel(int requested)
{
  if (requested == 0)
    return 0;
  if (requested <= 128)
    return 128;
  if (requested <= 192)
    return 192;
  if (requested <= 256)
    return 256;
  throw std::runtime_error("Security level above 256 not supported");
}

BootstrapConfig
SealCkksContext::getBootstrapChainIndexes(const HeConfigRequirement& req) const
{
  validateNotInit();
  HeConfigRequirement complete(req);
  complete.assertComplete();
  always_assert(req.bootstrappable);
  always_assert(!req.bootstrapConfig.has_value());
  always_assert(isConfigRequirementFeasible(req));
  BootstrapConfig config;
  config.target_chain_index =
      req.multiplicationDepth -
      SealBootstrapUtils::getExpectedBSCost(config, req.numSlots);
  config.min_chain_index_for_bootstrapping = 0;
  return config;
}

int SealCkksContext::getMinChainIndexForBootstrapping() const
{
  validateInit();
  always_assert(getBootstrappable());
  return 0;
}

int SealCkksContext::getChainIndexAfterBootstrapping() const
{
  validateInit();
  always_assert(getBootstrappable());
  const BootstrapConfig& config = getBootstrapConfig();
  if (config.target_chain_index != -1)
    return config.target_chain_index;
  return getTopChainIndex() -
         SealBootstrapUtils::getExpectedBSCost(config, slotCount());
}

int SealCkksContext::getMinSupportedNumSlots() const { return 512; }

int SealCkksContext::getMaxSupportedNumSlots() const { return 16384; }

bool SealCkksContext::publicFunctionsSupported(const PublicFunctions&) const
{
  return true;
}

// ---------------------------------------------------------------------------
// Initialisation and keys
// ---------------------------------------------------------------------------

void SealCkksContext::validateRequirement(const HeConfigRequirement& req) const
{
  refuseUnsetSizes(req);
  mapSecurityLevel(req.securityLevel);
  HeContext::validateRequirement(req);
}

void SealCkksContext::refuseInfeasible(const HeConfigRequirement& req) const
{
  refuseUnsetSizes(req);
  if (isConfigRequirementFeasible(req))
    return;
  const std::string reason = infeasibilityReason(req);
  throw std::runtime_error("Given configuration requirement is not feasible" +
                           (reason.empty() ? "" : ": " + reason));
}

void SealCkksContext::init(const HeConfigRequirement& req)
{
  refuseInfeasible(req);
  validateRequirement(req);
  const int mappedSecurityLevel = mapSecurityLevel(req.securityLevel);
  validateNotInit();

  // Everything that can fail runs before this context changes: the shared
  // checks of the core (public functions, devices, bootstrapping settings) on
  // a scratch context, then the engine state on another one. Only then is this
  // context marked initialised and handed the finished state.
  {
    SealCkksContext probe;
    probe.HeContext::init(req);
    probe.initBootstrap();
  }

  SealCkksContext staged;
  staged.securityLevel = mappedSecurityLevel;
  staged.signature = signature;
  staged.useAccurateScaling = useAccurateScaling;
  staged.setDefaultScale(
      static_cast<double>(MathUtils::integerPow2(req.fractionalPartPrecision)));
  const seal::EncryptionParameters parms =
      genParams(polyDegreeOf(req.numSlots), req.fractionalPartPrecision,
                req.multiplicationDepth, req.integerPartPrecision);
  staged.buildSealState(parms, req.publicFunctions);

  HeContext::init(req);
  securityLevel = mappedSecurityLevel;
  adoptSealState(staged);
  initBootstrap();
}

void SealCkksContext::initHelper(const seal::EncryptionParameters& parms,
                                 const PublicFunctions& publicFunctions)
{
  SealCkksContext staged;
  staged.securityLevel = securityLevel;
  staged.signature = signature;
  staged.useAccurateScaling = useAccurateScaling;
  staged.setDefaultScale(getDefaultScale());
  staged.buildSealState(parms, publicFunctions);
  adoptSealState(staged);
}

void SealCkksContext::buildSealState(const seal::EncryptionParameters& parms,
                                     const PublicFunctions& publicFunctions)
{
  const auto secLevel = static_cast<seal::sec_level_type>(securityLevel);
  seedArray = getRandomSeed();
  secretKey = createSecretKey(parms, secLevel, *seedArray);
  sealContext = std::make_shared<seal::SEALContext>(parms, true, secLevel);
  keyGenerator = std::make_shared<seal::KeyGenerator>(*sealContext, *secretKey);

  if (publicFunctions.getEncrypt()) {
    publicKey = std::make_shared<seal::PublicKey>();
    keyGenerator->create_public_key(*publicKey);
  }
  if (publicFunctions.getRelinearize()) {
    relinKeys = std::make_shared<seal::RelinKeys>();
    keyGenerator->create_relin_keys(*relinKeys);
  }
  if (needsGaloisKeys(publicFunctions)) {
    const std::vector<std::uint32_t> elements =
        sealContext->key_context_data()->galois_tool()->get_elts_from_steps(
            galoisKeySteps(publicFunctions, parms.poly_modulus_degree()));
    galKeys = std::make_shared<seal::GaloisKeys>();
    keyGenerator->create_galois_keys(elements, *galKeys);
  }
  if (publicFunctions.getEncrypt())
    encryptor = std::make_shared<seal::Encryptor>(*sealContext, *publicKey);
  evaluator = std::make_shared<seal::Evaluator>(*sealContext);
  decryptor = std::make_shared<seal::Decryptor>(*sealContext, *secretKey);
  encoder = std::make_shared<seal::CKKSEncoder>(*sealContext);
  params = std::make_shared<seal::EncryptionParameters>(parms);
  if (getUseAccurateScaling())
    initAccurateScalesTable();

  const std::string derived = makeSignature(*params, securityLevel);
  if (signature.empty()) {
    signature = derived;
  } else if (signature != derived) {
    std::cout << "old signature = " << signature << std::endl;
    std::cout << "new signature = " << derived << std::endl;
    throw std::runtime_error("inconsistent signatures");
  }
}

void SealCkksContext::adoptSealState(SealCkksContext& staged) noexcept
{
  seedArray = staged.seedArray;
  sealContext = std::move(staged.sealContext);
  keyGenerator = std::move(staged.keyGenerator);
  publicKey = std::move(staged.publicKey);
  secretKey = std::move(staged.secretKey);
  relinKeys = std::move(staged.relinKeys);
  galKeys = std::move(staged.galKeys);
  encryptor = std::move(staged.encryptor);
  evaluator = std::move(staged.evaluator);
  decryptor = std::move(staged.decryptor);
  encoder = std::move(staged.encoder);
  params = std::move(staged.params);
  securityLevel = staged.securityLevel;
  signature.swap(staged.signature);
  useAccurateScaling = staged.useAccurateScaling;
  accurateScalesTable.swap(staged.accurateScalesTable);
  setDefaultScale(staged.getDefaultScale());
}

std::string SealCkksContext::makeSignature(const seal::EncryptionParameters& parms,
                                           int secLevel)
{
  const auto& primes = parms.coeff_modulus();
  const int middle = primes.size() > 1 ? primes[1].bit_count() : 0;
  const int external = primes.empty() ? 0 : primes[0].bit_count() - middle;
  TextStream out;
  out << "context_SEAL_KEY_DEG" << parms.poly_modulus_degree() << "_MID"
      << middle << "_EXT" << external << "_D"
      << static_cast<long long>(primes.size()) - 2
      << (secLevel != 0 ? "_SEC" : "_INSEC");
  return out.str();
}

void SealCkksContext::initAndSaveOrLoad(const HeConfigRequirement& req)
{
  TextStream out;
  out << "context_SEAL_KEY_DEG" << 2LL * req.numSlots << "_MID"
      << req.fractionalPartPrecision << "_EXT"
      << req.integerPartPrecision + firstPrimeExtraBits
      << "_D" << req.multiplicationDepth
      << (req.securityLevel < 1 ? "_INSEC" : "_SEC");
  // The preset is only a check on what init derives: a failed init, or a
  // context that is already initialised, keeps the signature it had.
  std::string previous = out.str();
  signature.swap(previous);
  try {
    init(req);
  } catch (...) {
    signature.swap(previous);
    throw;
  }
}

std::shared_ptr<seal::SecretKey>
SealCkksContext::createSecretKey(const seal::EncryptionParameters& parms,
                                 seal::sec_level_type secLevel,
                                 const SeedArray& seed)
{
  seal::EncryptionParameters seeded(parms);
  seal::prng_seed_type seedWords;
  for (std::size_t i = 0; i < seedWords.size(); ++i)
    seedWords[i] = seed[i];
  seeded.set_random_generator(
      std::make_shared<seal::Blake2xbPRNGFactory>(seedWords));
  wipeSeed(seedWords.data(), sizeof(seedWords));
  seal::SEALContext context(seeded, true, secLevel);
  seal::KeyGenerator generator(context);
  return std::make_shared<seal::SecretKey>(generator.secret_key());
}

SealCkksContext::SeedArray SealCkksContext::getRandomSeed()
{
  SeedArray seed;
  seal::random_bytes(reinterpret_cast<seal::seal_byte*>(seed.data()),
                     sizeof(seed));
  return seed;
}

std::shared_ptr<HeContext> SealCkksContext::clone() const
{
  return std::make_shared<SealCkksContext>();
}

std::shared_ptr<AbstractEncoder> SealCkksContext::getEncoder() const
{
  return std::make_shared<SealCkksEncoder>(*this);
}

std::shared_ptr<AbstractPlaintext> SealCkksContext::createAbstractPlain() const
{
  return std::make_shared<SealCkksPlaintext>(*this);
}

std::shared_ptr<AbstractCiphertext> SealCkksContext::createAbstractCipher() const
{
  return std::make_shared<SealCkksCiphertext>(*this);
}

std::shared_ptr<AbstractBootstrapEvaluator>
SealCkksContext::createAbstractBootstrapEvaluator(
    const BootstrapConfig& config) const
{
  return std::make_shared<SealBootstrapEvaluator>(*this, config);
}

bool SealCkksContext::hasSecretKey() const { return secretKey != nullptr; }

int SealCkksContext::slotCount() const
{
  if (!encoder)
    throw std::runtime_error("This context has not been initialized");
  return static_cast<int>(encoder->slot_count());
}

int SealCkksContext::getTopChainIndex() const
{
  if (!sealContext)
    throw std::runtime_error("This context has not been initialized");
  return static_cast<int>(sealContext->first_context_data()->chain_index());
}

int SealCkksContext::getSecurityLevel() const { return securityLevel; }

std::string SealCkksContext::getLibraryName() const { return SEAL_LIBRARY_NAME; }

std::string SealCkksContext::getSchemeName() const { return CKKS_SCHEME_NAME; }

std::string SealCkksContext::getSignature() const { return signature; }

const seal::Encryptor& SealCkksContext::getEncryptor() const
{
  if (!encryptor)
    throw std::runtime_error("This SealCkksContext doesn't have an encryptor");
  return *encryptor;
}

const seal::RelinKeys& SealCkksContext::getRelinKeys() const
{
  if (!relinKeys)
    throw std::runtime_error(
        "This SealCkksContext doesn't have reliniarization keys");
  return *relinKeys;
}

const seal::GaloisKeys& SealCkksContext::getGalKeys() const
{
  if (!galKeys)
    throw std::runtime_error("This SealCkksContext doesn't have galois keys");
  return *galKeys;
}

const std::shared_ptr<seal::SEALContext>& SealCkksContext::getSealContext() const
{
  if (!sealContext)
    throw std::runtime_error("This context has not been initialized");
  return sealContext;
}

const seal::Evaluator& SealCkksContext::getEvaluator() const
{
  if (!evaluator)
    throw std::runtime_error("This context has not been initialized");
  return *evaluator;
}

const seal::CKKSEncoder& SealCkksContext::getCkksEncoder() const
{
  if (!encoder)
    throw std::runtime_error("This context has not been initialized");
  return *encoder;
}

const seal::EncryptionParameters& SealCkksContext::getParams() const
{
  if (!params)
    throw std::runtime_error("This context has not been initialized");
  return *params;
}

const seal::parms_id_type& SealCkksContext::getParmsId(int chainIndex) const
{
  if (!sealContext)
    throw std::runtime_error("This context has not been initialized");
  auto data = sealContext->last_context_data();
  for (int i = 0; i < chainIndex; ++i) {
    data = data->prev_context_data();
    if (!data)
      throw std::invalid_argument("illegal chain index count");
  }
  return data->parms_id();
}

// ---------------------------------------------------------------------------
// Accurate scaling and the modulus chain
// ---------------------------------------------------------------------------

void SealCkksContext::setUseAccurateScaling(bool v)
{
  if (sealContext)
    throw std::runtime_error("This context is already initialized");
  useAccurateScaling = v;
}

void SealCkksContext::initAccurateScalesTable()
{
  always_assert(getUseAccurateScaling() && accurateScalesTable.empty());
  const std::shared_ptr<std::vector<std::uint64_t>> q = getModulusChain();
  // Without a prime to rescale by, nothing constrains the scale: the empty
  // product of balancedTopScale would make it 1.0 and lose every fractional
  // bit, so the default scale 2^F stays.
  if (getTopChainIndex() > 0)
    setDefaultScale(balancedTopScale(*q));
  accurateScalesTable = scalesDownFrom(getDefaultScale(), *q);
}

double SealCkksContext::getAccurateScale(int chainIndex) const
{
  if (!sealContext)
    throw std::runtime_error("This context has not been initialized");
  if (!useAccurateScaling)
    throw std::runtime_error("Accurate scaling is not enabled");
  always_assert((chainIndex >= 0) && (chainIndex <= getTopChainIndex()));
  always_assert(accurateScalesTable.size() ==
                static_cast<std::size_t>(getTopChainIndex() + 1));
  return accurateScalesTable[chainIndex];
}

bool SealCkksContext::matchesAccurateScale(double scale, int chainIndex) const
{
  const double target = getAccurateScale(chainIndex);
  return std::fabs(scale - target) <
         DBL_EPSILON * std::max({1.0, std::fabs(scale), std::fabs(target)});
}

std::shared_ptr<std::vector<std::uint64_t>> SealCkksContext::getModulusChain() const
{
  if (!sealContext)
    throw std::runtime_error("Context not set");
  const auto& primes =
      sealContext->key_context_data()->parms().coeff_modulus();
  auto chain = std::make_shared<std::vector<std::uint64_t>>();
  for (std::size_t i = 0; i + 1 < primes.size(); ++i)
    chain->push_back(primes[i].value());
  return chain;
}

const seal::Modulus& SealCkksContext::primeAt(int i) const
{
  const auto& primes = getParams().coeff_modulus();
  if (i < 0 || static_cast<std::size_t>(i) >= primes.size())
    throw std::out_of_range("Chain index " + std::to_string(i) +
                            " is outside the modulus chain");
  return primes[i];
}

int SealCkksContext::getBitCountAtChainIndex(int i) const
{
  return primeAt(i).bit_count();
}

double SealCkksContext::getPrimeAtChainIndex(int i) const
{
  return static_cast<double>(primeAt(i).value());
}

int SealCkksContext::getTotalBitCountAtChainIndex(int i) const
{
  int total = 0;
  for (int k = 0; k <= i; ++k)
    total += getBitCountAtChainIndex(k);
  return total;
}

std::vector<double> SealCkksContext::getMaxAllowedValues() const
{
  validateInit();
  const int top = getTopChainIndex();
  std::vector<double> res;
  res.reserve(top + 1);
  long double modulusLog2 = 0;
  for (int i = 0; i <= top; ++i) {
    // A value decrypts right while abs(value) * scale, with the noise, stays
    // below half the modulus of its chain index: the product of the primes
    // this context holds, whatever layout chose them, and the scale a tile
    // is encoded with there. The largest 2^e - 1 is allowed whose
    // 2^e - 1/2 still fits: half a unit of the scale is left to the noise.
    modulusLog2 += std::log2(static_cast<long double>(primeAt(i).value()));
    const double scale =
        useAccurateScaling ? getAccurateScale(i) : getDefaultScale();
    const long double room =
        modulusLog2 - 1 - std::log2(static_cast<long double>(scale));
    int exponent = static_cast<int>(std::floor(room)) + 1;
    while (exponent >= 0 &&
           std::log2(std::ldexp(1.0L, exponent) - 0.5L) > room)
      --exponent;
    // 2^e - 1 has no 64-bit form from e = 64 on; in double it is 2^e, which
    // is also what the integer form rounds to for every e above 53. With no
    // room for 2^0 - 1/2 no value is safe, as with room for that alone.
    if (exponent < 0)
      res.push_back(0.0);
    else if (exponent >= 64)
      res.push_back(std::ldexp(1.0, exponent) - 1.0);
    else
      res.push_back(static_cast<double>(MathUtils::integerPow2(exponent) - 1));
  }
  return res;
}

// ---------------------------------------------------------------------------
// Persistence and reports
// ---------------------------------------------------------------------------

void SealCkksContext::saveImpl(std::ostream& out,
                               const PublicFunctions& publicFunctions) const
{
  HeContext::saveImpl(out, publicFunctions);
  getParams().save(out, seal::compr_mode_type::none);
  BinIoUtils::writeDouble(out, getDefaultScale());
  const std::int32_t level = securityLevel;
  out.write(reinterpret_cast<const char*>(&level), sizeof(level));
  if (publicFunctions.getEncrypt()) {
    always_assert(publicKey != nullptr);
    publicKey->save(out, seal::compr_mode_type::none);
  }
  if (publicFunctions.getRelinearize()) {
    always_assert(relinKeys != nullptr);
    relinKeys->save(out, seal::compr_mode_type::none);
  }
  if (needsGaloisKeys(publicFunctions)) {
    always_assert(galKeys != nullptr);
    galKeys->save(out, seal::compr_mode_type::none);
  }
  BinIoUtils::writeBool(out, useAccurateScaling);
  if (useAccurateScaling)
    for (int i = 0; i <= getTopChainIndex(); ++i)
      BinIoUtils::writeDouble(out, getAccurateScale(i));
}

void SealCkksContext::readBackendPart(std::istream& in, const PublicFunctions& pf)
{
  seal::EncryptionParameters parms;
  parms.load(in);
  params = std::make_shared<seal::EncryptionParameters>(parms);
  const double scale = BinIoUtils::readField(
      "the default scale of a SEAL CKKS context",
      [&] { return BinIoUtils::readDouble(in); });
  checkLoadedScale(scale, "Cannot load a SEAL CKKS context");
  setDefaultScale(scale);
  const std::int32_t level =
      BinIoUtils::readField("the security level of a SEAL CKKS context",
                            [&] { return BinIoUtils::readInt32(in); });
  if (level != 0 && level != 128 && level != 192 && level != 256)
    throw std::runtime_error("Invalid security level in a SEAL CKKS context "
                             "stream: " + std::to_string(level));
  securityLevel = level;
  if (parms.scheme() != seal::scheme_type::ckks)
    throw std::runtime_error(
        "Cannot load a SEAL CKKS context: its parameters are not of the CKKS "
        "scheme");
  sealContext = std::make_shared<seal::SEALContext>(
      parms, true, static_cast<seal::sec_level_type>(level));
  refuseUnusableParameters();
  if (pf.getEncrypt()) {
    publicKey = std::make_shared<seal::PublicKey>();
    publicKey->load(*sealContext, in);
  }
  keyGenerator = std::make_shared<seal::KeyGenerator>(*sealContext);
  secretKey.reset();
  if (pf.getRelinearize()) {
    relinKeys = std::make_shared<seal::RelinKeys>();
    relinKeys->load(*sealContext, in);
  }
  if (needsGaloisKeys(pf)) {
    galKeys = std::make_shared<seal::GaloisKeys>();
    galKeys->load(*sealContext, in);
  }
  if (pf.getEncrypt())
    encryptor = std::make_shared<seal::Encryptor>(*sealContext, *publicKey);
  evaluator = std::make_shared<seal::Evaluator>(*sealContext);
  decryptor.reset();
  encoder = std::make_shared<seal::CKKSEncoder>(*sealContext);
  useAccurateScaling = BinIoUtils::readField(
      "the accurate-scaling flag of a SEAL CKKS context",
      [&] { return BinIoUtils::readBool(in); });
  accurateScalesTable.clear();
  if (useAccurateScaling) {
    const int top = getTopChainIndex();
    BinIoUtils::readField(
        "the accurate-scale table of a SEAL CKKS context (" +
            std::to_string(top + 1) + " scales)",
        [&] {
          for (int i = 0; i <= top; ++i)
            accurateScalesTable.push_back(BinIoUtils::readDouble(in));
        });
    // Whether they are the scales of these primes is known once the
    // requirement is (validateLoadedParameters).
    for (int i = 0; i <= top; ++i)
      checkLoadedScale(accurateScalesTable[i], accurateScaleText(i));
  }
  if (seedArray)
    wipeSeed(seedArray->data(), sizeof(SeedArray));
  seedArray.reset();
  signature.clear();
}

void SealCkksContext::refuseUnusableParameters() const
{
  const std::string prefix = "Cannot load a SEAL CKKS context: ";
  if (!sealContext->parameters_set()) {
    const auto keyData = sealContext->key_context_data();
    if (keyData && keyData->qualifiers().parameter_error ==
                       seal::EncryptionParameterQualifiers::error_type::
                           invalid_parameters_insecure) {
      const int degree = static_cast<int>(params->poly_modulus_degree());
      throw std::runtime_error(
          prefix + "its coefficient modulus of " +
          std::to_string(keyData->total_coeff_modulus_bit_count()) +
          " bits is above the " +
          std::to_string(getMaxPolyModulusLength(securityLevel, degree)) +
          " bits that security level " + std::to_string(securityLevel) +
          " allows at ring degree " + std::to_string(degree));
    }
    throw std::runtime_error(prefix + "its parameters are refused: " +
                             sealContext->parameter_error_message());
  }
  // Every chain index is a data level below the key level, and key switching
  // needs the special prime of that key level.
  if (!sealContext->using_keyswitching()) {
    const std::size_t count = params->coeff_modulus().size();
    throw std::runtime_error(prefix + "its parameters hold " +
                             std::to_string(count) +
                             (count == 1 ? " prime" : " primes") +
                             ", with no special prime for key switching");
  }
}

void SealCkksContext::validateLoadedRequirement(
    const SealCkksContext& staged) const
{
  const HeConfigRequirement& req = getHeConfigRequirement();
  const std::string prefix =
      "Cannot load a SEAL_CKKS context: its requirement ";
  const long long slots =
      static_cast<long long>(staged.params->poly_modulus_degree()) / 2;
  if (req.numSlots != slots)
    throw std::runtime_error(prefix + "has " + std::to_string(req.numSlots) +
                             " slots while its parameters have " +
                             std::to_string(slots));
  const int top = staged.getTopChainIndex();
  if (req.multiplicationDepth != top)
    throw std::runtime_error(prefix + "has multiplication depth " +
                             std::to_string(req.multiplicationDepth) +
                             " while its parameters have " +
                             std::to_string(top));
  if (mapSecurityLevel(req.securityLevel) != staged.securityLevel)
    throw std::runtime_error(prefix + "has security level " +
                             std::to_string(req.securityLevel) +
                             " while its parameters were made for " +
                             std::to_string(staged.securityLevel));
}

void SealCkksContext::validateLoadedParameters(
    const SealCkksContext& staged) const
{
  const HeConfigRequirement& req = getHeConfigRequirement();
  const std::string prefix =
      "Cannot load a SEAL_CKKS context: its requirement ";
  const int top = staged.getTopChainIndex();
  // The precisions are the primes': F bits in every prime a rescale drops,
  // I + F in the first one, or I + F + 1 since the first prime carries the
  // extra bit; the special prime is free, as earlier layouts chose it
  // otherwise.
  const auto& primes = staged.params->coeff_modulus();
  for (int k = 1; k <= top; ++k)
    if (primes[k].bit_count() != req.fractionalPartPrecision)
      throw std::runtime_error(
          prefix + "has fractional precision " +
          std::to_string(req.fractionalPartPrecision) +
          " while its prime at chain index " + std::to_string(k) + " has " +
          std::to_string(primes[k].bit_count()) + " bits");
  const long long precisionBits = static_cast<long long>(req.integerPartPrecision) +
                                  req.fractionalPartPrecision;
  const int firstBits = primes[0].bit_count();
  if (firstBits != precisionBits && firstBits != precisionBits + firstPrimeExtraBits)
    throw std::runtime_error(
        prefix + "has integer and fractional precision " +
        std::to_string(req.integerPartPrecision) + " + " +
        std::to_string(req.fractionalPartPrecision) +
        " while its first prime has " + std::to_string(firstBits) + " bits");

  const PublicFunctions& pf = req.publicFunctions;
  // A step listed without its key would pass the rotation planner and fail
  // at use, where composing it from steps that have keys would have worked.
  if (needsGaloisKeys(pf)) {
    const seal::util::GaloisTool* tool =
        staged.sealContext->key_context_data()->galois_tool();
    for (int step : galoisKeySteps(pf, staged.params->poly_modulus_degree()))
      if (!staged.galKeys->has_key(tool->get_elt_from_step(step)))
        throw std::runtime_error(
            prefix + "lists " +
            (step == 0 ? std::string("conjugation")
                       : "rotation step " + std::to_string(step)) +
            ", whose Galois key it does not hold");
  }

  if (!staged.useAccurateScaling)
    return;
  // The table init gives these primes: a balanced top scale, each scale
  // below it the square of the one above divided by the prime a rescale
  // drops. Every encoding and rescale follows the table, so a wrong entry
  // skews every value at its chain index. The top scale is compared within
  // what the powers of another math library may differ by; the squares and
  // divisions below it are exact in IEEE arithmetic, so a few ulps suffice
  // there. Without a prime to rescale by, init keeps 2^F, and contexts saved
  // before it did so hold the 1.0 of the empty product: both load.
  const std::vector<std::uint64_t> chain = *staged.getModulusChain();
  const std::vector<double>& table = staged.accurateScalesTable;
  double topScale = 1.0;
  if (top > 0)
    topScale = balancedTopScale(chain);
  else if (table[0] != 1.0)
    topScale = std::ldexp(1.0, req.fractionalPartPrecision);
  std::vector<double> expected = scalesDownFrom(table[top], chain);
  expected.back() = topScale;
  for (int k = top; k >= 0; --k) {
    const double tolerance = k == top ? 1e-12 : 4 * DBL_EPSILON;
    if (!(std::fabs(table[k] - expected[k]) <= tolerance * expected[k])) {
      TextStream text;
      text.precision(17);
      text << accurateScaleText(k) << " is " << table[k]
           << ", while its parameters give " << expected[k];
      throw std::runtime_error(text.str());
    }
  }
}

void SealCkksContext::loadImpl(std::istream& in)
{
  if (sealContext)
    throw std::runtime_error("This context is already initialized");

  // The engine state is read into a scratch context and taken over only when
  // the whole stream is read and agrees with the requirement: a stream that is
  // truncated, corrupt or refused leaves this context uninitialised (the
  // caller takes the initialised mark back) and free for another attempt. One
  // pass, so a stream that cannot be re-read loads alike.
  loadCommonPart(in);
  SealCkksContext staged;
  staged.readBackendPart(in, getPublicFunctions());
  validateLoadedRequirement(staged);
  completeLoad();
  validateLoadedParameters(staged);
  adoptSealState(staged);
  try {
    initBootstrapEvaluator();
  } catch (...) {
    SealCkksContext empty;
    adoptSealState(empty);
    throw;
  }
}

void SealCkksContext::saveSecretKey(std::ostream& out, bool seedOnly)
{
  if (!hasSecretKey())
    throw std::runtime_error("this HeContext does not have a secret key");
  // Checked before anything is written, so no partial stream is left behind.
  if (seedOnly && !seedArray.has_value())
    throw std::runtime_error(
        "this HeContext does not know the seed of its secret key (the key "
        "was loaded in full): save it with seedOnly=false");
  HeContext::saveSecretKey(out, seedOnly);
  if (seedOnly) {
    always_assert(seedArray.has_value());
    for (std::uint64_t word : *seedArray)
      BinIoUtils::writeUint64(out, word);
  } else {
    secretKey->save(out, seal::compr_mode_type::zstd);
  }
}

namespace {

/// A secret key read but not yet taken over; its copy of the seed is wiped
/// whether or not the key is taken over.
struct StagedSecretKey
{
  std::optional<SealCkksContext::SeedArray> seed;
  std::shared_ptr<seal::SecretKey> key;
  std::shared_ptr<seal::Decryptor> decryptor;

  ~StagedSecretKey()
  {
    if (seed)
      wipeSeed(seed->data(), sizeof(SealCkksContext::SeedArray));
  }
};

} // namespace

std::function<void()> SealCkksContext::readSecretKey(std::istream& in,
                                                     bool seedOnly)
{
  if (hasSecretKey())
    throw std::runtime_error("this HeContext already has a secret key");
  validateInit();
  HeContext::readSecretKey(in, seedOnly);

  auto staged = std::make_shared<StagedSecretKey>();
  if (seedOnly) {
    SeedArray words;
    BinIoUtils::readField(
        "the secret key seed (" + std::to_string(sizeof(words)) + " bytes)",
        [&] {
          for (std::uint64_t& word : words)
            word = BinIoUtils::readUint64(in);
        });
    staged->seed = words;
    staged->key = createSecretKey(
        *params, static_cast<seal::sec_level_type>(securityLevel), words);
    wipeSeed(words.data(), sizeof(words));
  } else {
    staged->key = std::make_shared<seal::SecretKey>();
    staged->key->load(*sealContext, in);
  }
  staged->decryptor = std::make_shared<seal::Decryptor>(*sealContext, *staged->key);
  return [this, staged] {
    secretKey = staged->key;
    seedArray = staged->seed;
    decryptor = staged->decryptor;
  };
}

void SealCkksContext::swapLoadedState(HeContext& other) noexcept
{
  HeContext::swapLoadedState(other);
  auto& seal = static_cast<SealCkksContext&>(other);
  std::optional<SeedArray> held = seedArray;
  seedArray = seal.seedArray;
  seal.seedArray = held;
  if (held)
    wipeSeed(held->data(), sizeof(SeedArray));
  sealContext.swap(seal.sealContext);
  keyGenerator.swap(seal.keyGenerator);
  publicKey.swap(seal.publicKey);
  secretKey.swap(seal.secretKey);
  relinKeys.swap(seal.relinKeys);
  galKeys.swap(seal.galKeys);
  encryptor.swap(seal.encryptor);
  evaluator.swap(seal.evaluator);
  decryptor.swap(seal.decryptor);
  encoder.swap(seal.encoder);
  params.swap(seal.params);
  std::swap(securityLevel, seal.securityLevel);
  signature.swap(seal.signature);
  std::swap(useAccurateScaling, seal.useAccurateScaling);
  accurateScalesTable.swap(seal.accurateScalesTable);
}

void SealCkksContext::assertSavePublicFunctionsSupported(
    const PublicFunctions& pf) const
{
  HeContext::assertSavePublicFunctionsSupported(pf);
  if (pf.getConjugate() == ConjugationSupport::FALSE &&
      pf.getRotate() == NO_ROTATIONS)
    return;
  const PublicFunctions& own = getHeConfigRequirement().publicFunctions;
  if (pf.getConjugate() == own.getConjugate() && pf.sameRotationSteps(own))
    return;
  throw std::invalid_argument("SealCkksContext does not support saving a "
                              "non-trivial subset of the conjugation and "
                              "rotation keys");
}

std::map<std::string, int> SealCkksContext::getEstimatedMeasures() const
{
  const std::string path = getResourcesDir() + "/optimizer/seal.json";
  if (!FileUtils::fileExists(path))
    throw std::runtime_error("SEAL measures file not found at: " + path);
  JsonWrapper json;
  json.load(FileUtils::readParameterFile(path), "The file " + path);
  std::map<std::string, int> measures;
  for (const auto& entry : json.getAsIntMap())
    measures[entry.first] = static_cast<int>(entry.second);
  return measures;
}

void SealCkksContext::debugPrint(const std::string& title, Verbosity verbosity,
                                 std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  if (!isInitialized()) {
    out << "uninitialized SEAL CKKS context" << std::endl;
    return;
  }
  const std::size_t polyDegree = getParams().poly_modulus_degree();
  if (verbosity <= VERBOSITY_REGULAR) {
    out << "context SealCkksContext";
    if (!title.empty())
      out << " " << title;
    out << ": slots=" << polyDegree / 2 << ", security=" << securityLevel
        << std::endl;
    return;
  }
  const auto keyData = sealContext->key_context_data();
  const auto& primes = keyData->parms().coeff_modulus();
  out << separatorLine() << std::endl;
  out << "RIRI-RUDO-ZUV Context" << (title.empty() ? "" : ": " + title)
      << std::endl;
  out << separatorLine() << std::endl;
  out << "polyDegree                   : " << polyDegree << std::endl;
  out << "Default scale                : 2^" << roundedLog2(getDefaultScale())
      << std::endl;
  out << "slots                        : " << polyDegree / 2 << std::endl;
  out << "SecurityLevel                : " << securityLevel << std::endl;
  out << "chain index                  : " << keyData->chain_index() << std::endl;
  out << "coeff_modulus_size           : " << primes.size() << std::endl;
  out << "total_coeff_modulus_bit_count: "
      << keyData->total_coeff_modulus_bit_count() << std::endl;
  out << "modulusChainBits={";
  for (const auto& prime : primes)
    out << " " << prime.bit_count();
  out << " }" << std::endl;
  out << "coeff_modulus={";
  for (std::size_t i = 0; i < primes.size(); ++i)
    out << (i > 0 ? "," : "") << " " << primes[i].value();
  out << " }" << std::endl;
  if (verbosity >= VERBOSITY_EXTRA_DETAILED) {
    const std::uint64_t* total = keyData->total_coeff_modulus();
    out << "total_coeff_modulus={";
    for (std::size_t i = 0; i < primes.size(); ++i)
      out << (i > 0 ? "," : "") << " " << total[i];
    out << " }" << std::endl;
  }
  out << separatorLine() << std::endl;
  out << std::endl;
}

void SealCkksContext::printSignature(std::ostream& out) const
{
  HeContext::printSignature(out);
  if (!isInitialized())
    return;
  out << "PolyDegree=" << getParams().poly_modulus_degree() << std::endl;
  out << "SecurityLevel=" << securityLevel << std::endl;
  out << "Default scale=2^" << roundedLog2(getDefaultScale()) << std::endl;
}

void SealCkksContext::print(std::ostream& out) const
{
  if (!sealContext) {
    out << "Context not set";
    return;
  }
  const auto keyData = sealContext->key_context_data();
  const seal::EncryptionParameters& parms = keyData->parms();
  if (parms.scheme() != seal::scheme_type::ckks)
    throw std::runtime_error("expecting CKKS");
  const auto& primes = parms.coeff_modulus();
  out << "CKKS" << std::endl;
  out << "\tpoly_modulus_degree: " << parms.poly_modulus_degree() << std::endl;
  out << "\tcoeff_modulus size: " << keyData->total_coeff_modulus_bit_count()
      << " (";
  for (std::size_t i = 0; i < primes.size(); ++i)
    out << (i > 0 ? " + " : "") << primes[i].bit_count();
  out << ") bits" << std::endl;
  out << "\tslot count: " << slotCount() << std::endl;
}

} // namespace vantelis
