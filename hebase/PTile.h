#ifndef VANTELIS_HEBASE_PTILE_H
#define VANTELIS_HEBASE_PTILE_H

#include <memory>
#include <string>

#include "hebase/Tile.h"
#include "hebase/impl/AbstractPlaintext.h"

namespace vantelis {

class HeContext;

/// One encoded, unencrypted vector of slotCount() values: a handle over a
/// backend plaintext.
class PTile : public Tile
{
public:
  explicit PTile(const HeContext& he);

  /// Clones the backend plaintext; the copy has no storage attached.
  PTile(const PTile& src);
  PTile(PTile&& src) noexcept;
  PTile& operator=(const PTile& src);
  PTile& operator=(PTile&& src) noexcept;
  ~PTile() override;

  const HeContext& getHeContext() const;

  void add(const PTile& other);
  void multiplyPlain(const PTile& other);
  bool isAllZeroes() const;

  /// Re-encodes this plaintext's values at chainIndex into out.
  void reencode(PTile& out, int chainIndex) const;

  void rotate(int k) override;

  int getChainIndex() const override;
  void setChainIndex(int chainIndex) override;
  void reduceChainIndex() override;
  double getScale() const override;
  void setScale(double scale) override;
  int slotCount() const override;
  int64_t getEstimatedMemoryUsageBytes() const override;
  int getContextId() const override;

  void toDevice(DeviceType type, int deviceId) override;
  Device getCurrentDevice() const override;

  bool isEncrypted() const override { return false; }

  PTile* clone() const override;
  std::shared_ptr<Tile> cloneSharedPtr() const override;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  void addTo(CTile& target) const override;
  void addToRaw(CTile& target) const override;
  void subFrom(CTile& target) const override;
  void subFromRaw(CTile& target) const override;
  void multiplyToRaw(CTile& target) const override;
  void multiplyTo(CTile& target) const override;

  /// True while the tile holds no encoded values (never encoded, decrypted
  /// into or loaded).
  bool isEmpty() const { return impl->isEmpty(); }
  /// Refuses to save an empty tile: its loader would refuse the result.
  void validateSavable() const override;

  AbstractPlaintext& getImpl() { return *impl; }
  const AbstractPlaintext& getImpl() const { return *impl; }
  std::shared_ptr<AbstractPlaintext> getImplPtr() const { return impl; }

  void saveImpl(std::ostream& out) const override;
  void loadImpl(std::istream& in) override;
  std::string getClassNameImpl() const override;

protected:
  std::unique_ptr<SaveableBasic> newForLoad() const override;
  void takeOverLoaded(SaveableBasic& loaded) override;

private:
  /// The backend object of an operand, refused when of another context.
  const AbstractPlaintext& operandOf(const PTile& other) const;

  std::shared_ptr<AbstractPlaintext> impl;
};

} // namespace vantelis

#endif
