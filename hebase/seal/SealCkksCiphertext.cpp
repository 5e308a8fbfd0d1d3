#include "hebase/seal/SealCkksCiphertext.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <cfloat>
#include <cstdint>
#include <vector>

#include "hebase/seal/SealCkksContext.h"
#include "hebase/seal/SealCkksEncoder.h"
#include "hebase/seal/SealCkksPlaintext.h"
#include "hebase/seal/SealScaleLevel.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/DecimalText.h"
#include "hebase/utils/PrintUtils.h"
#include "math/MathUtils.h"

namespace vantelis {

namespace {

const SealCkksCiphertext& asSeal(const AbstractCiphertext& c)
{
  return dynamic_cast<const SealCkksCiphertext&>(c);
}

const SealCkksPlaintext& asSeal(const AbstractPlaintext& p)
{
  return dynamic_cast<const SealCkksPlaintext&>(p);
}

// Whether the level is chain index 0. A ciphertext at no level of the chain
// (an empty one, say) is left for the engine to refuse in its words.
bool atChainIndexZero(
    const std::shared_ptr<const seal::SEALContext::ContextData>& level)
{
  return level && level->chain_index() == 0;
}

// The engine's own test of two scales for a sum: equal up to rounding.
bool sameScale(double a, double b)
{
  const double magnitude = std::max({std::fabs(a), std::fabs(b), 1.0});
  return std::fabs(a - b) < DBL_EPSILON * magnitude;
}

// An integer factor this small costs a few additions instead of an
// encoding, a plaintext product and a level.
bool isSmallFactor(double scalar)
{
  return scalar >= -4 && scalar <= 6 && scalar != 0;
}

[[noreturn]] void throwCiphertextProductAtChainIndexZero()
{
  throw std::invalid_argument(
      "SealCkksCiphertext::multiplyRaw - 'this' ciphertext is at chain index "
      "0. Can't multiply ciphertexts once they reach chain index 0.");
}

// A raw product rescales nothing, so its refusal speaks of the scale only;
// one whose scale fits (a factor at scale 1, say) is made as anywhere else.
void refuseRawProductAtChainIndexZero(const SealCkksContext& he,
                                      bool atChainIndexZero,
                                      double productScale)
{
  if (!atChainIndexZero)
    return;
  const auto& last = *he.getSealContext()->last_context_data();
  if (seal::is_scale_within_bounds(productScale, last))
    return;
  TextStream text;
  text << "The ciphertext is at chain index 0 and has no level left for this "
          "product: its scale";
  if (std::isfinite(productScale) && productScale > 0)
    text << ", 2^" << std::fixed << std::setprecision(1)
         << std::log2(productScale) << ",";
  text << " does not fit the " << last.total_coeff_modulus_bit_count()
       << " bits of modulus left at chain index 0. Encrypt at a higher chain "
          "index, or bootstrap the ciphertext first.";
  throw std::invalid_argument(text.str());
}

} // namespace

SealCkksCiphertext::SealCkksCiphertext(const SealCkksContext& he)
    : AbstractCiphertext(he), he(he), ciphertext(seal::MemoryManager::GetPool())
{
}

SealCkksCiphertext::SealCkksCiphertext(const SealCkksCiphertext& src)
    : AbstractCiphertext(src.he), he(src.he), ciphertext(src.ciphertext)
{
}

SealCkksCiphertext::~SealCkksCiphertext() = default;

// ---------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------

double SealCkksCiphertext::getScale() const { return ciphertext.scale(); }

void SealCkksCiphertext::setScale(double scale)
{
  checkUnary(Unary::SET_SCALE, scale);
  ciphertext.scale() = scale;
}

SealCkksCiphertext::At SealCkksCiphertext::now() const
{
  return At{ciphertext.parms_id(),
            he.getSealContext()->get_context_data(ciphertext.parms_id()),
            ciphertext.scale()};
}

SealCkksCiphertext::At SealCkksCiphertext::after(const Steps& steps) const
{
  const int target = steps.chainIndex;
  const seal::parms_id_type& parms = he.getParmsId(target);
  double scale = ciphertext.scale();
  if (steps.bootstrapped)
    // A bootstrap ends on the scale its chain index expects.
    scale = he.getEncoder()->getDefaultScale(target);
  else if (target != getChainIndex() && he.getUseAccurateScaling() &&
           followsAccurateScaling())
    // setChainIndex lands on the table's scale.
    scale = he.getAccurateScale(target);
  return At{parms, he.getSealContext()->get_context_data(parms), scale};
}

// At chain index 0 there is no prime left to rescale by: a product whose
// rescale is needed is refused before the engine is called, from the chain
// index and the product's scale, and changes nothing. One whose rescale is
// not needed (a factor at scale 1) is made as anywhere else.
bool SealCkksCiphertext::productNeedsLevelBelowZero(const At& at,
                                                    double productScale) const
{
  return atChainIndexZero(at.level) && needsRescale(productScale, 0);
}

double SealCkksCiphertext::scaleAfterRescale(const At& at, double scale) const
{
  // A ciphertext at no level of the chain is left for the engine to refuse.
  if (!at.level)
    return scale;
  const int chainIndex = static_cast<int>(at.level->chain_index());
  if (!needsRescale(scale, chainIndex))
    return scale;
  if (chainIndex == 0)
    throwNoLevelLeft();
  const seal::parms_id_type& below = at.level->next_context_data()->parms_id();
  // The engine divides by the level's last prime and bounds no scale a
  // rescale leaves.
  const double divided = scale / he.getPrimeAtChainIndex(chainIndex);
  checkSealScale(he, divided, below);
  if (he.getUseAccurateScaling())
    return he.matchesAccurateScale(divided, chainIndex - 1)
               ? he.getAccurateScale(chainIndex - 1)
               : divided;
  // Without the table the dropped prime counts as exactly 2^bits.
  const double counted =
      scale / std::pow(2.0, he.getBitCountAtChainIndex(chainIndex));
  checkSealScale(he, counted, below);
  return counted;
}

int SealCkksCiphertext::getSize() const
{
  return static_cast<int>(ciphertext.size());
}

bool SealCkksCiphertext::isEmpty() const { return ciphertext.size() == 0; }

int SealCkksCiphertext::slotCount() const { return he.slotCount(); }

int SealCkksCiphertext::getChainIndex() const
{
  const auto data = he.getSealContext()->get_context_data(ciphertext.parms_id());
  if (!data)
    throw std::runtime_error(
        "The ciphertext is not at a level of the context's modulus chain");
  return static_cast<int>(data->chain_index());
}

bool SealCkksCiphertext::isTransparent() const
{
  VantelisTimer timer("SealCkksCiphertext::isTransparent");
  return ciphertext.is_transparent();
}

// ---------------------------------------------------------------------------
// Arithmetic
// ---------------------------------------------------------------------------

void SealCkksCiphertext::add(const AbstractCiphertext& other)
{
  ScopedTimerSection section("SealCkksCipher::add");
  addRaw(other);
}

void SealCkksCiphertext::addRaw(const AbstractCiphertext& other)
{
  ScopedTimerSection section("SealCkksCipher::addRaw");
  const SealCkksCiphertext& o = asSeal(other);
  VantelisTimer timer("SEAL::add");
  he.getEvaluator().add_inplace(ciphertext, o.ciphertext);
}

void SealCkksCiphertext::sub(const AbstractCiphertext& other)
{
  ScopedTimerSection section("SealCkksCipher::sub");
  subRaw(other);
}

void SealCkksCiphertext::subRaw(const AbstractCiphertext& other)
{
  const SealCkksCiphertext& o = asSeal(other);
  VantelisTimer timer("SEAL::sub");
  he.getEvaluator().sub_inplace(ciphertext, o.ciphertext);
}

void SealCkksCiphertext::addPlain(const AbstractPlaintext& other)
{
  ScopedTimerSection section("SealCkksCipher::addPlain");
  addPlainRaw(other);
}

void SealCkksCiphertext::addPlainRaw(const AbstractPlaintext& other)
{
  VantelisTimer timer("SealCkksCipher::addPlainRaw");
  he.getEvaluator().add_plain_inplace(ciphertext, asSeal(other).getPlaintext());
}

void SealCkksCiphertext::subPlain(const AbstractPlaintext& other)
{
  ScopedTimerSection section("SealCkksCipher::subPlain");
  subPlainRaw(other);
}

void SealCkksCiphertext::subPlainRaw(const AbstractPlaintext& other)
{
  VantelisTimer timer("SealCkksCipher::subPlainRaw");
  he.getEvaluator().sub_plain_inplace(ciphertext, asSeal(other).getPlaintext());
}

// A product followed by its rescale (and relinearization) checks what would
// refuse any of its steps first: the keys, the level, the product's scale and
// the scale the rescale leaves, in the order the steps would meet them. The
// steps then work on the ciphertext itself: what fails among them after the
// checks (memory) leaves it partly computed.

void SealCkksCiphertext::checkPlainProduct(const At& at, double plainScale,
                                           bool sameLevel) const
{
  const double productScale = at.scale * plainScale;
  if (sameLevel)
    refuseRawProductAtChainIndexZero(he, atChainIndexZero(at.level),
                                     productScale);
  checkSealScale(he, productScale, at.parms);
}

double SealCkksCiphertext::checkMultiplyPlain(const At& at, double plainScale,
                                              bool sameLevel) const
{
  const double productScale = at.scale * plainScale;
  if (productNeedsLevelBelowZero(at, productScale))
    throwNoLevelLeft();
  checkPlainProduct(at, plainScale, sameLevel);
  // A plaintext of another level is refused by the engine, before its
  // product's scale could matter.
  return sameLevel ? scaleAfterRescale(at, productScale) : productScale;
}

void SealCkksCiphertext::multiplyPlain(const AbstractPlaintext& other)
{
  ScopedTimerSection section("SealCkksCipher::multiplyPlain");
  const seal::Plaintext& plain = asSeal(other).getPlaintext();
  const double rescaled = checkMultiplyPlain(
      now(), plain.scale(), plain.parms_id() == ciphertext.parms_id());
  he.getEvaluator().multiply_plain_inplace(ciphertext, plain);
  rescaleTo(rescaled);
}

void SealCkksCiphertext::multiplyPlainRaw(const AbstractPlaintext& other)
{
  VantelisTimer timer("SealCkksCipher::multiplyPlainRaw");
  const seal::Plaintext& plain = asSeal(other).getPlaintext();
  checkPlainProduct(now(), plain.scale(),
                    plain.parms_id() == ciphertext.parms_id());
  // The engine checks all, then changes the ciphertext in one step.
  he.getEvaluator().multiply_plain_inplace(ciphertext, plain);
}

void SealCkksCiphertext::checkProduct(const At& at, const At& o) const
{
  // The engine multiplies two ciphertexts of one level only, so at chain
  // index 0 both are there, and the refusal names 'this'.
  const double productScale = at.scale * o.scale;
  if (at.parms == o.parms && atChainIndexZero(at.level) &&
      !seal::is_scale_within_bounds(productScale,
                                    *he.getSealContext()->last_context_data()))
    throwCiphertextProductAtChainIndexZero();
  checkSealScale(he, productScale, at.parms);
}

double SealCkksCiphertext::checkMultiply(const At& at, const At& o) const
{
  he.getRelinKeys();
  const double productScale = at.scale * o.scale;
  const bool sameLevel = at.parms == o.parms;
  if (sameLevel && productNeedsLevelBelowZero(at, productScale))
    throwCiphertextProductAtChainIndexZero();
  checkProduct(at, o);
  // Operands of two levels are refused by the engine, before the product's
  // scale could matter.
  return sameLevel ? scaleAfterRescale(at, productScale) : productScale;
}

void SealCkksCiphertext::multiply(const AbstractCiphertext& other)
{
  ScopedTimerSection section("SealCkksCipher::multiply");
  const seal::Ciphertext& o = asSeal(other).ciphertext;
  const double rescaled = checkMultiply(now(), asSeal(other).now());
  VantelisTimer timer("SEAL::multiply");
  he.getEvaluator().multiply_inplace(ciphertext, o);
  he.getEvaluator().relinearize_inplace(ciphertext, he.getRelinKeys());
  rescaleTo(rescaled);
}

void SealCkksCiphertext::multiplyRaw(const AbstractCiphertext& other)
{
  const seal::Ciphertext& o = asSeal(other).ciphertext;
  VantelisTimer timer("SEAL::multiply");
  checkProduct(now(), asSeal(other).now());
  // The engine checks all and takes its memory, then changes the ciphertext.
  he.getEvaluator().multiply_inplace(ciphertext, o);
}

void SealCkksCiphertext::checkSquare(const At& at) const
{
  const double productScale = at.scale * at.scale;
  refuseRawProductAtChainIndexZero(he, atChainIndexZero(at.level),
                                   productScale);
  checkSealScale(he, productScale, at.parms);
}

double SealCkksCiphertext::checkSquareAll(const At& at) const
{
  he.getRelinKeys();
  const double productScale = at.scale * at.scale;
  if (productNeedsLevelBelowZero(at, productScale))
    throwNoLevelLeft();
  checkSquare(at);
  return scaleAfterRescale(at, productScale);
}

void SealCkksCiphertext::square()
{
  ScopedTimerSection section("SealCkksCipher::square");
  const double rescaled = checkSquareAll(now());
  VantelisTimer timer("SEAL::square");
  he.getEvaluator().square_inplace(ciphertext);
  he.getEvaluator().relinearize_inplace(ciphertext, he.getRelinKeys());
  rescaleTo(rescaled);
}

void SealCkksCiphertext::squareRaw()
{
  VantelisTimer timer("SEAL::square");
  checkSquare(now());
  he.getEvaluator().square_inplace(ciphertext);
}

void SealCkksCiphertext::checkAfter(Checked op,
                                    const Steps& steps,
                                    const AbstractCiphertext* other,
                                    const AbstractPlaintext* plain) const
{
  const At at = after(steps);
  switch (op) {
  case Checked::SUM:
    if (other != nullptr) {
      const seal::Ciphertext& o = asSeal(*other).ciphertext;
      checkSum(at, o.parms_id(), o.scale());
    } else {
      const seal::Plaintext& p = asSeal(*plain).getPlaintext();
      checkSum(at, p.parms_id(), p.scale());
    }
    return;
  case Checked::PRODUCT:
    checkMultiply(at, other != nullptr ? asSeal(*other).now() : at);
    return;
  case Checked::PRODUCT_RAW:
    checkProduct(at, other != nullptr ? asSeal(*other).now() : at);
    return;
  case Checked::PLAIN_PRODUCT: {
    const seal::Plaintext& p = asSeal(*plain).getPlaintext();
    checkMultiplyPlain(at, p.scale(), p.parms_id() == at.parms);
    return;
  }
  case Checked::PLAIN_PRODUCT_RAW: {
    const seal::Plaintext& p = asSeal(*plain).getPlaintext();
    checkPlainProduct(at, p.scale(), p.parms_id() == at.parms);
    return;
  }
  case Checked::SQUARE:
    checkSquareAll(at);
    return;
  case Checked::SQUARE_RAW:
    checkSquare(at);
    return;
  case Checked::SCALAR_PRODUCT:
  case Checked::SCALAR_PRODUCT_RAW: {
    // A scalar is encoded at the scale its chain index expects.
    const double scalarScale =
        he.getEncoder()->getDefaultScale(steps.chainIndex);
    if (op == Checked::SCALAR_PRODUCT)
      checkMultiplyPlain(at, scalarScale, true);
    else
      checkPlainProduct(at, scalarScale, true);
    return;
  }
  }
}

void SealCkksCiphertext::checkSum(const At& at,
                                  const seal::parms_id_type& parms,
                                  double scale) const
{
  // Operands of two levels are refused by the engine, before their scales
  // could matter.
  if (at.parms == parms && !sameScale(at.scale, scale))
    throw std::invalid_argument("scale mismatch");
}

void SealCkksCiphertext::checkUnary(Unary op, double value) const
{
  switch (op) {
  case Unary::ADD_SCALAR:
    // Encoded at the scale its chain index expects, which a sum must match.
    AbstractCiphertext::checkUnary(op, value);
    checkSum(now(), ciphertext.parms_id(),
             he.getEncoder()->getDefaultScale(getChainIndex()));
    return;
  case Unary::MULTIPLY_INTEGER: {
    if (isSmallFactor(value))
      return;
    // Encoded at scale 1, so that the product keeps the scale and needs no
    // rescale.
    const std::shared_ptr<AbstractEncoder> encoder = he.getEncoder();
    encoder->setDefaultScale(1.0);
    encoder->checkEncodable(value, getChainIndex());
    checkPlainProduct(now(), 1.0, true);
    return;
  }
  case Unary::SET_SCALE:
    checkSealScale(he, value, ciphertext.parms_id());
    return;
  case Unary::RELINEARIZE:
    he.getRelinKeys();
    return;
  case Unary::RESCALE:
    if (rescaleIsDue())
      scaleAfterRescale(now(), ciphertext.scale());
    return;
  case Unary::RESCALE_RAW:
    checkRescaleRaw();
    return;
  case Unary::MULTIPLY_SCALAR:
  case Unary::MULTIPLY_BY_CHANGING_SCALE:
    AbstractCiphertext::checkUnary(op, value);
    return;
  }
}

bool SealCkksCiphertext::sumIsTransparent(const AbstractCiphertext& other,
                                          bool subtract) const
{
  const seal::Ciphertext& o = asSeal(other).ciphertext;
  // The engine's is_transparent: every word past the first polynomial is
  // zero. A sum's words are each operand's modulo the level's primes.
  const auto mine = he.getSealContext()->get_context_data(ciphertext.parms_id());
  const auto theirs = he.getSealContext()->get_context_data(o.parms_id());
  if (!mine || !theirs)
    return false;
  const std::vector<seal::Modulus>& primes =
      theirs->parms().coeff_modulus().size() <
              mine->parms().coeff_modulus().size()
          ? theirs->parms().coeff_modulus()
          : mine->parms().coeff_modulus();
  const std::size_t n = ciphertext.poly_modulus_degree();
  const std::size_t myBlocks = ciphertext.coeff_modulus_size();
  const std::size_t theirBlocks = o.coeff_modulus_size();
  const std::size_t polys = std::max(ciphertext.size(), o.size());
  for (std::size_t p = 1; p < polys; ++p)
    for (std::size_t j = 0; j < primes.size(); ++j) {
      const std::uint64_t q = primes[j].value();
      const std::uint64_t* a = p < ciphertext.size()
                                   ? ciphertext.data() + (p * myBlocks + j) * n
                                   : nullptr;
      const std::uint64_t* b =
          p < o.size() ? o.data() + (p * theirBlocks + j) * n : nullptr;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t x = a != nullptr ? a[i] : 0;
        const std::uint64_t y = b != nullptr ? b[i] : 0;
        // Words are below their prime: x + y is 0 or q when it cancels.
        const bool cancels = subtract ? x == y : (x + y) % q == 0;
        if (!cancels)
          return false;
      }
    }
  return true;
}

void SealCkksCiphertext::negate()
{
  VantelisTimer timer("SealCkksCipher::negate");
  he.getEvaluator().negate_inplace(ciphertext);
}

// The engine's relinearization and rescale take their memory before they
// write: the later parts of one reuse what the first gave back to the
// thread's scratch buffers. Alone, each is all or nothing by itself; what
// follows it in a longer operation is not.

void SealCkksCiphertext::relinearize()
{
  const seal::RelinKeys& keys = he.getRelinKeys();
  VantelisTimer timer("SEAL::relinearize");
  he.getEvaluator().relinearize_inplace(ciphertext, keys);
}

void SealCkksCiphertext::checkRescaleRaw() const
{
  // A ciphertext at no level of the chain (an empty one) is left for the
  // engine to refuse in its words.
  const auto level = he.getSealContext()->get_context_data(ciphertext.parms_id());
  if (level && level->chain_index() == 0)
    throwNoLevelLeft();
  // The engine bounds no scale a rescale leaves: it is the scale divided by
  // the level's last prime, at the level below.
  if (level) {
    const int chainIndex = static_cast<int>(level->chain_index());
    checkSealScale(he, ciphertext.scale() / he.getPrimeAtChainIndex(chainIndex),
                   level->next_context_data()->parms_id());
  }
}

void SealCkksCiphertext::rescaleRaw()
{
  VantelisTimer timer("SEAL::rescaleRaw");
  checkRescaleRaw();
  he.getEvaluator().rescale_to_next_inplace(ciphertext);
}

void SealCkksCiphertext::rescale()
{
  VantelisTimer timer("SEAL::rescale");
  // A ciphertext at the scale its chain index expects (fresh, rescaled after
  // its product, multiplied by an integer at scale 1) has nothing to
  // rescale: dividing by the prime would leave a scale near 1 and no
  // fractional bit, and every decoded value would be noise. Such a rescale
  // is not needed and is skipped at every chain index, 0 included;
  // rescaleRaw remains the unconditional step, and at chain index 0 it
  // reports that no level is left.
  if (!rescaleIsDue())
    return;
  rescaleTo(scaleAfterRescale(now(), ciphertext.scale()));
}

void SealCkksCiphertext::rescaleTo(double rescaled)
{
  if (!needsRescale(ciphertext.scale()))
    return;
  rescaleRaw();
  ciphertext.scale() = rescaled;
}

void SealCkksCiphertext::conjugate() { conjugateRaw(); }

void SealCkksCiphertext::conjugateRaw()
{
  const seal::GaloisKeys& keys = he.getGalKeys();
  VantelisTimer timer("SEAL::conjugate");
  he.getEvaluator().complex_conjugate_inplace(ciphertext, keys);
}

std::vector<int> SealCkksCiphertext::rotationSteps(int n) const
{
  const RotationSetType rotations = he.getPublicFunctions().getRotate();
  if (rotations == NO_ROTATIONS)
    throw std::runtime_error("This SealCkksContext does not support rotations");
  // The engine composes a rotation of several of its keys itself; custom
  // steps are composed here.
  std::vector<int> steps;
  if (rotations == DEFAULT_ROTATIONS)
    steps.push_back(n);
  else if (!he.composeRotate(n, steps))
    throw std::runtime_error(
        "The used SealCKKSContext does not support the required rotation.");
  he.getGalKeys();
  return steps;
}

void SealCkksCiphertext::checkRotation(int k) const { rotationSteps(k); }

void SealCkksCiphertext::checkConjugation() const
{
  const seal::GaloisKeys& keys = he.getGalKeys();
  // The engine's words for the key of step 0 missing.
  const auto& keyLevel = *he.getSealContext()->key_context_data();
  const std::uint32_t element = keyLevel.galois_tool()->get_elt_from_step(0);
  if (!keys.has_key(element))
    throw std::invalid_argument("Galois key not present");
}

void SealCkksCiphertext::rotate(int n)
{
  VantelisTimer timer("SealCkksCipher::rotate");
  const std::vector<int> steps = rotationSteps(n);
  const seal::GaloisKeys& keys = he.getGalKeys();
  for (int step : steps) {
    VantelisTimer rotateTimer("SEAL::rotate");
    he.getEvaluator().rotate_vector_inplace(ciphertext, step, keys);
  }
}

void SealCkksCiphertext::multiplyScalar(double scalar)
{
  ScopedTimerSection section("SealCkksCipher::multiplyScalar(double)");
  const std::shared_ptr<AbstractEncoder> encoder = he.getEncoder();
  const std::shared_ptr<AbstractPlaintext> plain = he.createAbstractPlain();
  encoder->encode(*plain, scalar, getChainIndex());
  multiplyPlain(*plain);
}

void SealCkksCiphertext::multiplyScalar(long scalar)
{
  ScopedTimerSection section("SealCkksCipher::multiplyScalar(int)");
  if (isSmallFactor(scalar)) {
    const long magnitude = scalar < 0 ? -scalar : scalar;
    const long highest = static_cast<long>(
        MathUtils::roundDownToPowerOf2(static_cast<unsigned long>(magnitude)));
    const long rest = magnitude - highest;
    // The memory of the multiple kept for the rest is taken before the
    // ciphertext changes, and the one copy into it, on the way, takes none;
    // the engine's negation and additions check all, then change the
    // ciphertext, and take no memory either. An empty ciphertext is left
    // for the engine to refuse in its words.
    const seal::Evaluator& evaluator = he.getEvaluator();
    seal::Ciphertext kept;
    if (rest > 0 && !isEmpty())
      kept.reserve(*he.getSealContext(), ciphertext.parms_id(),
                   ciphertext.size());
    if (scalar < 0)
      evaluator.negate_inplace(ciphertext);
    for (long h = 1; h < highest; h *= 2) {
      if (h == rest)
        kept = ciphertext;
      evaluator.add_inplace(ciphertext, ciphertext);
    }
    if (rest > 0)
      evaluator.add_inplace(ciphertext, kept);
    return;
  }
  const std::shared_ptr<AbstractEncoder> encoder = he.getEncoder();
  const std::shared_ptr<AbstractPlaintext> plain = he.createAbstractPlain();
  encoder->setDefaultScale(1.0);
  encoder->encode(*plain, scalar, getChainIndex());
  multiplyPlainRaw(*plain);
}

void SealCkksCiphertext::multiplyByOneWithScale(double scale)
{
  VantelisTimer timer("SealCkksCiphertext::multiplyByOneWithScale");
  multiplyPlainRaw(*oneWithScale(scale));
}

std::shared_ptr<AbstractPlaintext>
SealCkksCiphertext::oneWithScale(double scale) const
{
  always_assert(he.getUseAccurateScaling());
  const std::shared_ptr<AbstractEncoder> encoder = he.getEncoder();
  encoder->setDefaultScale(scale);
  const std::shared_ptr<AbstractPlaintext> plain = he.createAbstractPlain();
  encoder->encode(*plain, 1, getChainIndex());
  return plain;
}

bool SealCkksCiphertext::followsAccurateScaling() const
{
  always_assert(he.getUseAccurateScaling());
  return he.matchesAccurateScale(getScale(), getChainIndex());
}

void SealCkksCiphertext::alignWithAccurateScaling()
{
  always_assert(he.getUseAccurateScaling());
  setScale(he.getAccurateScale(getChainIndex()));
}

// ---------------------------------------------------------------------------
// Chain index, persistence and printing
// ---------------------------------------------------------------------------

void SealCkksCiphertext::setChainIndex(int chainIndex)
{
  ScopedTimerSection section("SealCkksCipher::setChainIndex(int)");
  const int current = getChainIndex();
  if (current < chainIndex)
    throw std::runtime_error(
        "can only set the chain index down the prime chain, and asked to go "
        "from " +
        std::to_string(current) + " to " + std::to_string(chainIndex));
  if (chainIndex < 0)
    throw std::runtime_error(
        "cannot set the chain index below zero, and asked to set to " +
        std::to_string(chainIndex));
  if (chainIndex == current)
    return;
  if (he.getUseAccurateScaling() && followsAccurateScaling()) {
    // Lands exactly on the table's scale of the target: scale up to the
    // square of the scale one level above it, then drop that level's prime.
    // What the steps after the first would refuse is refused before it:
    // the scale up, at the level above the target, after its rescale, and
    // the table's scale it ends on.
    const double above = he.getAccurateScale(chainIndex + 1);
    const std::shared_ptr<AbstractPlaintext> factor =
        oneWithScale(above * above / getScale());
    const double raised = getScale() * factor->getScale();
    checkSealScale(he, raised, he.getParmsId(chainIndex + 1));
    checkSealScale(he, raised / he.getPrimeAtChainIndex(chainIndex + 1),
                   he.getParmsId(chainIndex));
    checkSealScale(he, he.getAccurateScale(chainIndex),
                   he.getParmsId(chainIndex));
    multiplyPlainRaw(*factor);
    setChainIndex(he.getParmsId(chainIndex + 1));
    rescaleRaw();
    alignWithAccurateScaling();
    return;
  }
  setChainIndex(he.getParmsId(chainIndex));
}

void SealCkksCiphertext::setChainIndex(const seal::parms_id_type& parmsId)
{
  const int current = getChainIndex();
  if (parmsId == he.getParmsId(current))
    return;
  checkSealScale(he, ciphertext.scale(), parmsId);
  VantelisTimer timer("SEAL::mod_switch_to");
  if (parmsId == he.getParmsId(current - 1))
    he.getEvaluator().mod_switch_to_next_inplace(ciphertext);
  else
    he.getEvaluator().mod_switch_to_inplace(ciphertext, parmsId);
}

void SealCkksCiphertext::remod(int) {}

int64_t SealCkksCiphertext::getEstimatedMemoryUsageBytes() const
{
  return static_cast<int64_t>(slotCount()) * (getChainIndex() + 1) * 16 *
         getSize();
}

std::streamoff SealCkksCiphertext::save(std::ostream& out) const
{
  VantelisTimer timer("SealCkksCipher::save");
  return ciphertext.save(out, seal::compr_mode_type::none);
}

std::streamoff SealCkksCiphertext::load(std::istream& in)
{
  VantelisTimer timer("SealCkksCipher::load");
  // Read aside: every operation of this backend expects the NTT form, so a
  // ciphertext saved without it is refused here, not at its first use.
  seal::Ciphertext loaded;
  const std::streamoff read = loaded.load(*he.getSealContext(), in);
  if (!loaded.is_ntt_form())
    throw std::runtime_error(
        "Cannot load a SEAL CKKS ciphertext: it is not in NTT form, which every "
        "ciphertext of this context is");
  checkLoadedScaleWithinLevel(loaded.scale(),
                              sealScaleLevel(he, loaded.parms_id()),
                              "Cannot load a SEAL CKKS ciphertext");
  ciphertext = std::move(loaded);
  return read;
}

std::shared_ptr<AbstractCiphertext> SealCkksCiphertext::doClone() const
{
  VantelisTimer timer("SealCkksCipher::doClone");
  return std::make_shared<SealCkksCiphertext>(*this);
}

void SealCkksCiphertext::debugPrint(const std::string& title, Verbosity verbosity,
                                    std::ostream& out) const
{
  VantelisTimer timer("SealCkksCiphertext::debugPrint");
  const PrintOptions& options = getPrintOptions();
  if (options.printEncryptedContent) {
    const std::uint64_t* data = ciphertext.data();
    const std::vector<std::uint64_t> words(
        data, data + ciphertext.dyn_array().size());
    out << "CIPHERTEXT [";
    PrintUtils::printArray(out, words, false);
    out << " ]";
    return;
  }
  if (verbosity <= VERBOSITY_REGULAR) {
    AbstractCiphertext::debugPrint(title, verbosity, out);
    return;
  }

  const std::shared_ptr<AbstractEncoder> encoder = he.getEncoder();
  const std::vector<std::complex<double>> values =
      encoder->decryptDecodeComplex(*this);
  double maxValue = 0.0;
  for (const auto& v : values)
    maxValue = std::max(maxValue, std::abs(v));

  const std::size_t n = ciphertext.poly_modulus_degree();
  const std::size_t k = ciphertext.coeff_modulus_size();
  const double scale = getScale();
  PrintUtils::printLargeTitle(out, "SEAL-CKKS Ciphertext", title);
  out << "chain index         : " << getChainIndex() << std::endl;
  out << "max value           : " << maxValue << std::endl;
  out << "bit usage           : " << std::log2(scale * maxValue) << std::endl;
  out << "slots               : " << values.size() << std::endl;
  out << "size (polys)        : " << ciphertext.size() << std::endl;
  out << "scale               : " << scale << " = 2^"
      << std::log(scale) / std::log(2.0) << std::endl;
  out << "poly_modulus_degree_: " << n << std::endl;
  out << "coeff_modulus_size_ : " << k << std::endl;
  out << "is_ntt_form         : " << (ciphertext.is_ntt_form() ? 1 : 0)
      << std::endl;
  out << "data_               : size=" << ciphertext.dyn_array().size()
      << " capacity="
      << (n * k == 0 ? 0 : ciphertext.dyn_array().capacity() / (n * k))
      << std::endl;
  PrintUtils::printComplexArray(out, values);
  out << std::endl;
  if (options.factor != 1.0)
    PrintUtils::printFactoredComplexArray(out, values, options.factor);
  out << std::endl;

  if (verbosity > VERBOSITY_DETAILED) {
    const int shown = options.numPrintedElements;
    out << "ciphertext polynomials: " << std::endl;
    for (std::size_t p = 0; p < ciphertext.size(); ++p) {
      out << "Poly[" << p << "]:" << std::endl;
      for (std::size_t i = 0; i < n; ++i) {
        if (shown != -1 && i >= static_cast<std::size_t>(shown) && i + 1 < n) {
          if (i == static_cast<std::size_t>(shown))
            out << ":" << std::endl;
          continue;
        }
        out << "coef[" << i << "]=";
        for (std::size_t j = 0; j < k; ++j)
          out << " " << ciphertext.data()[p * n * k + j * n + i];
        out << std::endl;
      }
      out << std::endl;
    }
  }

  SealCkksPlaintext plain(he);
  encoder->decrypt(plain, *this);
  plain.debugPrint(title + ": plaintext", verbosity, out);
  PrintUtils::printSeparator(out);
}

} // namespace vantelis
