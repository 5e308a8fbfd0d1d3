/*
 * Holds the parameters of SEAL bootstrapping: the chain-index budget (target, encoding, decoding),
 * the scale factors r1, r2, encFactor and decFactor, Chebyshev sine and cosine coefficients, the
 * roots of unity and the slot pattern of the imaginary unit. The static budget functions let the
 * evaluator fix a target chain index before any object exists. The constructor fills the fields in
 * dependency order and ends by building rotations and matrices. The encoding helpers make constant
 * plaintexts at a given chain index and scale.
 */
#include "math/bootstrap/seal/BootstrapConstants.h"
#include "math/bootstrap/seal/SealBootstrapUtils.h"

#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/mockup/DebugCiphertext.h"
#include "hebase/mockup/DebugContext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/mockup/MockupEncoder.h"
#include "math/bootstrap/seal/Chebyshev.h"
#include "math/bootstrap/seal/FFTUtils.h"
#include "math/bootstrap/seal/PatersonStockmeyerChHe.h"

namespace vantelis {

namespace {


std::string separator() { return std::string(53, '='); }

std::string budgetMessage(int needed, int top)
{
  return "Can't bootstrap. Need chain with at least " + std::to_string(needed) +
         " primes, but max chain depth was set to " + std::to_string(top);
}

/// values encoded as a plaintext at the chain index, under the given scale.
template <class Values>
PTile encodeAt(const HeContext& he, const Values& values, int chainIndex,
               double scale)
{
  // A local Encoder takes the scale, so setDefaultScale affects this call only.
  PTile p(he);
  Encoder encoder(he);
  encoder.setDefaultScale(scale);
  encoder.encode(p, values, chainIndex);
  return p;
}

int ceilLog2(long long v)
{
  int bits = 0;
  while ((1LL << bits) < v)
    ++bits;
  return bits;
}

} // namespace

// Used as the target when the config leaves it at −1.
const int SealBootstrapUtils::defaultTargetChainIndex = 4;

// ---------------------------------------------------------------- budget

int SealBootstrapUtils::computeR(int) { return 72; }

int SealBootstrapUtils::getChebyshevLevels(int numCoefficients)
{
  // Rows outside the tables are refused when the utilities are built; for
  // the budget they count nothing.
  if (numCoefficients < 4 || numCoefficients > 50)
    return 0;
  // Before the tables' static initialisation (a caller's own static
  // initialiser), count by the shape of the evaluation alone.
  if (static_cast<int>(manyCsins.size()) <= numCoefficients ||
      static_cast<int>(manyCcoss.size()) <= numCoefficients) {
    // Example: 31 coefficients give d = 30, k = 4, m = 4, so ceilLog2(4) + 4 = 6.
    const int d = numCoefficients - 1;
    const int k = static_cast<int>(std::round(std::sqrt(static_cast<double>(d / 2))));
    const int m = static_cast<int>(
        std::ceil(std::log2(static_cast<long double>(d) / k + 1.0L)));
    return ceilLog2(k) + m;
  }
  // The larger of the sine and cosine rows' counts, each from the same level model eval follows.
  return std::max(PatersonStockmeyerChHe::levelsUsed(manyCsins[numCoefficients]),
                  PatersonStockmeyerChHe::levelsUsed(manyCcoss[numCoefficients]));
}

int SealBootstrapUtils::getExpectedBSCost(const BootstrapConfig& config,
                                          int numSlots)
{
  // R is 72 for any slot count, so this is 7.
  const int angleLevels = ceilLog2(computeR(numSlots));
  // Three fixed levels plus one per FFT flag; a degree outside 4..50 adds no Chebyshev levels.
  return angleLevels + getChebyshevLevels(config.chebyshev_degree) + 3 +
         (config.coef2slot_fft ? 1 : 0) + (config.slot2coef_fft ? 1 : 0);
}

int SealBootstrapUtils::getDefaultExpectedBSCost()
{
  // The slot count is passed as −1, which computeR ignores.
  return getExpectedBSCost(BootstrapConfig(), -1);
}

// ---------------------------------------------------------------- construction

SealBootstrapUtils::SealBootstrapUtils(const HeContext& he)
    : SealBootstrapUtils(he, BootstrapConfig(), 0)
{
}

SealBootstrapUtils::SealBootstrapUtils(const HeContext& he,
                                       const BootstrapConfig& bsConfig,
                                       std::uint64_t q)
    : he(he), config(bsConfig)
{
  if (config.target_chain_index == -1)
    config.target_chain_index = defaultTargetChainIndex;
  chebyshev = std::make_shared<Chebyshev>();
  numSlots = he.slotCount();
  rootCount = 4 * numSlots;
  polyDegree = 2 * numSlots;
  R = computeR(numSlots);
  cost = getExpectedBSCost(config, numSlots);
  targetChainIndex = config.target_chain_index;
  // Remod lands at encodingChainIndex, and the steps then use cost levels to come down to the
  // target.
  encodingChainIndex = targetChainIndex + cost;
  const int top = he.getTopChainIndex();
  // A negative target means the chain is too short for the cost.
  if (targetChainIndex < 0)
    throw std::runtime_error(budgetMessage(cost, top));
  if (top < encodingChainIndex)
    throw std::runtime_error(budgetMessage(encodingChainIndex, top));
  // Slot2coef starts one level above the target, two with slot2coef_fft.
  decodingChainIndex = targetChainIndex + 1 + (config.slot2coef_fft ? 1 : 0);

  // A q of 0 means the caller gave no modulus, so the chain's first prime is read.
  if (q == 0) {
    const std::shared_ptr<std::vector<std::uint64_t>> chain = he.getModulusChain();
    if (!chain || chain->empty())
      throw std::runtime_error("Can't bootstrap: the context has an empty "
                               "modulus chain");
    q = chain->front();
  }
  const double qd = static_cast<double>(q);
  // r1 = 2/(q·R) and r2 = q/(4π) set encFactor = scale₀·r1 and decFactor = r2/scale₀.
  r1 = 2.0 / (qd * R);
  scaleAtChainIndex0 = he.getAccurateScale(0);
  encFactor = scaleAtChainIndex0 * r1;
  r2 = qd / FOUR_PI;
  decFactor = r2 / scaleAtChainIndex0;
  // Without scale factors in the matrices, both become 1.
  if (!config.scale_factors_in_matrices) {
    encFactor = 1;
    decFactor = 1;
  }
  cosCoefficients = chebyshev->getCcos(config.chebyshev_degree);
  sinCoefficients = chebyshev->getCsin(config.chebyshev_degree);
  // The roots of unity are filled before the matrices that follow.
  setRootsOfUnity();
  encodingMatrixFactor = std::complex<double>(1.0 / polyDegree, 0);

  // The monomial X^(N/2) is exact at scale 1 whatever the slot order; find
  // which slot values it has in this context. The probe runs at chain index
  // 0, where decoding is cheapest.
  {
    Encoder encoder(he);
    encoder.setDefaultScale(1.0);
    std::vector<std::complex<double>> constant(numSlots, {0, 1});
    std::vector<std::complex<double>> alternating(numSlots);
    for (int k = 0; k < numSlots; ++k)
      alternating[k] = std::complex<double>(0, k % 2 == 0 ? 1 : -1);
    imaginaryUnitSlots = constant;
    // The first candidate that round-trips within 1e-6 wins; with neither exact, the constant
    // pattern stays.
    for (const auto* candidate : {&constant, &alternating}) {
      PTile p(he);
      encoder.encode(p, *candidate, 0);
      const std::vector<std::complex<double>> back = encoder.decodeComplex(p);
      bool exact = true;
      for (int k = 0; k < numSlots; ++k)
        exact = exact && std::abs(back[k] - (*candidate)[k]) < 1e-6;
      if (exact) {
        imaginaryUnitSlots = *candidate;
        break;
      }
    }
  }

  // FFTUtils is built only when a flag asks for it, and only after the fields above are set.
  if (config.coef2slot_fft || config.slot2coef_fft)
    fftUtils = std::make_shared<FFTUtils>(*this);
  if (config.verbose > 0) {
    std::cout << "R    = " << R << std::endl;
    std::cout << "cost = " << cost << std::endl;
    std::cout << "EncodingChainIndex=" << encodingChainIndex << std::endl;
    std::cout << "DecodingChainIndex=" << decodingChainIndex << std::endl;
  }
  createRotationDependencyMap();
  setEncodingMatrices();
}

SealBootstrapUtils::~SealBootstrapUtils() = default;

void SealBootstrapUtils::setRootsOfUnity()
{
  // This changes std::cout's precision for the whole program.
  std::cout.precision(16);
  rootsOfUnity.resize(rootCount);
  // rootsOfUnity[k] = e^{2πik/rootCount}, with rootCount = 4·numSlots.
  for (int k = 0; k < rootCount; ++k)
    rootsOfUnity[k] = std::exp(std::complex<double>(
        0, static_cast<double>(k) * TWO_PI / static_cast<double>(rootCount)));
}

int SealBootstrapUtils::powMod(int base, int exponent, int modulus)
{
  // A base divisible by modulus gives 0 even for exponent 0; any exponent below 1 otherwise gives
  // 1.
  long long b = static_cast<long long>(base) % modulus;
  if (b == 0)
    return 0;
  if (exponent < 1)
    return 1;
  long long result = 1;
  long long e = exponent;
  // Square-and-multiply in long long, so products of two residues below an int modulus fit:
  // powMod(5, 3, 16) = 125 mod 16 = 13.
  while (e > 0) {
    if (e & 1)
      result = (result * b) % modulus;
    b = (b * b) % modulus;
    e >>= 1;
  }
  return static_cast<int>(result);
}

std::complex<double> SealBootstrapUtils::zeta(int a, int b) const
{
  const long long m = rootCount;
  // The index is b·5^a mod rootCount, so this returns ζ^(b·5^a); a negative b can leave k
  // negative, hence the wrap. Example rootCount 16, a = 1, b = 3: index 15.
  long long k = (static_cast<long long>(b) % m) *
                static_cast<long long>(powMod(5, a, rootCount)) % m;
  if (k < 0)
    k += m;
  return rootsOfUnity[static_cast<size_t>(k)];
}

std::ostream& SealBootstrapUtils::printSignature(std::ostream& out) const
{
  // Only the context goes to out; the separators, R and nT are written to std::cout whatever out
  // is.
  std::cout << separator() << std::endl;
  he.debugPrint("", VERBOSITY_REGULAR, out);
  out << "BS config: " << std::endl;
  std::cout << "R=" << R << std::endl;
  std::cout << "nT=" << config.chebyshev_degree << std::endl;
  std::cout << separator() << std::endl;
  return out;
}

// ---------------------------------------------------------------- encoders

PTile SealBootstrapUtils::getScale1Encoding(const std::complex<double>& value,
                                            int chainIndex) const
{
  // Every slot holds value, encoded at scale 1.
  return encodeAt(he, std::vector<std::complex<double>>(he.slotCount(), value),
                  chainIndex, 1.0);
}

PTile SealBootstrapUtils::getImaginaryUnitMonomial(int sign, int chainIndex) const
{
  // The pattern found in the constructor's probe, negated when sign is negative.
  std::vector<std::complex<double>> values(imaginaryUnitSlots);
  if (sign < 0)
    for (auto& v : values)
      v = -v;
  return encodeAt(he, values, chainIndex, 1.0);
}

PTile SealBootstrapUtils::encode(long value, int chainIndex, double scale) const
{
  return encodeAt(he, value, chainIndex, scale);
}

PTile SealBootstrapUtils::encode(int value, int chainIndex, double scale) const
{
  return encodeAt(he, value, chainIndex, scale);
}

PTile SealBootstrapUtils::encode(double value, int chainIndex, double scale) const
{
  return encodeAt(he, value, chainIndex, scale);
}

std::vector<std::complex<double>>
SealBootstrapUtils::decryptDecodeComplexMockup(CTile& c) const
{
  // Not a debug ciphertext: returns an empty vector.
  const auto* debug = dynamic_cast<const DebugCiphertext*>(&c.getImpl());
  if (debug == nullptr)
    return {};
  // The context must be a DebugContext whose second context is a MockupContext, or the reference
  // cast throws std::bad_cast.
  const auto& debugContext = dynamic_cast<const DebugContext&>(he);
  const auto& mockup =
      dynamic_cast<const MockupContext&>(debugContext.getSecondContext());
  MockupEncoder encoder(mockup);
  return encoder.decryptDecodeComplex(*debug->getSecond());
}

double SealBootstrapUtils::polyEvalPlainHorner(std::vector<double> coeffs, double x)
{
  if (coeffs.empty())
    throw std::invalid_argument("polyEvalPlainHorner needs at least one coefficient");
  // Coefficients run from the constant term up: [1, 2, 3] at x = 2 gives 3, then 8, then 17.
  double r = coeffs.back();
  for (int i = static_cast<int>(coeffs.size()) - 2; i >= 0; --i)
    r = r * x + coeffs[i];
  return r;
}

} // namespace vantelis
