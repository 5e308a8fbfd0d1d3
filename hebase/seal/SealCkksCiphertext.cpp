#include "hebase/seal/SealCkksCiphertext.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>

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

void SealCkksCiphertext::multiplyPlain(const AbstractPlaintext& other)
{
  ScopedTimerSection section("SealCkksCipher::multiplyPlain");
  // The rescale after the product would refuse only once the product had
  // changed the values: a refused call leaves the ciphertext as it was.
  if (productNeedsLevelBelowZero(ciphertext.scale() *
                                 asSeal(other).getPlaintext().scale()))
    throwNoLevelLeft();
  multiplyPlainRaw(other);
  rescale();
}

void SealCkksCiphertext::multiplyPlainRaw(const AbstractPlaintext& other)
{
  VantelisTimer timer("SealCkksCipher::multiplyPlainRaw");
  const seal::Plaintext& plain = asSeal(other).getPlaintext();
  const double productScale = ciphertext.scale() * plain.scale();
  if (plain.parms_id() == ciphertext.parms_id())
    refuseRawProductAtChainIndexZero(he, ciphertext, productScale);
  checkSealScale(he, productScale, ciphertext.parms_id());
  he.getEvaluator().multiply_plain_inplace(ciphertext, plain);
}

void SealCkksCiphertext::multiply(const AbstractCiphertext& other)
{
  ScopedTimerSection section("SealCkksCipher::multiply");
  // Refused before the product changes the values.
  const seal::Ciphertext& o = asSeal(other).ciphertext;
  if (ciphertext.parms_id() == o.parms_id() &&
      productNeedsLevelBelowZero(ciphertext.scale() * o.scale()))
    throwCiphertextProductAtChainIndexZero();
  multiplyRaw(other);
  relinearize();
  rescale();
}

void SealCkksCiphertext::multiplyRaw(const AbstractCiphertext& other)
{
  const SealCkksCiphertext& o = asSeal(other);
  VantelisTimer timer("SEAL::multiply");
  // The engine multiplies two ciphertexts of one level only, so at chain
  // index 0 both are there, and the refusal names 'this'.
  const double productScale = ciphertext.scale() * o.ciphertext.scale();
  if (ciphertext.parms_id() == o.ciphertext.parms_id() &&
      atChainIndexZero(he, ciphertext) &&
      !seal::is_scale_within_bounds(productScale,
                                    *he.getSealContext()->last_context_data()))
    throwCiphertextProductAtChainIndexZero();
  checkSealScale(he, productScale, ciphertext.parms_id());
  he.getEvaluator().multiply_inplace(ciphertext, o.ciphertext);
}

void SealCkksCiphertext::square()
{
  ScopedTimerSection section("SealCkksCipher::square");
  if (productNeedsLevelBelowZero(ciphertext.scale() * ciphertext.scale()))
    throwNoLevelLeft();
  squareRaw();
  relinearize();
  rescale();
}

void SealCkksCiphertext::squareRaw()
{
  VantelisTimer timer("SEAL::square");
  const double productScale = ciphertext.scale() * ciphertext.scale();
  refuseRawProductAtChainIndexZero(he, ciphertext, productScale);
  checkSealScale(he, productScale, ciphertext.parms_id());
  he.getEvaluator().square_inplace(ciphertext);
}

void SealCkksCiphertext::negate()
{
  VantelisTimer timer("SealCkksCipher::negate");
  he.getEvaluator().negate_inplace(ciphertext);
}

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
  const int chainIndex = getChainIndex();
  const double scale = ciphertext.scale();
  // A ciphertext at the scale its chain index expects (fresh, rescaled after
  // its product, multiplied by an integer at scale 1) has nothing to
  // rescale: dividing by the prime would leave a scale near 1 and no
  // fractional bit, and every decoded value would be noise. Such a rescale
  // is not needed and is skipped at every chain index, 0 included;
  // rescaleRaw remains the unconditional step, and at chain index 0 it
  // reports that no level is left.
  if (!needsRescale(scale))
    return;
  rescaleRaw();
  if (he.getUseAccurateScaling()) {
    if (followsAccurateScaling())
      alignWithAccurateScaling();
  } else {
    // Without the table the dropped prime counts as exactly 2^bits.
    setScale(scale / std::pow(2.0, he.getBitCountAtChainIndex(chainIndex)));
  }
}

void SealCkksCiphertext::conjugate() { conjugateRaw(); }

void SealCkksCiphertext::conjugateRaw()
{
  const seal::GaloisKeys& keys = he.getGalKeys();
  VantelisTimer timer("SEAL::conjugate");
  he.getEvaluator().complex_conjugate_inplace(ciphertext, keys);
}

void SealCkksCiphertext::rotate(int n)
{
  VantelisTimer timer("SealCkksCipher::rotate");
  const RotationSetType rotations = he.getPublicFunctions().getRotate();
  if (rotations == NO_ROTATIONS)
    throw std::runtime_error("This SealCkksContext does not support rotations");
  if (rotations == DEFAULT_ROTATIONS) {
    const seal::GaloisKeys& keys = he.getGalKeys();
    VantelisTimer rotateTimer("SEAL::rotate");
    he.getEvaluator().rotate_vector_inplace(ciphertext, n, keys);
    return;
  }
  std::vector<int> steps;
  if (!he.composeRotate(n, steps))
    throw std::runtime_error(
        "The used SealCKKSContext does not support the required rotation.");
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
  if (scalar >= -4 && scalar <= 6 && scalar != 0) {
    // Small factors cost a few additions instead of an encoding, a plaintext
    // product and a level.
    if (scalar < 0) {
      negate();
      scalar = -scalar;
    }
    const long highest = static_cast<long>(
        MathUtils::roundDownToPowerOf2(static_cast<unsigned long>(scalar)));
    const long rest = scalar - highest;
    seal::Ciphertext kept;
    for (long h = 1; h < highest; h *= 2) {
      if (h == rest)
        kept = ciphertext;
      add(*this);
    }
    if (rest > 0)
      he.getEvaluator().add_inplace(ciphertext, kept);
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
  always_assert(he.getUseAccurateScaling());
  const std::shared_ptr<AbstractEncoder> encoder = he.getEncoder();
  encoder->setDefaultScale(scale);
  const std::shared_ptr<AbstractPlaintext> plain = he.createAbstractPlain();
  encoder->encode(*plain, 1, getChainIndex());
  multiplyPlainRaw(*plain);
}

bool SealCkksCiphertext::followsAccurateScaling() const
{
  always_assert(he.getUseAccurateScaling());
  return he.matchesAccurateScale(getScale(), getChainIndex());
}

void SealCkksCiphertext::alignWithAccurateScaling()
{
  always_assert(he.getUseAccurateScaling());
  ciphertext.scale() = he.getAccurateScale(getChainIndex());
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
    const double above = he.getAccurateScale(chainIndex + 1);
    multiplyByOneWithScale(above * above / getScale());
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
