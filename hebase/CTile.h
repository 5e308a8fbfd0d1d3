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
/// Every in-place operation is all or nothing: one that is refused, or fails
/// part way, leaves the tile as it was (its saved form byte for byte). What
/// can be known before the work is checked first; a tile that the steps
/// before the backend operation change (a bootstrap, a lower chain index), or
/// that an operation of several backend steps changes, is put back from a
/// copy taken before its first change.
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

  /// As above for this tile; then a bootstrapped copy of other when other is
  /// due, else an empty pointer.
  std::shared_ptr<CTile> handleAutomaticBs(const CTile& other);

  /// Brings the higher of the two chain indices down to the lower: this tile
  /// in place, the operand through the returned copy (empty when unneeded).
  std::shared_ptr<CTile> makeChainIndexesEqual(const CTile& other);

  /// A plaintext to use in place of other (empty when unneeded); this tile
  /// is never changed.
  std::shared_ptr<PTile> makeChainIndexesEqual(const PTile& other) const;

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
  /// The copy of the backend ciphertext that allOrNothing puts back; empty
  /// until the first step that changes the tile takes it (keepBeforeChange).
  using Kept = std::shared_ptr<AbstractCiphertext>;

  /// Runs op(kept), putting the tile back as it was when op throws after it
  /// has kept the tile.
  template <typename Op>
  void allOrNothing(Op op);
  void keepBeforeChange(Kept& kept) const;

  /// The entry of every binary operation: refuses an operand of another
  /// context, bootstraps when asked (this tile, and a ciphertext operand
  /// through a copy), then matches chain indices, keeping this tile before
  /// it changes it. Returns other itself or the replacement that holder
  /// keeps alive.
  const CTile& prepareOperand(const CTile& other,
                              bool bootstrapFirst,
                              std::shared_ptr<CTile>& holder,
                              Kept& kept);
  const PTile& prepareOperand(const PTile& other,
                              bool bootstrapFirst,
                              std::shared_ptr<PTile>& holder,
                              Kept& kept);

  /// Whether handleAutomaticBs would bootstrap this tile.
  bool isAutomaticBsDue() const;

  // handleAutomaticBs of this tile, and of this tile and other, keeping
  // this tile before a bootstrap changes it.
  void bootstrapIfDue(Kept& kept);
  std::shared_ptr<CTile> bootstrapIfDue(const CTile& other, Kept& kept);

  /// Runs the backend operation op with other prepared, all or nothing.
  template <typename Operand, typename Op>
  void withOperand(const Operand& other, bool bootstrapFirst, Op op);

  /// withOperand for an operation whose result may come out transparent (a
  /// sum that cancels, a product by zero), which is then hidden by a fresh
  /// encryption of zero. A context that cannot encrypt keeps the tile
  /// before it changes; in one that can, a failure of that encryption
  /// (memory) is taken back by undo(operand), the exact inverse of op. A
  /// product, which has none, passes nullptr and keeps the tile before a
  /// product by a zero plaintext.
  template <typename Operand, typename Op, typename Undo>
  void withOperandHidden(const Operand& other, bool bootstrapFirst, Op op,
                         Undo undo);

  /// Runs op, a backend operation, after automatic bootstrapping, all or
  /// nothing.
  template <typename Op>
  void afterAutomaticBs(Op op);

  /// Runs op, a backend operation made of several of the backend's own that
  /// can fail after the first has changed the tile, all or nothing.
  template <typename Op>
  void inSeveralSteps(Op op);

  std::shared_ptr<AbstractCiphertext> impl;
};

} // namespace vantelis

#endif
