#ifndef VANTELIS_MATH_AES_NUMBERCONFIG_H
#define VANTELIS_MATH_AES_NUMBERCONFIG_H

#include "hebase/utils/SaveableBasic.h"

#include <cstddef>
#include <cstdint>

namespace vantelis {

enum NumberSize : std::int32_t
{
  SIZE_1_BIT = 0,
  SIZE_8_BIT = 1,
  SIZE_16_BIT = 2,
  SIZE_32_BIT = 3
};

enum NumberSigned : std::int32_t
{
  SIGNED = 0,
  UNSIGNED = 1
};

/// How one number is laid out when numbers travel inside AES blocks: a bit,
/// an integer, a fixed-point or a floating-point fraction.
class NumberConfig : public SaveableBasic
{
public:
  enum NumberKind : std::int32_t
  {
    KIND_BIT = 0,
    KIND_INTEGER = 1,
    KIND_FRACTION = 2
  };

  /// The all-zero format: a signed bit (unlike bit(), which is unsigned).
  NumberConfig() = default;

  static NumberConfig bit();
  static NumberConfig integer(NumberSize size, NumberSigned sign);
  static NumberConfig fixedPoint(NumberSize size, NumberSigned sign,
                                 std::size_t fracBits);
  static NumberConfig floatingPoint(NumberSize size);

  bool isBit() const { return kind == KIND_BIT; }
  bool isInteger() const { return kind == KIND_INTEGER; }
  bool isFixedPoint() const { return kind == KIND_FRACTION && fixedPointFlag; }
  bool isFloatingPoint() const
  {
    return kind == KIND_FRACTION && !fixedPointFlag;
  }
  bool isSigned() const { return sign == SIGNED; }

  unsigned getNumBits() const;
  std::size_t getFixedPointFracBits() const { return fracBits; }

  std::streamoff save(std::ostream& stream) const override;
  /// Accepts only what the factories or the default constructor can make,
  /// so that a forged file cannot ask for, say, 1000 fractional bits; a
  /// refused load leaves the format as it was.
  std::streamoff load(std::istream& stream) override;

protected:
  std::unique_ptr<SaveableBasic> newForLoad() const override;
  void takeOverLoaded(SaveableBasic& loaded) override;

private:
  NumberConfig(NumberKind kind, NumberSize size, NumberSigned sign,
               bool fixedPoint, std::size_t fracBits);

  static unsigned numBitsOf(NumberSize size);
  static void validateFracBits(NumberSize size, NumberSigned sign,
                               std::size_t fracBits);
  void validateLoaded() const;

  NumberKind kind = KIND_BIT;
  NumberSize size = SIZE_1_BIT;
  NumberSigned sign = SIGNED;
  bool fixedPointFlag = false;
  std::size_t fracBits = 0;
};

} // namespace vantelis

#endif
