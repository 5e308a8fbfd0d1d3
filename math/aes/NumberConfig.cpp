/*
 * Builds, checks and saves the format of one number carried in AES blocks. The factories refuse
 * combinations that cannot work: one-bit integers or fractions, more fractional bits than
 * magnitude bits, and floating point other than 16 or 32 bits. load reads the five fields into a
 * temporary, which validateLoaded checks by calling the same factories and discarding their
 * results. Only then is the temporary copied into this, so a refused load changes nothing. save
 * writes the fields in the order load reads them.
 */
#include "math/aes/NumberConfig.h"

#include "hebase/utils/BinIoUtils.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace vantelis {

namespace {

// Caps the fractional bit count while reading; validateFracBits later narrows it to at most 32.
const std::size_t maxSavedFracBits = 100000;

} // namespace

NumberConfig::NumberConfig(NumberKind kind, NumberSize size, NumberSigned sign,
                           bool fixedPoint, std::size_t fracBits)
    : kind(kind), size(size), sign(sign), fixedPointFlag(fixedPoint),
      fracBits(fracBits)
{
}

NumberConfig NumberConfig::bit()
{
  return NumberConfig(KIND_BIT, SIZE_1_BIT, UNSIGNED, false, 0);
}

NumberConfig NumberConfig::integer(NumberSize size, NumberSigned sign)
{
  if (size == SIZE_1_BIT)
    throw std::runtime_error("A single bit cannot represent an integer");
  return NumberConfig(KIND_INTEGER, size, sign, false, 0);
}

NumberConfig NumberConfig::fixedPoint(NumberSize size, NumberSigned sign,
                                      std::size_t fracBits)
{
  if (size == SIZE_1_BIT)
    throw std::runtime_error(
        "A single bit cannot represent a fixed point fraction");
  validateFracBits(size, sign, fracBits);
  return NumberConfig(KIND_FRACTION, size, sign, true, fracBits);
}

NumberConfig NumberConfig::floatingPoint(NumberSize size)
{
  // Unsigned subtraction maps SIZE_16_BIT (2) and SIZE_32_BIT (3) to 0 and 1. SIZE_1_BIT and
  // SIZE_8_BIT wrap to huge values, as does any other value, so all of them are refused.
  if (static_cast<std::uint32_t>(size) - 2u > 1u)
    throw std::runtime_error(
        "Floating point is supported for 16 or 32 bits only");
  return NumberConfig(KIND_FRACTION, size, SIGNED, false, 0);
}

unsigned NumberConfig::numBitsOf(NumberSize size)
{
  switch (size) {
  case SIZE_1_BIT:
    return 1;
  case SIZE_8_BIT:
    return 8;
  case SIZE_16_BIT:
    return 16;
  case SIZE_32_BIT:
    return 32;
  }
  // Reached only by values outside the enum, such as a size read from a stream.
  throw std::runtime_error("Unknown or unsupported number of bits");
}

unsigned NumberConfig::getNumBits() const { return numBitsOf(size); }

void NumberConfig::validateFracBits(NumberSize size, NumberSigned sign,
                                    std::size_t fracBits)
{
  unsigned numBits = numBitsOf(size);
  // A signed format keeps one bit for the sign: signed 16-bit allows up to 15 fractional bits,
  // unsigned 16-bit up to 16.
  unsigned magnitudeBits = sign == SIGNED ? numBits - 1 : numBits;
  if (fracBits > magnitudeBits)
    throw std::runtime_error("A fixed point fraction with " +
                             std::to_string(magnitudeBits) +
                             " magnitude bits cannot contain " +
                             std::to_string(fracBits) + " fractional part bits");
}

std::streamoff NumberConfig::save(std::ostream& stream) const
{
  std::streampos start = stream.tellp();
  BinIoUtils::writeInt32(stream, kind);
  BinIoUtils::writeInt32(stream, size);
  BinIoUtils::writeInt32(stream, sign);
  BinIoUtils::writeBool(stream, fixedPointFlag);
  BinIoUtils::writeSizeT(stream, fracBits);
  return stream.tellp() - start;
}

void NumberConfig::validateLoaded() const
{
  if (sign != SIGNED && sign != UNSIGNED)
    throw std::runtime_error("Unknown number sign: " + std::to_string(sign));
  switch (kind) {
  case KIND_BIT:
    if (size != SIZE_1_BIT)
      throw std::runtime_error("A single bit number must have a size of 1 bit");
    break;
  case KIND_INTEGER:
    // getNumBits throws first for a size outside the enum; integer() then refuses SIZE_1_BIT.
    getNumBits();
    integer(size, sign);
    break;
  case KIND_FRACTION:
    if (fixedPointFlag)
      fixedPoint(size, sign, fracBits);
    else if (sign != SIGNED)
      throw std::runtime_error("A floating point number is always signed");
    else
      floatingPoint(size);
    break;
  default:
    throw std::runtime_error("Unknown number kind: " + std::to_string(kind));
  }
  // These checks hold across kinds, so a bit or an integer with the fixed-point flag or with
  // fractional bits is refused.
  if (fixedPointFlag && kind != KIND_FRACTION)
    throw std::runtime_error("Only a fraction can be a fixed point number");
  if (!fixedPointFlag && fracBits != 0)
    throw std::runtime_error(
        "Only a fixed point fraction can have fractional part bits");
}

std::streamoff NumberConfig::load(std::istream& stream)
{
  std::streampos start = stream.tellg();
  NumberConfig loaded;
  loaded.kind = static_cast<NumberKind>(BinIoUtils::readInt32(stream));
  loaded.size = static_cast<NumberSize>(BinIoUtils::readInt32(stream));
  loaded.sign = static_cast<NumberSigned>(BinIoUtils::readInt32(stream));
  loaded.fixedPointFlag = BinIoUtils::readBool(stream);
  loaded.fracBits = BinIoUtils::readSizeTChecked(stream, maxSavedFracBits);
  // One stream check after all the reads covers a truncation at any field.
  if (!stream)
    throw std::runtime_error("NumberConfig::load: the stream ended early");
  loaded.validateLoaded();
  *this = loaded;
  return stream.tellg() - start;
}

std::unique_ptr<SaveableBasic> NumberConfig::newForLoad() const
{
  return std::make_unique<NumberConfig>();
}

// The dynamic_cast to a reference throws std::bad_cast if loaded is not a NumberConfig.
void NumberConfig::takeOverLoaded(SaveableBasic& loaded)
{
  *this = dynamic_cast<const NumberConfig&>(loaded);
}

} // namespace vantelis
