#ifndef VANTELIS_HEBASE_TILE_H
#define VANTELIS_HEBASE_TILE_H

#include <cstdint>
#include <memory>

#include "hebase/Device.h"
#include "hebase/utils/Saveable.h"

namespace vantelis {

class CTile;

/// The saveable base of ciphertext, plaintext and message tiles: the
/// operations that work without knowing the tile's kind.
class Tile : public Saveable
{
public:
  ~Tile() override;

  /// A deep copy owned by the caller.
  virtual Tile* clone() const = 0;
  virtual std::shared_ptr<Tile> cloneSharedPtr() const = 0;

  /// -1 when the backend cannot estimate.
  virtual int64_t getEstimatedMemoryUsageBytes() const = 0;

  virtual void reduceChainIndex() = 0;
  virtual void setChainIndex(int chainIndex) = 0;
  virtual int getChainIndex() const = 0;
  virtual void setScale(double scale) = 0;
  virtual double getScale() const = 0;
  virtual void toDevice(DeviceType type, int deviceId) = 0;
  virtual Device getCurrentDevice() const = 0;
  virtual int slotCount() const = 0;
  virtual bool isEncrypted() const = 0;

  /// target += this tile, and the other forms: they let a CTile combine with
  /// an operand whose kind is known only at run time.
  virtual void addTo(CTile& target) const = 0;
  virtual void addToRaw(CTile& target) const = 0;
  virtual void subFrom(CTile& target) const = 0;
  virtual void subFromRaw(CTile& target) const = 0;
  virtual void multiplyToRaw(CTile& target) const = 0;
  virtual void multiplyTo(CTile& target) const = 0;

  /// Cyclic rotation of the slots.
  virtual void rotate(int k) = 0;

  /// Reduces a rotation offset k for n slots into (-n, n), keeping its sign.
  static int mod(int k, int n);

  /// Refuses a tile of another context than the one with id contextId: two
  /// contexts share no keys, so combining their objects yields garbage.
  /// Contexts with equal ids (a context and its loaded copy) match.
  static void requireContext(int contextId, const Tile& tile);

protected:
  Tile() = default;
  Tile(const Tile&) = default;
  Tile& operator=(const Tile&) = default;
};

} // namespace vantelis

#endif
