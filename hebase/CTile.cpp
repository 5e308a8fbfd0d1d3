#include "hebase/CTile.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "hebase/BootstrapEvaluator.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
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

// ------------------------------------------------------- all or nothing

template <typename Op>
void CTile::allOrNothing(Op op)
{
  Kept kept;
  try {
    op(kept);
  } catch (...) {
    if (kept)
      impl = std::move(kept);
    throw;
  }
}

void CTile::keepBeforeChange(Kept& kept) const
{
  if (!kept)
    kept = impl->copyToRestore();
}

template <typename Op>
void CTile::afterAutomaticBs(Op op)
{
  allOrNothing([&](Kept& kept) {
    bootstrapIfDue(kept);
    op();
  });
}

template <typename Op>
void CTile::inSeveralSteps(Op op)
{
  allOrNothing([&](Kept& kept) {
    keepBeforeChange(kept);
    op();
  });
}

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
  const HeTraits& traits = getHeContext().getTraits();
  const int mine = getChainIndex();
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

bool CTile::isAutomaticBsDue() const
{
  const HeContext& he = getHeContext();
  return he.getAutomaticBootstrapping() &&
         getChainIndex() == he.getMinChainIndexForBootstrapping();
}

void CTile::handleAutomaticBs()
{
  if (isAutomaticBsDue())
    bootstrap(std::nullopt);
}

void CTile::bootstrapIfDue(Kept& kept)
{
  if (!isAutomaticBsDue())
    return;
  keepBeforeChange(kept);
  getHeContext().getBootstrapEvaluator().bootstrap(*this, std::nullopt);
}

std::shared_ptr<CTile> CTile::handleAutomaticBs(const CTile& other)
{
  std::shared_ptr<CTile> refreshed;
  allOrNothing([&](Kept& kept) { refreshed = bootstrapIfDue(other, kept); });
  return refreshed;
}

std::shared_ptr<CTile> CTile::bootstrapIfDue(const CTile& other, Kept& kept)
{
  bootstrapIfDue(kept);
  const HeContext& he = getHeContext();
  if (!he.getAutomaticBootstrapping() ||
      other.getChainIndex() != he.getMinChainIndexForBootstrapping())
    return nullptr;
  std::shared_ptr<CTile> refreshed = std::make_shared<CTile>(other);
  refreshed->bootstrap(std::nullopt);
  return refreshed;
}

void CTile::bootstrap(std::optional<BootstrapConfig> config)
{
  allOrNothing([&](Kept& kept) {
    const BootstrapEvaluator& evaluator = getHeContext().getBootstrapEvaluator();
    keepBeforeChange(kept);
    evaluator.bootstrap(*this, config);
  });
}

// ------------------------------------------------- ciphertext operands

const CTile& CTile::prepareOperand(const CTile& other,
                                   bool bootstrapFirst,
                                   std::shared_ptr<CTile>& holder,
                                   Kept& kept)
{
  Tile::requireContext(getContextId(), other);
  if (bootstrapFirst)
    holder = bootstrapIfDue(other, kept);
  const CTile& operand = holder ? *holder : other;
  if (!getHeContext().getTraits().automaticallyMatchChainIndicesReduce() &&
      getChainIndex() > operand.getChainIndex())
    keepBeforeChange(kept);
  std::shared_ptr<CTile> matched = makeChainIndexesEqual(operand);
  if (matched)
    holder = std::move(matched);
  return holder ? *holder : other;
}

const PTile& CTile::prepareOperand(const PTile& other,
                                   bool bootstrapFirst,
                                   std::shared_ptr<PTile>& holder,
                                   Kept& kept)
{
  Tile::requireContext(getContextId(), other);
  if (bootstrapFirst)
    bootstrapIfDue(kept);
  holder = makeChainIndexesEqual(other);
  return holder ? *holder : other;
}

template <typename Operand, typename Op>
void CTile::withOperand(const Operand& other, bool bootstrapFirst, Op op)
{
  allOrNothing([&](Kept& kept) {
    std::shared_ptr<Operand> holder;
    op(prepareOperand(other, bootstrapFirst, holder, kept).getImpl());
  });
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

template <typename Operand, typename Op, typename Undo>
void CTile::withOperandHidden(const Operand& other, bool bootstrapFirst, Op op,
                              Undo undo)
{
  allOrNothing([&](Kept& kept) {
    std::shared_ptr<Operand> holder;
    const auto& operand =
        prepareOperand(other, bootstrapFirst, holder, kept).getImpl();
    const HeContext& he = getHeContext();
    const bool transparentHandled =
        he.getTraits().supportsHandleTransparentCiphertexts();
    // Without the key to encrypt, a result that comes out transparent
    // cannot be hidden, and the operation is refused after it: the tile is
    // kept to be put back. A context that can encrypt keeps nothing, and a
    // failure of the encryption (memory) takes the operation back instead.
    if (transparentHandled && !he.getPublicFunctions().getEncrypt())
      keepBeforeChange(kept);
    if constexpr (std::is_same_v<Undo, std::nullptr_t>) {
      // A product comes out transparent only by a zero plaintext; the check
      // of any other stops at its first word that is not zero.
      if (transparentHandled && !kept && isKnownZero(operand))
        keepBeforeChange(kept);
    } else if constexpr (std::is_same_v<Operand, CTile>) {
      // This tile as its own operand changes with it, and no inverse can
      // take the operation back (c - c leaves nothing of c).
      if (transparentHandled && !kept &&
          static_cast<const void*>(&operand) == impl.get())
        keepBeforeChange(kept);
    }
    // An operand with more parts grows this tile, which no undo shrinks.
    const bool sized = !kept && he.getTraits().supportsGetSize();
    const int sizeBefore = sized ? impl->getSize() : 0;
    op(operand);
    try {
      impl->encryptZeroIfTransparent();
    } catch (...) {
      if constexpr (!std::is_same_v<Undo, std::nullptr_t>) {
        if (!kept && (!sized || impl->getSize() == sizeBefore)) {
          try {
            undo(operand);
          } catch (...) {
            // The failure to report is the first one.
          }
        }
      }
      throw;
    }
  });
}

// The sums and differences are taken back exactly by their inverse: the
// words of a ciphertext are residues, and the scale and chain index stay.

void CTile::add(const CTile& other)
{
  withOperandHidden(
      other, false, [this](const AbstractCiphertext& o) { impl->add(o); },
      [this](const AbstractCiphertext& o) { impl->sub(o); });
}

void CTile::addRaw(const CTile& other)
{
  withOperandHidden(
      other, false, [this](const AbstractCiphertext& o) { impl->addRaw(o); },
      [this](const AbstractCiphertext& o) { impl->subRaw(o); });
}

void CTile::sub(const CTile& other)
{
  withOperandHidden(
      other, false, [this](const AbstractCiphertext& o) { impl->sub(o); },
      [this](const AbstractCiphertext& o) { impl->add(o); });
}

void CTile::subRaw(const CTile& other)
{
  withOperandHidden(
      other, false, [this](const AbstractCiphertext& o) { impl->subRaw(o); },
      [this](const AbstractCiphertext& o) { impl->addRaw(o); });
}

void CTile::multiply(const CTile& other)
{
  withOperand(other, true,
              [this](const AbstractCiphertext& o) { impl->multiply(o); });
}

void CTile::multiplyRaw(const CTile& other)
{
  withOperand(other, true,
              [this](const AbstractCiphertext& o) { impl->multiplyRaw(o); });
}

// -------------------------------------------------- plaintext operands

void CTile::addPlain(const PTile& other)
{
  withOperand(other, false,
              [this](const AbstractPlaintext& p) { impl->addPlain(p); });
}

void CTile::addPlainRaw(const PTile& other)
{
  withOperandHidden(
      other, false,
      [this](const AbstractPlaintext& p) { impl->addPlainRaw(p); },
      [this](const AbstractPlaintext& p) { impl->subPlainRaw(p); });
}

void CTile::subPlain(const PTile& other)
{
  withOperand(other, false,
              [this](const AbstractPlaintext& p) { impl->subPlain(p); });
}

void CTile::subPlainRaw(const PTile& other)
{
  withOperand(other, false,
              [this](const AbstractPlaintext& p) { impl->subPlainRaw(p); });
}

// A product by zero cannot be taken back: the tile is kept before it.

void CTile::multiplyPlain(const PTile& other)
{
  withOperandHidden(
      other, true,
      [this](const AbstractPlaintext& p) { impl->multiplyPlain(p); },
      nullptr);
}

void CTile::multiplyPlainRaw(const PTile& other)
{
  withOperandHidden(
      other, true,
      [this](const AbstractPlaintext& p) { impl->multiplyPlainRaw(p); },
      nullptr);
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
  afterAutomaticBs([&] { impl->multiplyScalar(scalar); });
}

void CTile::multiplyScalar(const std::complex<double>& scalar)
{
  if (scalar.imag() == 0) {
    multiplyScalar(scalar.real());
    return;
  }
  afterAutomaticBs([&] { impl->multiplyScalar(scalar); });
}

void CTile::multiplyScalarRaw(double scalar)
{
  afterAutomaticBs([&] { impl->multiplyScalarRaw(scalar); });
}

void CTile::multiplyScalarRaw(const std::complex<double>& scalar)
{
  if (scalar.imag() == 0) {
    multiplyScalarRaw(scalar.real());
    return;
  }
  afterAutomaticBs([&] { impl->multiplyScalarRaw(scalar); });
}

// ---------------------------------------------------------- other arithmetic

void CTile::square()
{
  afterAutomaticBs([this] { impl->square(); });
}

void CTile::squareRaw()
{
  afterAutomaticBs([this] { impl->squareRaw(); });
}

void CTile::negate() { impl->negate(); }
void CTile::multiplyImaginaryUnit() { impl->multiplyImaginaryUnit(); }

void CTile::nullifyImaginaryPart()
{
  inSeveralSteps([this] { impl->nullifyImaginaryPart(); });
}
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
  inSeveralSteps([&] { impl->innerSum(rot1, rot2, reverse); });
}

void CTile::innerSum() { innerSum(1, slotCount(), false); }

void CTile::sumExpBySquaringLeftToRight(int n)
{
  inSeveralSteps([&] { impl->sumExpBySquaringLeftToRight(n); });
}

void CTile::sumExpBySquaringRightToLeft(int n)
{
  inSeveralSteps([&] { impl->sumExpBySquaringRightToLeft(n); });
}

void CTile::multiplySlots(int rot1, int rot2, bool reverse)
{
  ScopedTimerSection section("CTile::multiplySlots");
  if (rot1 <= 0 || rot2 <= 0)
    throw std::invalid_argument("Rotation offsets should be positive.");
  allOrNothing([&](Kept& kept) {
    for (long r = rot1; r < rot2; r *= 2) {
      keepBeforeChange(kept);
      bootstrapIfDue(kept);
      std::shared_ptr<AbstractCiphertext> rotated = impl->doClone();
      rotated->rotate(reverse ? -static_cast<int>(r) : static_cast<int>(r));
      impl->multiply(*rotated);
    }
  });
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
  const Device device = getHeContext().getDefaultDevice();
  loaded->toDevice(device.first, device.second);
  impl = std::move(loaded);
}

} // namespace vantelis
