#ifndef VANTELIS_HEBASE_IMPL_ABSTRACTPLAINTEXT_H
#define VANTELIS_HEBASE_IMPL_ABSTRACTPLAINTEXT_H

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "hebase/Device.h"
#include "hebase/utils/Printable.h"

namespace vantelis {

class HeContext;

/// The interface every backend's plaintext implements; PTile holds one.
/// A plaintext is an encoded, unencrypted vector of slot values at a chain
/// index and a scale.
class AbstractPlaintext : public Printable
{
public:
  ~AbstractPlaintext() override;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  /// A new, independent plaintext with the same values, chain index, scale
  /// and device.
  virtual std::shared_ptr<AbstractPlaintext> doClone() const = 0;

  virtual std::streamoff save(std::ostream& stream) const = 0;

  virtual std::streamoff load(std::istream& stream) = 0;

  virtual void add(const AbstractPlaintext& other);

  virtual void toDevice(DeviceType type, int deviceId);
  virtual Device getCurrentDevice() const;

  virtual void setChainIndex(int chainIndex) = 0;
  virtual int getChainIndex() const = 0;

  virtual void setScale(double scale) = 0;
  virtual double getScale() const = 0;

  virtual int slotCount() const = 0;

  virtual bool isAllZeroes() const;

  /// Whether no values were ever encoded, decrypted into or loaded into the
  /// plaintext. A backend that cannot tell answers false.
  virtual bool isEmpty() const;

  virtual int64_t getEstimatedMemoryUsageBytes() const;

  virtual void multiplyPlain(const AbstractPlaintext& other);

  /// Rotation to the left by k, as the ciphertext's rotate.
  virtual void rotate(int k);

  void reduceChainIndex();
  void setChainIndex(const AbstractPlaintext& other);

  /// Writes this plaintext's values into out, encoded at chainIndex; this
  /// plaintext is unchanged. Brings a plaintext to a chain index above its
  /// own, which setChainIndex cannot do.
  void reencode(AbstractPlaintext& out, int chainIndex) const;

  const HeContext& getContext() const { return he; }

protected:
  explicit AbstractPlaintext(const HeContext& he) : he(he) {}
  AbstractPlaintext(const AbstractPlaintext& src) = default;

  const HeContext& he;
};

} // namespace vantelis

#endif
