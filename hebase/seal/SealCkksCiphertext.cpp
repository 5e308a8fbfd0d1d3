#include "hebase/seal/SealCkksCiphertext.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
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

// Whether the ciphertext is at chain index 0. One not at any level of the
// chain (an empty one, say) is left for the engine to refuse in its words.
bool atChainIndexZero(const SealCkksContext& he, const seal::Ciphertext& c)
{
  const auto data = he.getSealContext()->get_context_data(c.parms_id());
  return data && data->chain_index() == 0;
}

// The ciphertext kept aside by allOrNothing is put back by a move, which
// must not fail.
static_assert(std::is_nothrow_move_constructible<seal::Ciphertext>::value &&
                  std::is_nothrow_move_assignable<seal::Ciphertext>::value,
              "a ciphertext must move without throwing");

[[noreturn]] void throwCiphertextProductAtChainIndexZero()
{
  throw std::invalid_argument(
      "SealCkksCiphertext::multiplyRaw - 'this' ciphertext is at chain index "
      "0. Can't multiply ciphertexts once they reach chain index 0.");
}

// A raw product rescales nothing, so its refusal speaks of the scale only;
// one whose scale fits (a factor at scale 1, say) is made as anywhere else.
void refuseRawProductAtChainIndexZero(const SealCkksContext& he,
                                      const seal::Ciphertext& c,
                                      double productScale)
{
  if (!atChainIndexZero(he, c))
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
  checkSealScale(he, scale, ciphertext.parms_id());
  ciphertext.scale() = scale;
}

// At chain index 0 there is no prime left to rescale by: a product whose
// rescale is needed is refused before the engine is called, from the chain
// index and the product's scale, and changes nothing. One whose rescale is
// not needed (a factor at scale 1) is made as anywhere else.
bool SealCkksCiphertext::productNeedsLevelBelowZero(double productScale) const
{
  return atChainIndexZero(he, ciphertext) && needsRescale(productScale);
}

double SealCkksCiphertext::scaleAfterRescale(double scale) const
{
  if (!needsRescale(scale))
    return scale;
  const auto level = he.getSealContext()->get_context_data(ciphertext.parms_id());
  // A ciphertext at no level of the chain is left for the engine to refuse.
  if (!level)
    return scale;
  if (level->chain_index() == 0)
    throwNoLevelLeft();
  const int chainIndex = static_cast<int>(level->chain_index());
  const seal::parms_id_type& below = level->next_context_data()->parms_id();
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

// An operation of several steps can be refused, or run out of memory, at a
// later step, and the engine's rotations write into the ciphertext before
// they take the memory of their key switch: the steps work on a copy, while
// the ciphertext as it was is kept aside and put back when one of them
// throws. The copy has room for sizeCapacity polynomials, so that a product
// of two ciphertexts is made in it without a new buffer.
template <typename Steps>
void SealCkksCiphertext::allOrNothing(std::size_t sizeCapacity, Steps steps)
{
  seal::Ciphertext kept(seal::MemoryManager::GetPool());
  if (he.getSealContext()->get_context_data(ciphertext.parms_id()))
    kept.reserve(*he.getSealContext(), ciphertext.parms_id(),
                 std::max<std::size_t>(sizeCapacity, 2));
  kept = ciphertext;
  std::swap(kept, ciphertext);
  try {
    steps();
  } catch (...) {
    ciphertext = std::move(kept);
    throw;
  }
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
// steps then run all or nothing, for a failure only they can find (memory).

void SealCkksCiphertext::multiplyPlain(const AbstractPlaintext& other)
{
  ScopedTimerSection section("SealCkksCipher::multiplyPlain");
  const seal::Plaintext& plain = asSeal(other).getPlaintext();
  const double productScale = ciphertext.scale() * plain.scale();
  if (productNeedsLevelBelowZero(productScale))
    throwNoLevelLeft();
  checkPlainProduct(plain);
  // A plaintext of another level is refused by the engine, before its
  // product's scale could matter.
  const double rescaled = plain.parms_id() == ciphertext.parms_id()
                              ? scaleAfterRescale(productScale)
                              : productScale;
  allOrNothing(2, [&] {
    he.getEvaluator().multiply_plain_inplace(ciphertext, plain);
    rescaleTo(rescaled);
  });
}

void SealCkksCiphertext::checkPlainProduct(const seal::Plaintext& plain) const
{
  const double productScale = ciphertext.scale() * plain.scale();
  if (plain.parms_id() == ciphertext.parms_id())
    refuseRawProductAtChainIndexZero(he, ciphertext, productScale);
  checkSealScale(he, productScale, ciphertext.parms_id());
}

void SealCkksCiphertext::multiplyPlainRaw(const AbstractPlaintext& other)
{
  VantelisTimer timer("SealCkksCipher::multiplyPlainRaw");
  const seal::Plaintext& plain = asSeal(other).getPlaintext();
  checkPlainProduct(plain);
  // The engine checks all, then changes the ciphertext in one step.
  he.getEvaluator().multiply_plain_inplace(ciphertext, plain);
}

void SealCkksCiphertext::multiply(const AbstractCiphertext& other)
{
  ScopedTimerSection section("SealCkksCipher::multiply");
  const seal::RelinKeys& keys = he.getRelinKeys();
  const seal::Ciphertext& o = asSeal(other).ciphertext;
  const double productScale = ciphertext.scale() * o.scale();
  const bool sameLevel = ciphertext.parms_id() == o.parms_id();
  if (sameLevel && productNeedsLevelBelowZero(productScale))
    throwCiphertextProductAtChainIndexZero();
  checkProduct(o);
  // Operands of two levels are refused by the engine, before the product's
  // scale could matter.
  const double rescaled =
      sameLevel ? scaleAfterRescale(productScale) : productScale;
  allOrNothing(3, [&] {
    VantelisTimer timer("SEAL::multiply");
    he.getEvaluator().multiply_inplace(ciphertext, o);
    he.getEvaluator().relinearize_inplace(ciphertext, keys);
    rescaleTo(rescaled);
  });
}

void SealCkksCiphertext::checkProduct(const seal::Ciphertext& o) const
{
  // The engine multiplies two ciphertexts of one level only, so at chain
  // index 0 both are there, and the refusal names 'this'.
  const double productScale = ciphertext.scale() * o.scale();
  if (ciphertext.parms_id() == o.parms_id() &&
      atChainIndexZero(he, ciphertext) &&
      !seal::is_scale_within_bounds(productScale,
                                    *he.getSealContext()->last_context_data()))
    throwCiphertextProductAtChainIndexZero();
  checkSealScale(he, productScale, ciphertext.parms_id());
}

void SealCkksCiphertext::multiplyRaw(const AbstractCiphertext& other)
{
  const seal::Ciphertext& o = asSeal(other).ciphertext;
  VantelisTimer timer("SEAL::multiply");
  checkProduct(o);
  // The engine checks all and takes its memory, then changes the ciphertext.
  he.getEvaluator().multiply_inplace(ciphertext, o);
}

void SealCkksCiphertext::square()
{
  ScopedTimerSection section("SealCkksCipher::square");
  const seal::RelinKeys& keys = he.getRelinKeys();
  const double productScale = ciphertext.scale() * ciphertext.scale();
  if (productNeedsLevelBelowZero(productScale))
    throwNoLevelLeft();
  checkSquare();
  const double rescaled = scaleAfterRescale(productScale);
  allOrNothing(3, [&] {
    VantelisTimer timer("SEAL::square");
    he.getEvaluator().square_inplace(ciphertext);
    he.getEvaluator().relinearize_inplace(ciphertext, keys);
    rescaleTo(rescaled);
  });
}

void SealCkksCiphertext::checkSquare() const
{
  const double productScale = ciphertext.scale() * ciphertext.scale();
  refuseRawProductAtChainIndexZero(he, ciphertext, productScale);
  checkSealScale(he, productScale, ciphertext.parms_id());
}

void SealCkksCiphertext::squareRaw()
{
  VantelisTimer timer("SEAL::square");
  checkSquare();
  he.getEvaluator().square_inplace(ciphertext);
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

void SealCkksCiphertext::rescaleRaw()
{
  VantelisTimer timer("SEAL::rescaleRaw");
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
  const double scale = ciphertext.scale();
  if (!needsRescale(scale))
    return;
  rescaleTo(scaleAfterRescale(scale));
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
  allOrNothing(2, [&] {
    he.getEvaluator().complex_conjugate_inplace(ciphertext, keys);
  });
}

void SealCkksCiphertext::rotate(int n)
{
  VantelisTimer timer("SealCkksCipher::rotate");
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
  const seal::GaloisKeys& keys = he.getGalKeys();
  if (steps.empty())
    return;
  allOrNothing(2, [&] {
    for (int step : steps) {
      VantelisTimer rotateTimer("SEAL::rotate");
      he.getEvaluator().rotate_vector_inplace(ciphertext, step, keys);
    }
  });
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
  if (scalar >= -4 && scalar <= 6 && scalar != 0) {
    // Small factors cost a few additions instead of an encoding, a plaintext
    // product and a level.
    const long magnitude = scalar < 0 ? -scalar : scalar;
    const long highest = static_cast<long>(
        MathUtils::roundDownToPowerOf2(static_cast<unsigned long>(magnitude)));
    const long rest = magnitude - highest;
    // The one copy is made before the ciphertext changes, and copying into
    // it later reuses its memory; the engine's negation and additions check
    // all, then change the ciphertext, and take no memory, nor does anything
    // between them.
    const seal::Evaluator& evaluator = he.getEvaluator();
    seal::Ciphertext kept;
    if (rest > 0)
      kept = ciphertext;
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
    // The factor is encoded first: only the steps that change the
    // ciphertext need the working copy.
    const double above = he.getAccurateScale(chainIndex + 1);
    const std::shared_ptr<AbstractPlaintext> factor =
        oneWithScale(above * above / getScale());
    allOrNothing(2, [&] {
      multiplyPlainRaw(*factor);
      setChainIndex(he.getParmsId(chainIndex + 1));
      rescaleRaw();
      alignWithAccurateScaling();
    });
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
