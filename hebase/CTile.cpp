#include "hebase/CTile.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hebase/BootstrapEvaluator.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/impl/AbstractEncoder.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/DecimalText.h"
#include "hebase/utils/ScaleCheck.h"
#include "math/MathUtils.h"

namespace vantelis {

namespace {

const bool registeredCTile = Saveable::internalRegisterSaveableClass<CTile>("CTile");

} // namespace

// --------------------------------------------------------------- lifetime

CTile::CTile(const HeContext& he) : impl(he.createAbstractCipher()) {}

CTile::CTile(const CTile& src) : Tile(), impl(src.impl->doClone()) {}

CTile::CTile(CTile&& src) noexcept : Tile(), impl(std::move(src.impl)) {}

CTile& CTile::operator=(const CTile& src)
{
  if (this != &src)
    impl = src.impl->doClone();
  return *this;
}

CTile& CTile::operator=(CTile&& src) noexcept
{
  if (this != &src)
    impl = std::move(src.impl);
  return *this;
}

CTile::~CTile() = default;

const HeContext& CTile::getHeContext() const { return impl->getContext(); }

// ------------------------------------------------ chain indices, bootstrap

std::shared_ptr<CTile> CTile::makeChainIndexesEqual(const CTile& other)
{
  if (getHeContext().getTraits().automaticallyMatchChainIndicesReduce())
    return nullptr;
  const int mine = getChainIndex();
  const int theirs = other.getChainIndex();
  if (mine < theirs) {
    std::shared_ptr<CTile> lowered = std::make_shared<CTile>(other);
    lowered->setChainIndex(mine);
    return lowered;
  }
  if (mine > theirs)
    setChainIndex(theirs);
  return nullptr;
}

std::shared_ptr<PTile> CTile::makeChainIndexesEqual(const PTile& other) const
{
  return plainAt(other, getChainIndex());
}

std::shared_ptr<PTile> CTile::makeChainIndexesEqual(const PTile& other,
                                                   int chainIndex) const
{
  return plainAt(other, chainIndex);
}

int CTile::chainIndexMeetingPlain(bool product, bool refreshed) const
{
  if (product && (refreshed || isAutomaticBsDue(*this)))
    return chainIndexAfterAutomaticBs();
  return getChainIndex();
}

std::shared_ptr<PTile> CTile::plainAt(const PTile& other, int mine) const
{
  const HeTraits& traits = getHeContext().getTraits();
  const int theirs = other.getChainIndex();
  if (theirs < mine) {
    if (traits.automaticallyMatchChainIndicesIncreasePTile())
      return nullptr;
    std::shared_ptr<PTile> raised = std::make_shared<PTile>(getHeContext());
    other.reencode(*raised, mine);
    return raised;
  }
  if (theirs > mine) {
    if (traits.automaticallyMatchChainIndicesReduce())
      return nullptr;
    std::shared_ptr<PTile> lowered = std::make_shared<PTile>(other);
    lowered->setChainIndex(mine);
    return lowered;
  }
  return nullptr;
}

bool CTile::isAutomaticBsDue(const CTile& tile) const
{
  const HeContext& he = getHeContext();
  return he.getAutomaticBootstrapping() &&
         tile.getChainIndex() == he.getMinChainIndexForBootstrapping();
}

int CTile::chainIndexAfterAutomaticBs() const
{
  return getHeContext().getBootstrapConfig().target_chain_index;
}

int CTile::getChainIndexForProducts() const
{
  if (!isAutomaticBsDue(*this))
    return getChainIndex();
  const int after = chainIndexAfterAutomaticBs();
  return after >= 0 ? after : getHeContext().getTopChainIndex();
}

void CTile::handleAutomaticBs()
{
  if (isAutomaticBsDue(*this))
    bootstrap(std::nullopt);
}

std::shared_ptr<CTile> CTile::handleAutomaticBs(const CTile& other)
{
  // The copy first: its bootstrap refused leaves this tile as it was.
  std::shared_ptr<CTile> refreshed;
  if (isAutomaticBsDue(other)) {
    refreshed = std::make_shared<CTile>(other);
    refreshed->bootstrap(std::nullopt);
  }
  handleAutomaticBs();
  return refreshed;
}

void CTile::bootstrapIfDueFor(AbstractCiphertext::Checked checked)
{
  if (!isAutomaticBsDue(*this))
    return;
  const int after = chainIndexAfterAutomaticBs();
  if (after >= 0)
    impl->checkAfter(checked, AbstractCiphertext::Steps{true, after}, nullptr,
                     nullptr);
  bootstrap(std::nullopt);
}

void CTile::bootstrap(std::optional<BootstrapConfig> config)
{
  getHeContext().getBootstrapEvaluator().bootstrap(*this, config);
}

// ------------------------------------------------- ciphertext operands

const CTile& CTile::prepareOperand(const CTile& other,
                                   bool bootstrapFirst,
                                   AbstractCiphertext::Checked checked,
                                   std::shared_ptr<CTile>& holder)
{
  Tile::requireContext(getContextId(), other);
  // The operand's steps change copies of it only.
  if (bootstrapFirst && isAutomaticBsDue(other)) {
    holder = std::make_shared<CTile>(other);
    holder->bootstrap(std::nullopt);
  }
  bool bootstrapMine = bootstrapFirst && isAutomaticBsDue(*this);
  int mine = getChainIndex();
  if (bootstrapMine) {
    mine = chainIndexAfterAutomaticBs();
    // An evaluator that picks its own target is followed, unchecked.
    if (mine < 0) {
      bootstrap(std::nullopt);
      bootstrapMine = false;
      mine = getChainIndex();
    }
  }
  int target = mine;
  if (!getHeContext().getTraits().automaticallyMatchChainIndicesReduce()) {
    const CTile& current = holder ? *holder : other;
    const int theirs = current.getChainIndex();
    if (theirs > mine) {
      std::shared_ptr<CTile> lowered = std::make_shared<CTile>(current);
      lowered->setChainIndex(mine);
      holder = std::move(lowered);
    } else {
      target = theirs;
    }
  }
  const CTile& operand = holder ? *holder : other;
  // Whatever the operation would refuse once this tile is bootstrapped or
  // lowered is refused before either changes it.
  if (bootstrapMine || target != getChainIndex()) {
    impl->checkAfter(checked, AbstractCiphertext::Steps{bootstrapMine, target},
                     &operand.getImpl(), nullptr);
    if (bootstrapMine)
      bootstrap(std::nullopt);
    if (target != getChainIndex())
      setChainIndex(target);
  }
  return operand;
}

const PTile& CTile::prepareOperand(const PTile& other,
                                   bool bootstrapFirst,
                                   AbstractCiphertext::Checked checked,
                                   std::shared_ptr<PTile>& holder)
{
  Tile::requireContext(getContextId(), other);
  int after = -1;
  if (bootstrapFirst && isAutomaticBsDue(*this)) {
    after = chainIndexAfterAutomaticBs();
    // An evaluator that picks its own target is followed, unchecked.
    if (after < 0)
      bootstrap(std::nullopt);
  }
  holder = plainAt(other, after >= 0 ? after : getChainIndex());
  const PTile& operand = holder ? *holder : other;
  if (after >= 0) {
    impl->checkAfter(checked, AbstractCiphertext::Steps{true, after}, nullptr,
                     &operand.getImpl());
    bootstrap(std::nullopt);
  }
  return operand;
}

template <typename Operand, typename Op>
void CTile::withOperand(const Operand& other,
                        bool bootstrapFirst,
                        AbstractCiphertext::Checked checked,
                        Op op)
{
  std::shared_ptr<Operand> holder;
  op(prepareOperand(other, bootstrapFirst, checked, holder).getImpl());
}

namespace {

/// Whether the plaintext is known to be all zeros. The backends that cannot
/// tell (those that only track or record) never make a transparent result.
bool isKnownZero(const AbstractPlaintext& p)
{
  try {
    return p.isAllZeroes();
  } catch (const std::exception&) {
    return false;
  }
}

} // namespace

// A result that comes out transparent (a sum that cancels, a product by
// zero) would show its value to anyone who reads it, and is hidden by a
// fresh encryption of zero. A context that cannot encrypt cannot hide it:
// the operation is refused, before it changes anything, when its result
// would come out so. Only such a context pays for the look at the operands.

bool CTile::cannotHide() const
{
  const HeContext& he = getHeContext();
  return he.getTraits().supportsHandleTransparentCiphertexts() &&
         !he.getPublicFunctions().getEncrypt();
}

void CTile::refuseUnhidden() const
{
  // The encryption of zero that would hide the result, refused here in the
  // words it would be refused in after the operation.
  const HeContext& he = getHeContext();
  const std::shared_ptr<AbstractEncoder> encoder = he.getEncoder();
  encoder->setDefaultScale(getScale());
  const std::shared_ptr<AbstractCiphertext> zero = he.createAbstractCipher();
  encoder->encodeEncrypt(*zero, 0, getChainIndex());
}

template <typename Op>
void CTile::sumHidden(const CTile& other, bool subtract, Op op)
{
  Tile::requireContext(getContextId(), other);
  if (!cannotHide()) {
    withOperand(other, false, AbstractCiphertext::Checked::SUM, op);
    impl->encryptZeroIfTransparent();
    return;
  }
  const int mine = getChainIndex();
  const int theirs = other.getChainIndex();
  if (mine != theirs &&
      !getHeContext().getTraits().automaticallyMatchChainIndicesReduce()) {
    // The words are compared at the level the sum is made at, which a lower
    // chain index reaches through a product and a rescale: the higher of
    // the two is brought down first, this tile into the ciphertext that
    // replaces its own once the sum is known to be hidable.
    if (theirs > mine) {
      CTile lowered(other);
      lowered.setChainIndex(mine);
      sumHidden(lowered, subtract, op);
      return;
    }
    impl->checkAfter(AbstractCiphertext::Checked::SUM,
                     AbstractCiphertext::Steps{false, theirs},
                     &other.getImpl(), nullptr);
    CTile lowered(*this);
    lowered.setChainIndex(theirs);
    if (lowered.impl->sumIsTransparent(other.getImpl(), subtract))
      refuseUnhidden();
    impl = std::move(lowered.impl);
  } else if (impl->sumIsTransparent(other.getImpl(), subtract)) {
    // This tile as its own operand of a difference compares equal to itself.
    refuseUnhidden();
  }
  withOperand(other, false, AbstractCiphertext::Checked::SUM, op);
  impl->encryptZeroIfTransparent();
}

void CTile::add(const CTile& other)
{
  sumHidden(other, false,
            [this](const AbstractCiphertext& o) { impl->add(o); });
}

void CTile::addRaw(const CTile& other)
{
  sumHidden(other, false,
            [this](const AbstractCiphertext& o) { impl->addRaw(o); });
}

void CTile::sub(const CTile& other)
{
  sumHidden(other, true,
            [this](const AbstractCiphertext& o) { impl->sub(o); });
}

void CTile::subRaw(const CTile& other)
{
  sumHidden(other, true,
            [this](const AbstractCiphertext& o) { impl->subRaw(o); });
}

void CTile::multiply(const CTile& other)
{
  withOperand(other, true, AbstractCiphertext::Checked::PRODUCT,
              [this](const AbstractCiphertext& o) { impl->multiply(o); });
}

void CTile::multiplyRaw(const CTile& other)
{
  withOperand(other, true, AbstractCiphertext::Checked::PRODUCT_RAW,
              [this](const AbstractCiphertext& o) { impl->multiplyRaw(o); });
}

// -------------------------------------------------- plaintext operands

// A plaintext sum leaves the ciphertext's parts past the first as they
// were: only a tile transparent already comes out so.

void CTile::addPlain(const PTile& other)
{
  withOperand(other, false, AbstractCiphertext::Checked::SUM,
              [this](const AbstractPlaintext& p) { impl->addPlain(p); });
}

void CTile::addPlainRaw(const PTile& other)
{
  Tile::requireContext(getContextId(), other);
  if (cannotHide() && impl->isTransparent())
    refuseUnhidden();
  withOperand(other, false, AbstractCiphertext::Checked::SUM,
              [this](const AbstractPlaintext& p) { impl->addPlainRaw(p); });
  impl->encryptZeroIfTransparent();
}

void CTile::subPlain(const PTile& other)
{
  withOperand(other, false, AbstractCiphertext::Checked::SUM,
              [this](const AbstractPlaintext& p) { impl->subPlain(p); });
}

void CTile::subPlainRaw(const PTile& other)
{
  withOperand(other, false, AbstractCiphertext::Checked::SUM,
              [this](const AbstractPlaintext& p) { impl->subPlainRaw(p); });
}

template <typename Op>
void CTile::plainProductHidden(const PTile& other,
                               AbstractCiphertext::Checked checked,
                               Op op)
{
  Tile::requireContext(getContextId(), other);
  // The look at the plaintext stops at its first word that is not zero.
  if (cannotHide() &&
      (isKnownZero(other.getImpl()) || impl->isTransparent()))
    refuseUnhidden();
  withOperand(other, true, checked, op);
  impl->encryptZeroIfTransparent();
}

void CTile::multiplyPlain(const PTile& other)
{
  plainProductHidden(
      other, AbstractCiphertext::Checked::PLAIN_PRODUCT,
      [this](const AbstractPlaintext& p) { impl->multiplyPlain(p); });
}

void CTile::multiplyPlainRaw(const PTile& other)
{
  plainProductHidden(
      other, AbstractCiphertext::Checked::PLAIN_PRODUCT_RAW,
      [this](const AbstractPlaintext& p) { impl->multiplyPlainRaw(p); });
}

CTile CTile::getMultiply(const CTile& other) const
{
  CTile res(*this);
  res.multiply(other);
  return res;
}

CTile CTile::getMultiplyRaw(const CTile& other) const
{
  CTile res(*this);
  res.multiplyRaw(other);
  return res;
}

CTile CTile::getMultiplyPlain(const PTile& other) const
{
  CTile res(*this);
  res.multiplyPlain(other);
  return res;
}

CTile CTile::getMultiplyPlainRaw(const PTile& other) const
{
  CTile res(*this);
  res.multiplyPlainRaw(other);
  return res;
}

// ------------------------------------------- operands of run-time kind

void CTile::addTile(const Tile& other) { other.addTo(*this); }
void CTile::addTileRaw(const Tile& other) { other.addToRaw(*this); }
void CTile::subTile(const Tile& other) { other.subFrom(*this); }
void CTile::subTileRaw(const Tile& other) { other.subFromRaw(*this); }
void CTile::multiplyTile(const Tile& other) { other.multiplyTo(*this); }
void CTile::multiplyTileRaw(const Tile& other) { other.multiplyToRaw(*this); }

void CTile::addTo(CTile& target) const { target.add(*this); }
void CTile::addToRaw(CTile& target) const { target.addRaw(*this); }
void CTile::subFrom(CTile& target) const { target.sub(*this); }
void CTile::subFromRaw(CTile& target) const { target.subRaw(*this); }
void CTile::multiplyToRaw(CTile& target) const { target.multiplyRaw(*this); }
void CTile::multiplyTo(CTile& target) const { target.multiply(*this); }

// ----------------------------------------------------------------- scalars

void CTile::addScalar(int scalar) { impl->addScalar(scalar); }

void CTile::addScalar(double scalar) { impl->addScalar(scalar); }

void CTile::addScalar(const std::complex<double>& scalar)
{
  if (scalar.imag() == 0)
    addScalar(scalar.real());
  else
    impl->addScalar(scalar);
}

void CTile::multiplyScalar(long scalar) { impl->multiplyScalar(scalar); }

void CTile::multiplyScalar(int scalar) { impl->multiplyScalar(scalar); }

void CTile::multiplyScalar(double scalar)
{
  // An integer factor needs no rescale and so no chain index: it takes the
  // integer path and never bootstraps.
  if (MathUtils::isInt64(scalar)) {
    multiplyScalar(static_cast<long>(scalar));
    return;
  }
  bootstrapIfDueFor(AbstractCiphertext::Checked::SCALAR_PRODUCT);
  impl->multiplyScalar(scalar);
}

void CTile::multiplyScalar(const std::complex<double>& scalar)
{
  if (scalar.imag() == 0) {
    multiplyScalar(scalar.real());
    return;
  }
  bootstrapIfDueFor(AbstractCiphertext::Checked::SCALAR_PRODUCT);
  impl->multiplyScalar(scalar);
}

void CTile::multiplyScalarRaw(double scalar)
{
  bootstrapIfDueFor(AbstractCiphertext::Checked::SCALAR_PRODUCT_RAW);
  impl->multiplyScalarRaw(scalar);
}

void CTile::multiplyScalarRaw(const std::complex<double>& scalar)
{
  if (scalar.imag() == 0) {
    multiplyScalarRaw(scalar.real());
    return;
  }
  bootstrapIfDueFor(AbstractCiphertext::Checked::SCALAR_PRODUCT_RAW);
  impl->multiplyScalarRaw(scalar);
}

// ---------------------------------------------------------- other arithmetic

void CTile::square()
{
  bootstrapIfDueFor(AbstractCiphertext::Checked::SQUARE);
  impl->square();
}

void CTile::squareRaw()
{
  bootstrapIfDueFor(AbstractCiphertext::Checked::SQUARE_RAW);
  impl->squareRaw();
}

void CTile::negate() { impl->negate(); }
void CTile::multiplyImaginaryUnit() { impl->multiplyImaginaryUnit(); }

void CTile::nullifyImaginaryPart() { impl->nullifyImaginaryPart(); }
void CTile::relinearize() { impl->relinearize(); }
void CTile::rescale() { impl->rescale(); }
void CTile::rescaleRaw() { impl->rescaleRaw(); }

void CTile::multiplyByChangingScale(double factor)
{
  // The one check of the factor, for every backend: a NaN, an infinity or a
  // zero leaves no scale a backend that divides its scale by the factor can
  // take, and a backend that multiplies its values instead would keep NaNs
  // and infinities in every slot. The scale a backend then takes is checked
  // by its setScale, as every scale it takes.
  if (!std::isfinite(factor) || factor == 0)
    throw std::invalid_argument(
        "multiplyByChangingScale: the factor must be a finite, non-zero "
        "number, while the given factor is " +
        sixDecimals(factor) + ".");
  impl->multiplyByChangingScale(factor);
}

void CTile::assertCorrectScale(const std::string& message,
                               double warningEpsilon,
                               double errorEpsilon,
                               bool fix,
                               double targetScale)
{
  if (targetScale < 0)
    targetScale = getHeContext().getAccurateScale(getChainIndex());
  const double actual = getScale();
  const double diff = std::abs(actual - targetScale);
  if (!MathUtils::isEqual(actual, targetScale, errorEpsilon))
    throw std::runtime_error("ERROR: " + message + ", wrong scale: actual=" +
                             sixDecimals(actual) + " expected=" +
                             sixDecimals(targetScale) + " diff=" +
                             sixDecimals(diff) + " epsilon=" +
                             sixDecimals(errorEpsilon));
  if (!MathUtils::isEqual(actual, targetScale, warningEpsilon))
    std::cout << "WARNING: " << message << ", wrong scale: actual=" << actual
              << " expected=" << targetScale << " diff=" << diff
              << " epsilon=" << warningEpsilon << std::endl;
  if (fix)
    setScale(targetScale);
}

// ------------------------------------------------------------- rotations

void CTile::rotate(int k)
{
  const int offset = Tile::mod(k, slotCount());
  if (offset != 0)
    impl->rotate(offset);
}

void CTile::innerSum(int rot1, int rot2, bool reverse)
{
  impl->innerSum(rot1, rot2, reverse);
}

void CTile::innerSum() { innerSum(1, slotCount(), false); }

void CTile::sumExpBySquaringLeftToRight(int n)
{
  impl->sumExpBySquaringLeftToRight(n);
}

void CTile::sumExpBySquaringRightToLeft(int n)
{
  impl->sumExpBySquaringRightToLeft(n);
}

void CTile::multiplySlots(int rot1, int rot2, bool reverse)
{
  ScopedTimerSection section("CTile::multiplySlots");
  if (rot1 <= 0 || rot2 <= 0)
    throw std::invalid_argument("Rotation offsets should be positive.");
  // Each round multiplies this tile by its rotation: its keys, and the
  // product of every round at the chain index the rounds before leave it
  // at, are checked before the first.
  const HeContext& he = getHeContext();
  int chainIndex = getChainIndex();
  bool bootstrapped = false;
  for (long r = rot1; r < rot2; r *= 2) {
    impl->checkRotation(reverse ? -static_cast<int>(r) : static_cast<int>(r));
    if (he.getAutomaticBootstrapping() &&
        chainIndex == he.getMinChainIndexForBootstrapping()) {
      chainIndex = chainIndexAfterAutomaticBs();
      // An evaluator that picks its own target is followed, unchecked.
      if (chainIndex < 0)
        break;
      bootstrapped = true;
    }
    impl->checkAfter(AbstractCiphertext::Checked::PRODUCT,
                     AbstractCiphertext::Steps{bootstrapped, chainIndex},
                     nullptr, nullptr);
    --chainIndex;
  }
  for (long r = rot1; r < rot2; r *= 2) {
    handleAutomaticBs();
    std::shared_ptr<AbstractCiphertext> rotated = impl->doClone();
    rotated->rotate(reverse ? -static_cast<int>(r) : static_cast<int>(r));
    impl->multiply(*rotated);
  }
}

void CTile::multiplySlots() { multiplySlots(1, slotCount(), false); }

void CTile::clearLastNSlots(int n)
{
  const int slots = slotCount();
  if (n < 0 || n > slots)
    throw std::invalid_argument(
        "The number of slots to clear must be in the range [0, " +
        std::to_string(slots) + "], while the given number is " +
        std::to_string(n));
  if (n == 0)
    return;
  std::vector<double> mask(slots, 1.0);
  std::fill(mask.end() - n, mask.end(), 0.0);
  PTile maskTile(getHeContext());
  Encoder(getHeContext()).encode(maskTile, mask, -1);
  multiplyPlain(maskTile);
}

void CTile::conjugate() { impl->conjugate(); }

void CTile::conjugateRaw() { impl->conjugateRaw(); }

CTile CTile::getConjugate() const
{
  CTile res(*this);
  res.conjugate();
  return res;
}

// ------------------------------------------------------------------ access

int CTile::getChainIndex() const { return impl->getChainIndex(); }
void CTile::setChainIndex(int chainIndex) { impl->setChainIndex(chainIndex); }
void CTile::reduceChainIndex() { impl->reduceChainIndex(); }
double CTile::getScale() const { return impl->getScale(); }
void CTile::setScale(double scale)
{
  checkScale(scale);
  impl->setScale(scale);
}
int CTile::slotCount() const { return impl->slotCount(); }
int CTile::getSize() const { return impl->getSize(); }
bool CTile::isEmpty() const { return impl->isEmpty(); }

int64_t CTile::getEstimatedMemoryUsageBytes() const
{
  return impl->getEstimatedMemoryUsageBytes();
}

int CTile::getContextId() const { return getHeContext().getContextId(); }

void CTile::toDevice(DeviceType type, int deviceId)
{
  impl->toDevice(type, deviceId);
}

Device CTile::getCurrentDevice() const { return impl->getCurrentDevice(); }

CTile* CTile::clone() const { return new CTile(*this); }

std::shared_ptr<Tile> CTile::cloneSharedPtr() const
{
  return std::make_shared<CTile>(*this);
}

void CTile::debugPrint(const std::string& title,
                       Verbosity verbosity,
                       std::ostream& out) const
{
  impl->debugPrint(title, verbosity, out);
}

// ------------------------------------------------------------- persistence

std::string CTile::getClassNameImpl() const { return "CTile"; }

void CTile::validateSavable() const
{
  // A ciphertext never encrypted has no chain index or values to write: its
  // saved form would be refused by the loader. A context never initialised
  // is the reason to report when there is one.
  getHeContext().validateInit();
  if (isEmpty())
    throw std::runtime_error(
        "Cannot save a CTile that was never encrypted; encrypt values into it "
        "first");
}

void CTile::saveImpl(std::ostream& out) const
{
  // A transparent ciphertext would reveal its content to anyone reading the
  // file.
  impl->encryptZeroIfTransparent();
  impl->save(out);
}

std::unique_ptr<SaveableBasic> CTile::newForLoad() const
{
  return std::make_unique<CTile>(getHeContext());
}

void CTile::takeOverLoaded(SaveableBasic& loaded)
{
  impl.swap(dynamic_cast<CTile&>(loaded).impl);
}

void CTile::loadImpl(std::istream& in)
{
  // Read into a new backend ciphertext, kept only once it loaded: a refused
  // stream leaves the tile as it was.
  std::shared_ptr<AbstractCiphertext> loaded =
      getHeContext().createAbstractCipher();
  loaded->load(in);
  // A backend may read a ciphertext that holds nothing (the engine's of no
  // polynomials, say), but no tile saves one (validateSavable): kept, it
  // would be a tile that neither saves nor decrypts.
  if (loaded->isEmpty())
    throw std::runtime_error("Cannot load a CTile: the stream holds a "
                             "ciphertext that was never encrypted");
  const Device device = getHeContext().getDefaultDevice();
  loaded->toDevice(device.first, device.second);
  impl = std::move(loaded);
}

} // namespace vantelis
