/*
 * Wraps a backend plaintext behind the Tile interface, and almost every call forwards to the
 * shared impl object. Where another tile is involved, the call first checks that it belongs to the
 * same context. Copying clones the backend plaintext, while moving hands the same pointer over and
 * leaves the source with none. Saving goes through Saveable's hooks: validateSavable refuses empty
 * tiles and saveImpl writes the backend form. Loading goes through loadImpl, or through newForLoad
 * and takeOverLoaded, and installs a backend plaintext only after it has been read and checked.
 */
#include "hebase/PTile.h"

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/utils/ScaleCheck.h"

#include <memory>
#include <stdexcept>

namespace vantelis {

namespace {

// Runs during static initialisation so the generic loader can create a PTile from the name
// "PTile"; the bool exists only to make the call happen.
const bool registeredPTile = Saveable::internalRegisterSaveableClass<PTile>("PTile");

} // namespace

PTile::PTile(const HeContext& he) : impl(he.createAbstractPlain()) {}

// The base is default-constructed, and the cloned backend means later changes to one tile do not
// reach the other.
PTile::PTile(const PTile& src) : Tile(), impl(src.impl->doClone()) {}

// After this, src holds no backend plaintext.
PTile::PTile(PTile&& src) noexcept : Tile(), impl(std::move(src.impl)) {}

PTile& PTile::operator=(const PTile& src)
{
  // The guard skips cloning a tile onto itself.
  if (this != &src)
    impl = src.impl->doClone();
  return *this;
}

PTile& PTile::operator=(PTile&& src) noexcept
{
  if (this != &src)
    impl = std::move(src.impl);
  return *this;
}

PTile::~PTile() = default;

const HeContext& PTile::getHeContext() const { return impl->getContext(); }

const AbstractPlaintext& PTile::operandOf(const PTile& other) const
{
  // An operand of another context is refused here, before the backend sees it; add and
  // multiplyPlain both go through this check.
  Tile::requireContext(getContextId(), other);
  return *other.impl;
}

void PTile::add(const PTile& other) { impl->add(operandOf(other)); }

void PTile::multiplyPlain(const PTile& other)
{
  impl->multiplyPlain(operandOf(other));
}

bool PTile::isAllZeroes() const { return impl->isAllZeroes(); }

void PTile::reencode(PTile& out, int chainIndex) const
{
  // The output tile must share this tile's context before the backend writes into it.
  Tile::requireContext(getContextId(), out);
  impl->reencode(*out.impl, chainIndex);
}

void PTile::rotate(int k)
{
  // A rotation that Tile::mod reduces to 0, such as k of 0, makes no backend call.
  const int offset = Tile::mod(k, slotCount());
  if (offset != 0)
    impl->rotate(offset);
}

int PTile::getChainIndex() const { return impl->getChainIndex(); }
void PTile::setChainIndex(int chainIndex) { impl->setChainIndex(chainIndex); }
void PTile::reduceChainIndex() { impl->reduceChainIndex(); }
double PTile::getScale() const { return impl->getScale(); }
void PTile::setScale(double scale)
{
  // The value is checked before the backend gets it, so a scale checkScale refuses never reaches
  // the plaintext.
  checkScale(scale);
  impl->setScale(scale);
}
int PTile::slotCount() const { return impl->slotCount(); }

int64_t PTile::getEstimatedMemoryUsageBytes() const
{
  return impl->getEstimatedMemoryUsageBytes();
}

// The id is read through the backend's context on each call, not stored in the tile.
int PTile::getContextId() const { return getHeContext().getContextId(); }

void PTile::toDevice(DeviceType type, int deviceId)
{
  impl->toDevice(type, deviceId);
}

Device PTile::getCurrentDevice() const { return impl->getCurrentDevice(); }

PTile* PTile::clone() const { return new PTile(*this); }

std::shared_ptr<Tile> PTile::cloneSharedPtr() const
{
  return std::make_shared<PTile>(*this);
}

void PTile::debugPrint(const std::string& title,
                       Verbosity verbosity,
                       std::ostream& out) const
{
  impl->debugPrint(title, verbosity, out);
}

// Double dispatch: each of these hands this tile to the CTile method that takes a plaintext
// operand.
void PTile::addTo(CTile& target) const { target.addPlain(*this); }
void PTile::addToRaw(CTile& target) const { target.addPlainRaw(*this); }
void PTile::subFrom(CTile& target) const { target.subPlain(*this); }
void PTile::subFromRaw(CTile& target) const { target.subPlainRaw(*this); }
void PTile::multiplyToRaw(CTile& target) const { target.multiplyPlainRaw(*this); }
void PTile::multiplyTo(CTile& target) const { target.multiplyPlain(*this); }

std::string PTile::getClassNameImpl() const { return "PTile"; }

void PTile::validateSavable() const
{
  // A plaintext never encoded has no chain index or values to write: its
  // saved form would be refused by the loader. A context never initialised
  // is the reason to report when there is one.
  getHeContext().validateInit();
  if (isEmpty())
    throw std::runtime_error(
        "Cannot save a PTile that holds no encoded values; encode values into "
        "it first");
}

void PTile::saveImpl(std::ostream& out) const { impl->save(out); }

std::unique_ptr<SaveableBasic> PTile::newForLoad() const
{
  // A fresh, empty tile of the same context for the loader to fill; takeOverLoaded later moves its
  // backend into this tile.
  return std::make_unique<PTile>(getHeContext());
}

void PTile::takeOverLoaded(SaveableBasic& loaded)
{
  // After the swap, this tile holds the loaded backend and the old one goes away with loaded. The
  // reference dynamic_cast throws std::bad_cast if loaded is not a PTile.
  impl.swap(dynamic_cast<PTile&>(loaded).impl);
}

void PTile::loadImpl(std::istream& in)
{
  // Read into a new backend plaintext, kept only once it loaded: a refused
  // stream leaves the tile as it was.
  std::shared_ptr<AbstractPlaintext> loaded =
      getHeContext().createAbstractPlain();
  loaded->load(in);
  // As for a ciphertext: no tile saves a plaintext without values, so none
  // loads one.
  if (loaded->isEmpty())
    throw std::runtime_error("Cannot load a PTile: the stream holds a "
                             "plaintext with no encoded values");
  // The loaded plaintext is moved to the context's default device before it is installed.
  const Device device = getHeContext().getDefaultDevice();
  loaded->toDevice(device.first, device.second);
  // This is reached only after the load, the emptiness check and the device move all returned, so
  // the tile changes last.
  impl = std::move(loaded);
}

} // namespace vantelis
