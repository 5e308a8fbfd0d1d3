#ifndef VANTELIS_HEBASE_CTILE_H
#define VANTELIS_HEBASE_CTILE_H

#include <complex>
#include <memory>
#include <optional>
#include <string>

#include "hebase/Tile.h"
#include "hebase/impl/AbstractCiphertext.h"
#include "math/bootstrap/BootstrapConfig.h"

namespace vantelis {

class HeContext;
class PTile;

/// One ciphertext of slotCount() slots: a handle over a backend ciphertext.
///
/// Binary operations leave their result in this tile and never modify the
/// operand; an operand of a context with another id is refused with
/// std::invalid_argument. Before the backend call they bring the chain
/// indices of the two operands together (unless the backend does so itself)
/// and, where the context asks for it, bootstrap operands that have reached
/// the minimum chain index.
///
/// An in-place operation that is refused leaves the tile as it was (its
/// saved form byte for byte): every cause of refusal that can be known
/// before the work (keys, chain index and level, scale, context, device,
/// arguments, an automatic bootstrap that cannot run) is checked before the
/// first change, the steps before the backend operation (a bootstrap, a
/// lower chain index) included. The work then runs on the tile itself, with
/// no copy kept: a failure inside it (memory) leaves the tile partly
/// computed, to be discarded.
class CTile : public Tile
{
public:
  explicit CTile(const HeContext& he);

  /// Clones the backend ciphertext; the copy has no storage attached.
  CTile(const CTile& src);
  CTile(CTile&& src) noexcept;
  CTile& operator=(const CTile& src);
  CTile& operator=(CTile&& src) noexcept;
  ~CTile() override;

  const HeContext& getHeContext() const;

  // Arithmetic with a ciphertext operand.
  void add(const CTile& other);
  void addRaw(const CTile& other);
  void sub(const CTile& other);
  void subRaw(const CTile& other);
  void multiply(const CTile& other);
  void multiplyRaw(const CTile& other);

  // Arithmetic with a plaintext operand.
  void addPlain(const PTile& other);
  void addPlainRaw(const PTile& other);
  void subPlain(const PTile& other);
  void subPlainRaw(const PTile& other);
  void multiplyPlain(const PTile& other);
  void multiplyPlainRaw(const PTile& other);

  CTile getMultiply(const CTile& other) const;
  CTile getMultiplyRaw(const CTile& other) const;
  CTile getMultiplyPlain(const PTile& other) const;
  CTile getMultiplyPlainRaw(const PTile& other) const;

  // Arithmetic with an operand whose kind is known only at run time.
  void addTile(const Tile& other);
  void addTileRaw(const Tile& other);
  void subTile(const Tile& other);
  void subTileRaw(const Tile& other);
  void multiplyTile(const Tile& other);
  void multiplyTileRaw(const Tile& other);

  // Scalars.
  void addScalar(int scalar);
  void addScalar(double scalar);
  void addScalar(const std::complex<double>& scalar);
  void multiplyScalar(long scalar);
  void multiplyScalar(int scalar);
  void multiplyScalar(double scalar);
  void multiplyScalar(const std::complex<double>& scalar);
  void multiplyScalarRaw(double scalar);
  void multiplyScalarRaw(const std::complex<double>& scalar);

  void square();
  void squareRaw();
  void negate();
  void multiplyImaginaryUnit();
  void nullifyImaginaryPart();
  void relinearize();
  void rescale();
  void rescaleRaw();

  /// Every slot times factor, through the scale metadata only.
  void multiplyByChangingScale(double factor);

  // Rotations and what is built on them.
  void rotate(int k) override;
  void innerSum(int rot1, int rot2, bool reverse = false);
  void innerSum();
  void sumExpBySquaringLeftToRight(int n);
  void sumExpBySquaringRightToLeft(int n);
  void multiplySlots(int rot1, int rot2, bool reverse = false);
  void multiplySlots();
  void clearLastNSlots(int n);

  void conjugate();
  void conjugateRaw();
  CTile getConjugate() const;

  int getChainIndex() const override;
  void setChainIndex(int chainIndex) override;
  void reduceChainIndex() override;
  double getScale() const override;
  void setScale(double scale) override;
  int slotCount() const override;
  int getSize() const;
  bool isEmpty() const;
  int64_t getEstimatedMemoryUsageBytes() const override;
  int getContextId() const override;

  void toDevice(DeviceType type, int deviceId) override;
  Device getCurrentDevice() const override;

  bool isEncrypted() const override { return true; }

  CTile* clone() const override;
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

  /// Refreshes this tile through the context's bootstrap evaluator.
  void bootstrap(std::optional<BootstrapConfig> config = std::nullopt);

  /// Bootstraps this tile when automatic bootstrapping is on and its chain
  /// index is exactly the minimum chain index for bootstrapping.
  void handleAutomaticBs();

  /// The chain index the products of this tile (ciphertext, plaintext and
  /// non-integer scalar products, squares) start from: where the automatic
  /// bootstrap due before them leaves it, else where it is. An evaluator
  /// that picks its own target is taken to refresh it to the top.
  int getChainIndexForProducts() const;

  /// As above for this tile, once other is bootstrapped through a copy (so
  /// that a refusal of that bootstrap leaves this tile as it was); returns
  /// the copy when other is due, else an empty pointer.
  std::shared_ptr<CTile> handleAutomaticBs(const CTile& other);

  /// Brings the higher of the two chain indices down to the lower: this tile
  /// in place, the operand through the returned copy (empty when unneeded).
  std::shared_ptr<CTile> makeChainIndexesEqual(const CTile& other);

  /// A plaintext to use in place of other (empty when unneeded); this tile
  /// is never changed.
  std::shared_ptr<PTile> makeChainIndexesEqual(const PTile& other) const;

  /// As above, for this tile once it stands at chainIndex.
  std::shared_ptr<PTile> makeChainIndexesEqual(const PTile& other,
                                               int chainIndex) const;

  /// The chain index at which a plaintext operation of this tile (a product
  /// when product) meets its operand: where the tile stands, or, for a
  /// product, where the automatic bootstrap due first leaves it, a tile that
  /// its tensor refreshes first (refreshed) included. Negative when an
  /// evaluator that picks its own target decides it.
  int chainIndexMeetingPlain(bool product, bool refreshed = false) const;

  /// Checks the scale against target (the context's accurate scale for a
  /// negative target), warns or throws, and optionally fixes it.
  void assertCorrectScale(const std::string& message,
                          double warningEpsilon,
                          double errorEpsilon,
                          bool fix,
                          double targetScale = -1);

  AbstractCiphertext& getImpl() { return *impl; }
  const AbstractCiphertext& getImpl() const { return *impl; }
  std::shared_ptr<AbstractCiphertext> getImplPtr() const { return impl; }
  /// Refuses to save an empty tile: its loader would refuse the result.
  void validateSavable() const override;

  void saveImpl(std::ostream& out) const override;
  void loadImpl(std::istream& in) override;
  std::string getClassNameImpl() const override;

protected:
  std::unique_ptr<SaveableBasic> newForLoad() const override;
  void takeOverLoaded(SaveableBasic& loaded) override;

private:
  /// The entry of every binary operation: refuses an operand of another
  /// context; bootstraps (when asked) and lowers the operand through copies;
  /// then refuses what the operation (checked) would refuse once this tile
  /// is bootstrapped and lowered, and only then does either to it. Returns
  /// other itself or the replacement that holder keeps alive.
  const CTile& prepareOperand(const CTile& other,
                              bool bootstrapFirst,
                              AbstractCiphertext::Checked checked,
                              std::shared_ptr<CTile>& holder);
  const PTile& prepareOperand(const PTile& other,
                              bool bootstrapFirst,
                              AbstractCiphertext::Checked checked,
                              std::shared_ptr<PTile>& holder);

  /// The plaintext to use in place of other for a tile at chainIndex (empty
  /// when other will do).
  std::shared_ptr<PTile> plainAt(const PTile& other, int chainIndex) const;

  /// Whether handleAutomaticBs, by this tile's context, bootstraps tile.
  bool isAutomaticBsDue(const CTile& tile) const;

  /// Where an automatic bootstrap leaves a tile; negative when the
  /// evaluator picks it.
  int chainIndexAfterAutomaticBs() const;

  /// handleAutomaticBs, once what the operation (checked) that follows
  /// would refuse after it is refused.
  void bootstrapIfDueFor(AbstractCiphertext::Checked checked);

  /// Runs the backend operation op with other prepared.
  template <typename Operand, typename Op>
  void withOperand(const Operand& other,
                   bool bootstrapFirst,
                   AbstractCiphertext::Checked checked,
                   Op op);

  /// Whether a result that comes out transparent could not be hidden: the
  /// context handles transparent results and cannot encrypt.
  bool cannotHide() const;

  /// Refuses an operation whose result would come out transparent as the
  /// encryption that would hide it refuses.
  void refuseUnhidden() const;

  // A sum or difference, and a product by a plaintext, whose transparent
  // result is hidden: refused first where it cannot be.
  template <typename Op>
  void sumHidden(const CTile& other, bool subtract, Op op);
  template <typename Op>
  void plainProductHidden(const PTile& other,
                          AbstractCiphertext::Checked checked,
                          Op op);

  std::shared_ptr<AbstractCiphertext> impl;
};

} // namespace vantelis

#endif
