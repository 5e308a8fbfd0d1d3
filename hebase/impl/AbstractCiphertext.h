#ifndef VANTELIS_HEBASE_IMPL_ABSTRACTCIPHERTEXT_H
#define VANTELIS_HEBASE_IMPL_ABSTRACTCIPHERTEXT_H

#include <complex>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "hebase/Device.h"
#include "hebase/utils/Printable.h"

namespace vantelis {

class HeContext;
class AbstractPlaintext;

/// The interface every backend's ciphertext implements; CTile holds one.
///
/// All arithmetic is slot-wise and in place. The defaults build scalar
/// arithmetic, slot sums and the like from the pure primitives, reaching them
/// only through virtual calls, so a backend's override of a primitive serves
/// every default built on it.
class AbstractCiphertext : public Printable
{
public:
  ~AbstractCiphertext() override;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  /// A new, independent ciphertext with the same contents, chain index,
  /// scale and device.
  virtual std::shared_ptr<AbstractCiphertext> doClone() const = 0;

  virtual std::streamoff save(std::ostream& stream) const = 0;

  virtual std::streamoff load(std::istream& stream) = 0;

  virtual void add(const AbstractCiphertext& other) = 0;
  virtual void addRaw(const AbstractCiphertext& other) = 0;
  virtual void sub(const AbstractCiphertext& other) = 0;
  virtual void subRaw(const AbstractCiphertext& other) = 0;
  virtual void multiply(const AbstractCiphertext& other) = 0;
  virtual void multiplyRaw(const AbstractCiphertext& other) = 0;

  virtual void addPlain(const AbstractPlaintext& other) = 0;
  virtual void addPlainRaw(const AbstractPlaintext& other) = 0;
  virtual void subPlain(const AbstractPlaintext& other) = 0;
  virtual void subPlainRaw(const AbstractPlaintext& other) = 0;
  virtual void multiplyPlain(const AbstractPlaintext& other) = 0;
  virtual void multiplyPlainRaw(const AbstractPlaintext& other) = 0;

  virtual void square() = 0;
  virtual void squareRaw() = 0;

  virtual void addScalar(int scalar);
  virtual void addScalar(double scalar);
  virtual void addScalar(const std::complex<double>& scalar);

  virtual void multiplyScalar(long scalar);
  /// Widens the value and calls the long form, so one override serves both.
  virtual void multiplyScalar(int scalar);
  virtual void multiplyScalar(double scalar);
  virtual void multiplyScalar(const std::complex<double>& scalar);

  virtual void multiplyScalarRaw(double scalar);
  virtual void multiplyScalarRaw(const std::complex<double>& scalar);

  virtual void multiplyImaginaryUnit();

  /// Keeps the real part of every slot; does nothing on a backend without
  /// complex numbers.
  virtual void nullifyImaginaryPart();

  virtual void relinearize() = 0;
  virtual void rescale() = 0;
  virtual void rescaleRaw() = 0;

  virtual void setScale(double scale) = 0;
  virtual double getScale() const = 0;

  /// The number of polynomials of the ciphertext.
  virtual int getSize() const;

  virtual void conjugate() = 0;
  virtual void conjugateRaw() = 0;
  virtual void negate() = 0;

  /// Rotation to the left: the value of slot j moves to slot j - k,
  /// cyclically; a negative k rotates to the right.
  virtual void rotate(int k) = 0;

  /// innerSum(1, n, false).
  virtual void innerSum(int n);

  /// Rotate-and-add by rot1, 2 rot1, 4 rot1, ... while below rot2.
  virtual void innerSum(int rot1, int rot2, bool reverse);

  virtual void toDevice(DeviceType type, int deviceId);
  virtual Device getCurrentDevice() const;

  /// Brings the ciphertext down to the given chain index.
  virtual void setChainIndex(int chainIndex) = 0;
  virtual int getChainIndex() const = 0;

  /// The remod step of bootstrapping.
  virtual void remod(int chainIndex);

  virtual int slotCount() const = 0;

  /// Slot j ends holding the sum of slots j, ..., j + n - 1 (cyclic).
  virtual void sumExpBySquaringLeftToRight(int n);
  virtual void sumExpBySquaringRightToLeft(int n);

  /// Multiplies the decoded values by factor through the scale alone.
  virtual void multiplyByChangingScale(double factor);

  /// True while the ciphertext holds no data yet.
  virtual bool isEmpty() const = 0;

  /// True when the ciphertext can be decrypted without the secret key.
  virtual bool isTransparent() const;

  /// Re-randomises a transparent ciphertext so that it no longer reveals its
  /// content (see the definition for how data is kept).
  virtual void encryptZeroIfTransparent();

  /// Whether this ciphertext plus other (minus other, when subtract) would
  /// come out transparent, told without changing either; the comparison
  /// stops at the first word that settles it. Operands at two levels are
  /// compared on the levels they share. False on a backend whose results
  /// never come out transparent.
  virtual bool sumIsTransparent(const AbstractCiphertext& other,
                                bool subtract) const;

  /// The operations whose refusals a tile asks for before the steps that
  /// precede them (an automatic bootstrap, a lower chain index) change this
  /// ciphertext; a sum stands for a difference too.
  enum class Checked
  {
    SUM,
    PRODUCT,
    PRODUCT_RAW,
    PLAIN_PRODUCT,
    PLAIN_PRODUCT_RAW,
    SQUARE,
    SQUARE_RAW,
    SCALAR_PRODUCT,
    SCALAR_PRODUCT_RAW,
  };

  /// What the steps before an operation do to this ciphertext: bootstrap it
  /// or not, then leave it at chainIndex.
  struct Steps
  {
    bool bootstrapped;
    int chainIndex;
  };

  /// Refuses, changing nothing, what op would refuse once the steps have
  /// run, with the operand a ciphertext (other), a plaintext (plain) or
  /// none: a product with none is one by a ciphertext like this one after
  /// the steps (its rotation, say), a scalar one by a scalar encoded at the
  /// scale its chain index expects. The default refuses nothing.
  virtual void checkAfter(Checked op,
                          const Steps& steps,
                          const AbstractCiphertext* other,
                          const AbstractPlaintext* plain) const;

  /// The operations of a ciphertext alone, whose one operand, if any, is a
  /// number.
  enum class Unary
  {
    ADD_SCALAR,
    MULTIPLY_SCALAR,
    /// multiplyScalar(long).
    MULTIPLY_INTEGER,
    SET_SCALE,
    MULTIPLY_BY_CHANGING_SCALE,
    RELINEARIZE,
    RESCALE,
    RESCALE_RAW,
  };

  /// Refuses, changing nothing, what op with value for its number would
  /// refuse (a value its encoder refuses, a scale, a key, a level), in the
  /// words op gives; so that an operation made of several, or run on
  /// several ciphertexts, finds it before its first change. The default
  /// asks the encoder about the value the default scalar operations encode,
  /// checks the product of multiplyScalar(double) as checkAfter does, and
  /// the scale multiplyByChangingScale sets; it refuses nothing else.
  virtual void checkUnary(Unary op, double value = 0) const;

  /// Whether rescale would rescale this ciphertext now.
  bool rescaleIsDue() const { return needsRescale(getScale()); }

  /// Refuses, changing nothing, a rotation by k (a conjugation) that rotate
  /// (conjugate) would refuse for want of a key; so that an operation made
  /// of several finds the missing key before its first step. The defaults
  /// refuse nothing.
  virtual void checkRotation(int k) const;
  virtual void checkConjugation() const;

  virtual int64_t getEstimatedMemoryUsageBytes() const;

  /// Lowers the chain index by one; a ciphertext at chain index 0 has no
  /// level left and refuses with the same words on every backend.
  void reduceChainIndex();
  void setChainIndex(const AbstractCiphertext& other);

  /// The refusal of an operation that needs a level below chain index 0.
  [[noreturn]] static void throwNoLevelLeft();

  const HeContext& getContext() const { return he; }

protected:
  explicit AbstractCiphertext(const HeContext& he) : he(he) {}
  AbstractCiphertext(const AbstractCiphertext& src) = default;

  /// Whether a ciphertext of this scale, at this ciphertext's chain index,
  /// holds a product still to be rescaled; the one rule of every backend's
  /// rescale, so that all spend their levels alike.
  bool needsRescale(double scale) const;
  /// As above, for this ciphertext at the given chain index.
  bool needsRescale(double scale, int chainIndex) const;

  const HeContext& he;
};

} // namespace vantelis

#endif
