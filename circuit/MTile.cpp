/*
 * MTile keeps plain complex values in an abstract message created by the HE context and forwards
 * value setting, printing, device moves and slot count to it. Every other inherited tile operation
 * throws "not implemented": cloning, chain index, scale, arithmetic against ciphertext tiles,
 * saving and loading. An MTile therefore only carries values. It is still registered as a Saveable
 * class named "MTile".
 */
#include "circuit/MTile.h"

#include <stdexcept>

#include "hebase/HeContext.h"

namespace vantelis {

namespace {

const bool registeredMTile = Saveable::internalRegisterSaveableClass<MTile>("MTile");

[[noreturn]] void notImplemented()
{
  throw std::runtime_error("not implemented");
}

} // namespace

MTile::MTile(const HeContext& he) : message(he.createAbstractMessage()) {}

// Sets count zero values, so the message starts with count entries.
MTile::MTile(const HeContext& he, size_t count) : MTile(he)
{
  set(std::vector<std::complex<double>>(count));
}

MTile::~MTile() = default;

void MTile::set(const std::vector<std::complex<double>>& vals)
{
  message->set(vals);
}

void MTile::set(size_t index, std::complex<double> value)
{
  // Indices at or past the slot count are rejected, so a slot count of 8 allows 0 to 7.
  if (index >= static_cast<size_t>(static_cast<long>(slotCount())))
    throw std::invalid_argument("MTile::set - invalid index");
  message->set(index, value);
}

void MTile::debugPrint(const std::string& title,
                       Verbosity verbosity,
                       std::ostream& out) const
{
  message->debugPrint(title, verbosity, out);
}

void MTile::toDevice(DeviceType type, int deviceId)
{
  message->toDevice(type, deviceId);
}

Device MTile::getCurrentDevice() const { return message->getCurrentDevice(); }

int MTile::slotCount() const { return message->slotCount(); }

std::string MTile::getClassNameImpl() const { return "MTile"; }

int MTile::getContextId() const { notImplemented(); }
MTile* MTile::clone() const { notImplemented(); }
std::shared_ptr<Tile> MTile::cloneSharedPtr() const { notImplemented(); }
int64_t MTile::getEstimatedMemoryUsageBytes() const { notImplemented(); }
void MTile::reduceChainIndex() { notImplemented(); }
void MTile::setChainIndex(int) { notImplemented(); }
int MTile::getChainIndex() const { notImplemented(); }
void MTile::setScale(double) { notImplemented(); }
double MTile::getScale() const { notImplemented(); }
void MTile::addTo(CTile&) const { notImplemented(); }
void MTile::addToRaw(CTile&) const { notImplemented(); }
void MTile::subFrom(CTile&) const { notImplemented(); }
void MTile::subFromRaw(CTile&) const { notImplemented(); }
void MTile::multiplyToRaw(CTile&) const { notImplemented(); }
void MTile::multiplyTo(CTile&) const { notImplemented(); }
void MTile::rotate(int) { notImplemented(); }
void MTile::saveImpl(std::ostream&) const { notImplemented(); }
void MTile::loadImpl(std::istream&) { notImplemented(); }

} // namespace vantelis
