/*
 * Supplies the default ciphertext operations that a backend inherits, each built only from the
 * pure virtual primitives. Scalar operations go through applyScalar, which encodes the number as a
 * plaintext at the ciphertext's chain index and device, then hands it to the matching plaintext
 * operation. Slot sums combine clones, rotations and additions. Each slot sum first asks
 * checkRotation about every rotation it will make, so a missing key is refused before the
 * ciphertext changes. The default checks refuse nothing beyond what the encoder refuses. The
 * rescale rule compares the scale with the one the encoder expects at the chain index.
 */
#include "hebase/impl/AbstractCiphertext.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "hebase/HeContext.h"
#include "hebase/VantelisTimer.h"
#include "hebase/impl/AbstractEncoder.h"
#include "hebase/impl/AbstractPlaintext.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/impl/TilePrintUtils.h"
#include "hebase/utils/PrintUtils.h"
#include "math/MathUtils.h"

namespace vantelis {

namespace {

// Callers reach this before anything is encoded, so a backend without complex numbers refuses
// while the ciphertext is still unchanged.
void requireComplexSupport(const HeContext& he)
{
  if (!he.getTraits().supportsComplexNumbers())
    throw std::runtime_error(
        "HeContext does not support operations with complex numbers.");
}

// A scalar joins the ciphertext as a plaintext holding it in every slot, made
// at the ciphertext's chain index and on its device.
template <typename Value, typename PlainOp>
void applyScalar(AbstractCiphertext& self,
                 const HeContext& he,
                 const std::string& sectionName,
                 bool complexValue,
                 const Value& value,
                 PlainOp plainOp)
{
  ScopedTimerSection section(sectionName);
  if (complexValue)
    requireComplexSupport(he);
  std::shared_ptr<AbstractEncoder> encoder = he.getEncoder();
  const Device device = self.getCurrentDevice();
  // The encoder's default device is set to the ciphertext's, so the plaintext is made where the
  // ciphertext lives.
  encoder->setDefaultDevice(device.first, device.second);
  std::shared_ptr<AbstractPlaintext> plain = he.createAbstractPlain();
  // Encoding at the ciphertext's own chain index gives both operands the same chain index, so
  // neither needs lowering before the operation.
  encoder->encode(*plain, value, self.getChainIndex());
  plainOp(*plain);
}

} // namespace

AbstractCiphertext::~AbstractCiphertext() = default;

void AbstractCiphertext::addScalar(int scalar)
{
  // The int is widened to long so that it is encoded as an integer rather than as a double.
  applyScalar(*this, he, "AbstractCiphertext::addScalar(int)", false,
              static_cast<long>(scalar),
              [this](const AbstractPlaintext& p) { addPlain(p); });
}

void AbstractCiphertext::addScalar(double scalar)
{
  applyScalar(*this, he, "AbstractCiphertext::addScalar(double)", false,
              scalar, [this](const AbstractPlaintext& p) { addPlain(p); });
}

void AbstractCiphertext::addScalar(const std::complex<double>& scalar)
{
  applyScalar(*this, he, "AbstractCiphertext::addScalar(complex)", true,
              scalar, [this](const AbstractPlaintext& p) { addPlain(p); });
}

void AbstractCiphertext::multiplyScalar(long scalar)
{
  applyScalar(*this, he, "AbstractCiphertext::multiplyScalar(int64)", false,
              scalar, [this](const AbstractPlaintext& p) { multiplyPlain(p); });
}

void AbstractCiphertext::multiplyScalar(int scalar)
{
  ScopedTimerSection section("AbstractCiphertext::multiplyScalar(int)");
  // The call goes through the virtual long form, so a backend that overrides only
  // multiplyScalar(long) also serves int values.
  multiplyScalar(static_cast<long>(scalar));
}

void AbstractCiphertext::multiplyScalar(double scalar)
{
  applyScalar(*this, he, "AbstractCiphertext::multiplyScalar(double)", false,
              scalar, [this](const AbstractPlaintext& p) { multiplyPlain(p); });
}

void AbstractCiphertext::multiplyScalar(const std::complex<double>& scalar)
{
  applyScalar(*this, he, "AbstractCiphertext::multiplyScalar(complex)", true,
              scalar, [this](const AbstractPlaintext& p) { multiplyPlain(p); });
}

void AbstractCiphertext::multiplyScalarRaw(double scalar)
{
  applyScalar(*this, he, "AbstractCiphertext::multiplyScalar(double)", false,
              scalar,
              [this](const AbstractPlaintext& p) { multiplyPlainRaw(p); });
}

void AbstractCiphertext::multiplyScalarRaw(const std::complex<double>& scalar)
{
  applyScalar(*this, he, "AbstractCiphertext::multiplyScalar(complex)", true,
              scalar,
              [this](const AbstractPlaintext& p) { multiplyPlainRaw(p); });
}

void AbstractCiphertext::multiplyImaginaryUnit()
{
  // There is one i per slot. Multiplying a slot a+bi by i gives -b+ai, so 3+4i becomes -4+3i.
  const std::vector<std::complex<double>> unit(he.slotCount(),
                                               std::complex<double>(0, 1));
  applyScalar(*this, he, "AbstractCiphertext::multiplyImaginaryUnit", true,
              unit, [this](const AbstractPlaintext& p) { multiplyPlain(p); });
}

void AbstractCiphertext::nullifyImaginaryPart()
{
  ScopedTimerSection section("AbstractCiphertext::nullifyImaginaryPart");
  if (!he.getTraits().supportsComplexNumbers())
    return;
  // The conjugation is made on a copy; the product that ends the operation
  // is checked before the sum changes this ciphertext.
  checkAfter(Checked::SCALAR_PRODUCT, Steps{false, getChainIndex()}, nullptr,
             nullptr);
  // Adding the conjugate and then halving keeps only the real part. A slot 3+4i becomes (3+4i +
  // 3-4i) * 0.5 = 3.
  std::shared_ptr<AbstractCiphertext> conjugated = doClone();
  conjugated->conjugate();
  add(*conjugated);
  multiplyScalar(0.5);
}

int AbstractCiphertext::getSize() const
{
  // The default refuses; only a backend that overrides this reports a polynomial count.
  throw std::runtime_error(
      "getSize operation not implemented for this class of ciphertext");
}

void AbstractCiphertext::innerSum(int n) { innerSum(1, n, false); }

void AbstractCiphertext::innerSum(int rot1, int rot2, bool reverse)
{
  ScopedTimerSection section("AbstractCiphertext::innerSum");
  // Zero or negative offsets are refused. With rot1 at 0 the doubling loops below would never end.
  if (rot1 < 1 || rot2 < 1)
    throw std::invalid_argument("Rotation offsets should be positive.");
  // Every rotation key is checked before the first rotation, so a missing key leaves the
  // ciphertext untouched.
  for (long k = rot1; k < rot2; k *= 2)
    checkRotation(reverse ? -static_cast<int>(k) : static_cast<int>(k));
  // Each pass adds a copy rotated by k, which doubles the window of summed slots. innerSum(1, 5)
  // rotates by 1, 2 and 4, so slot j ends holding slots j to j + 7. The window grows past rot2
  // when rot2 is not a power of two.
  for (long k = rot1; k < rot2; k *= 2) {
    std::shared_ptr<AbstractCiphertext> rotated = doClone();
    rotated->rotate(reverse ? -static_cast<int>(k) : static_cast<int>(k));
    add(*rotated);
  }
}

// By default every ciphertext stays on CPU device 0: toDevice does nothing and getCurrentDevice
// reports that device.
void AbstractCiphertext::toDevice(DeviceType, int) {}

Device AbstractCiphertext::getCurrentDevice() const
{
  return Device(DEVICE_CPU, 0);
}

void AbstractCiphertext::remod(int)
{
  throw std::runtime_error(
      "remod operation not implemented for this class of ciphertext");
}

void AbstractCiphertext::sumExpBySquaringLeftToRight(int n)
{
  ScopedTimerSection section("AbstractCiphertext::sumExpBySquaringLeftToRight");
  if (n == 0) {
    std::cout << "sumExpBySquaringLeftToRight() finished with " << 0
              << " rotations" << std::endl;
    return;
  }
  std::vector<int> bits;
  // bits holds n least significant bit first. A negative n leaves it empty, so neither loop runs
  // and the ciphertext is unchanged.
  for (int rest = n; rest > 0; rest /= 2)
    bits.push_back(rest & 1);
  // The rotations are those of the loop below, every key found first.
  for (int i = static_cast<int>(bits.size()) - 2, summed = 1; i >= 0; --i) {
    checkRotation(summed);
    summed *= 2;
    if (bits[i] != 0) {
      checkRotation(1);
      summed += 1;
    }
  }
  // original keeps the single-slot values. They are added back each time a set bit extends the
  // window by one.
  std::shared_ptr<AbstractCiphertext> original = doClone();
  int summed = 1;
  // The loop walks the bits below the top one. Each step doubles the window by adding a copy
  // rotated by its width. A set bit then rotates the whole ciphertext by one and adds original.
  // For n = 5 (bits 101) the window goes 1, 2, 4, then 5.
  for (int i = static_cast<int>(bits.size()) - 2; i >= 0; --i) {
    std::shared_ptr<AbstractCiphertext> rotated = doClone();
    rotated->rotate(summed);
    add(*rotated);
    summed *= 2;
    if (bits[i] != 0) {
      rotate(1);
      add(*original);
      summed += 1;
    }
  }
}

void AbstractCiphertext::sumExpBySquaringRightToLeft(int n)
{
  ScopedTimerSection section("AbstractCiphertext::sumExpBySquaringRightToLeft");
  // An n of 1 or less needs no rotation and leaves the ciphertext unchanged.
  if (n <= 1)
    return;
  // The rotations are those of the loop below, every key found first.
  {
    // This block walks the bits exactly as the loop below does and asks for each key that loop
    // will use. Here partial only records whether the remainder ciphertext exists yet.
    int step = 1;
    bool partial = false;
    for (int rest = n; rest != 1; rest >>= 1, step *= 2) {
      if ((rest & 1) != 0 && partial)
        checkRotation(step);
      partial = partial || (rest & 1) != 0;
      checkRotation(step);
    }
    if (partial)
      checkRotation(step);
  }
  int step = 1;
  // partial holds, from slot j on, the sum over the low set bits already passed. This ciphertext
  // holds a window of step slots.
  std::shared_ptr<AbstractCiphertext> partial;
  // For n = 7, partial first becomes the original (1 slot) and this sums 2. At step 2, partial
  // becomes this plus partial rotated by 2 (3 slots), and this sums 4. The final rotation by 4
  // appends those 3, giving 7.
  do {
    if (n & 1) {
      if (!partial) {
        partial = doClone();
      } else {
        // sum is cloned before this ciphertext is extended at the current step. It therefore holds
        // exactly step slots, to which the rotated remainder is appended.
        std::shared_ptr<AbstractCiphertext> sum = doClone();
        partial->rotate(step);
        sum->add(*partial);
        partial = sum;
      }
    }
    std::shared_ptr<AbstractCiphertext> rotated = doClone();
    rotated->rotate(step);
    add(*rotated);
    step *= 2;
    n >>= 1;
  } while (n != 1);
  if (partial) {
    partial->rotate(step);
    add(*partial);
  }
}

void AbstractCiphertext::multiplyByChangingScale(double factor)
{
  // Decoded values are the stored ones divided by the scale, so dividing the scale by factor
  // multiplies them. A scale of 2^40 with factor 2 becomes 2^39, and the values double.
  ScopedTimerSection section("AbstractCiphertext::multiplyByChangingScale");
  // The backend's setScale refuses the scales it cannot work with, that of
  // a NaN, infinite, zero, negative or tiny factor among them.
  setScale(getScale() / factor);
}

bool AbstractCiphertext::isTransparent() const { return false; }

void AbstractCiphertext::encryptZeroIfTransparent()
{
  ScopedTimerSection section("AbstractCiphertext::encryptZeroIfTransparent");
  if (!isTransparent())
    return;
  ScopedTimerSection transparent(
      "AbstractCiphertext::encryptZeroIfTransparent - isTransparent True");
  std::shared_ptr<AbstractEncoder> encoder = he.getEncoder();
  // The zero is encoded at this ciphertext's scale, so the addition below joins operands of equal
  // scale.
  encoder->setDefaultScale(getScale());
  // The zeros are made where this ciphertext lives, so it stays there.
  const Device device = getCurrentDevice();
  encoder->setDefaultDevice(device.first, device.second);
  // An empty ciphertext holds nothing to keep, so the fresh encryption of zero is written into it
  // directly.
  if (isEmpty()) {
    encoder->encodeEncrypt(*this, 0, getChainIndex());
    return;
  }
  // A transparent ciphertext may still hold a value (a product by zero
  // followed by a plaintext addition, say): adding a fresh encryption of
  // zero hides it without losing it.
  std::shared_ptr<AbstractCiphertext> zero = he.createAbstractCipher();
  encoder->encodeEncrypt(*zero, 0, getChainIndex());
  add(*zero);
}

bool AbstractCiphertext::sumIsTransparent(const AbstractCiphertext&, bool) const
{
  return false;
}

void AbstractCiphertext::checkAfter(Checked,
                                    const Steps&,
                                    const AbstractCiphertext*,
                                    const AbstractPlaintext*) const
{
}

void AbstractCiphertext::checkUnary(Unary op, double value) const
{
  switch (op) {
  case Unary::ADD_SCALAR:
  case Unary::MULTIPLY_INTEGER:
    he.getEncoder()->checkEncodable(value, getChainIndex());
    return;
  case Unary::MULTIPLY_SCALAR:
    he.getEncoder()->checkEncodable(value, getChainIndex());
    checkAfter(Checked::SCALAR_PRODUCT, Steps{false, getChainIndex()}, nullptr,
               nullptr);
    return;
  case Unary::MULTIPLY_BY_CHANGING_SCALE:
    // The value becomes the scale the operation would set. It is checked through the virtual
    // SET_SCALE case, so a backend's override of that case serves both operations.
    checkUnary(Unary::SET_SCALE, getScale() / value);
    return;
  case Unary::SET_SCALE:
  case Unary::RELINEARIZE:
  case Unary::RESCALE:
  case Unary::RESCALE_RAW:
    return;
  }
}

void AbstractCiphertext::checkRotation(int) const {}

void AbstractCiphertext::checkConjugation() const {}

int64_t AbstractCiphertext::getEstimatedMemoryUsageBytes() const { return -1; }

void AbstractCiphertext::reduceChainIndex()
{
  const int chainIndex = getChainIndex();
  // The refusal comes before setChainIndex, so no backend is ever asked for chain index -1.
  if (chainIndex == 0)
    throwNoLevelLeft();
  setChainIndex(chainIndex - 1);
}

bool AbstractCiphertext::needsRescale(double scale) const
{
  return needsRescale(scale, getChainIndex());
}

bool AbstractCiphertext::needsRescale(double scale, int chainIndex) const
{
  // A product multiplies the scales, and its rescale divides by a prime of
  // about the working scale. A scale that, so divided, would keep less than
  // half the scale the chain index expects holds no product: it is that
  // scale already (a fresh ciphertext, or one whose product was rescaled),
  // or that scale times a factor's scale of 1.
  const double expected = he.getEncoder()->getDefaultScale(chainIndex);
  // Take assumed numbers: context default scale 2^40 and expected scale 2^40. A fresh scale of
  // 2^40 gives a ratio of 1, below 2^39, so no rescale is due. A product at 2^80 gives 2^40, at
  // least 2^39, so a rescale is due.
  return scale / he.getDefaultScale() >= expected / 2;
}

void AbstractCiphertext::throwNoLevelLeft()
{
  throw std::invalid_argument(
      "The ciphertext is at chain index 0 and has no level left: a product "
      "and the rescale after it need chain index 1 or more. Encrypt at a "
      "higher chain index, or bootstrap the ciphertext first.");
}

void AbstractCiphertext::setChainIndex(const AbstractCiphertext& other)
{
  setChainIndex(other.getChainIndex());
}

void AbstractCiphertext::debugPrint(const std::string& title,
                                    Verbosity verbosity,
                                    std::ostream& out) const
{
  VantelisTimer timer("AbstractCiphertext::debugPrint");
  // VERBOSITY_NONE prints nothing, not even the fields.
  if (verbosity == VERBOSITY_NONE)
    return;
  const HeTraits& traits = he.getTraits();
  const bool printedField =
      TilePrintUtils::printFields(out, traits, "CTile", title, *this);
  const bool mockup = traits.isMockup();
  // Without a single secret key (multi-party, or none held) the slots cannot be decrypted, so only
  // a marker is printed. A mockup backend is decoded regardless.
  if (he.isMultiParty() && !mockup) {
    out << " MULTI KEY" << std::endl;
    return;
  }
  if (!he.hasSecretKey() && !mockup) {
    out << " NO SECRET KEY" << std::endl;
    return;
  }
  const std::vector<std::complex<double>> values =
      he.getEncoder()->decryptDecodeComplex(*this);
  const double m = TilePrintUtils::maxAbs(values);
  if (printedField)
    out << ",";
  if (traits.supportsScaleReporting()) {
    // Bit usage is taken on the scale times the largest magnitude, the size the encoded values
    // reach.
    out << " bit usage=" << TilePrintUtils::bitUsage(getScale() * m) << ",";
  }
  out << " max value=";
  PrintUtils::printDouble(out, m);
  if (mockup)
    out << " (MOCKUP)";
  out << std::endl;
  // All slot values are listed at every verbosity above low.
  if (verbosity != VERBOSITY_LOW) {
    PrintUtils::printComplexArray(out, values);
    out << std::endl;
  }
}

} // namespace vantelis
