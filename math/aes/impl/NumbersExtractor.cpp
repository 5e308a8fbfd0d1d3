/*
 * Turns groups of decrypted bit tiles, each holding 0 or 1 per slot, into number tiles by
 * arithmetic on the ciphertexts. extract splits the input into consecutive groups of the
 * configured width and decodes them in parallel, and extractSingleVal picks bit, integer,
 * fixed-point or float decoding. Fixed point sums bits weighted by powers of two and uses the sign
 * bit to choose between a plain branch and a two's-complement branch. Floats multiply a sign 1 -
 * 2s, a fraction 1 + sum and an exponent built from per-bit powers. Before the deeper stages,
 * bootstrap refreshes tiles that are near the bootstrapping minimum.
 */
#include "math/aes/impl/NumbersExtractor.h"

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/ParallelFor.h"
#include "math/CTileReducer.h"
#include "math/aes/NumberConfig.h"

#include <cmath>
#include <stdexcept>

namespace vantelis {

using TilePtr = NumbersExtractor::TilePtr;
using Bits = NumbersExtractor::Bits;

std::vector<TilePtr> NumbersExtractor::extract(const Bits& bits,
                                               const NumberConfig& config)
{
  std::size_t bitsPerVal = config.getNumBits();
  // bits.size() must be a multiple of the width. Each parallel task writes only its own values[j].
  always_assert(bits.size() % bitsPerVal == 0);
  std::size_t numValues = bits.size() / bitsPerVal;
  std::vector<TilePtr> values(numValues);
  parallelFor(0, static_cast<std::int64_t>(numValues), [&](std::int64_t j) {
    Bits group(bits.begin() + j * bitsPerVal,
               bits.begin() + (j + 1) * bitsPerVal);
    values[j] = extractSingleVal(group, config);
  });
  return values;
}

TilePtr NumbersExtractor::extractSingleVal(const Bits& bits,
                                           const NumberConfig& config)
{
  if (config.isBit())
    return extractBit(bits);
  if (config.isInteger())
    return extractInteger(bits, config.isSigned());
  if (config.isFixedPoint())
    return extractFixedPoint(bits, config.isSigned(),
                             config.getFixedPointFracBits());
  if (config.isFloatingPoint())
    return extractFloat(bits);
  throw std::runtime_error("Unknown or unsupported number configuration");
}

TilePtr NumbersExtractor::extractBit(const Bits& bits)
{
  always_assert(bits.size() == 1);
  // A one-bit group returns the same tile pointer, not a new tile.
  return bits[0];
}

TilePtr NumbersExtractor::extractInteger(const Bits& bits, bool isSigned)
{
  return extractFixedPoint(bits, isSigned, 0);
}

TilePtr NumbersExtractor::extractFixedPoint(const Bits& bits, bool isSigned,
                                            std::size_t fracBits)
{
  always_assert(bits.size() <= 32);
  if (!isSigned) {
    bootstrap(bits, 2);
    return extractWeightedBits(bits, false, fracBits, true);
  }
  bootstrap(bits, 4);
  // The top bit is the sign s. On 0/1 slots s*s = s and (1-s)(1-s) = 1-s, so pos keeps the value
  // of the lower bits only where s = 0, and neg keeps its value only where s = 1.
  const CTile& s = *bits.back();
  Bits magnitude(bits.begin(), bits.end() - 1);
  TilePtr pos = extractWeightedBits(magnitude, false, fracBits, true);
  TilePtr z = oneMinus(s);
  pos->multiply(*z);
  pos->multiply(*z);
  // neg is -(~m + 1 unit in the last place), the two's-complement value. For the 4-bit 1101 (-3),
  // the lower bits are 101, their complement 010 is 2, plus one gives 3, negated -3.
  TilePtr neg = extractWeightedBits(magnitude, true, fracBits, true);
  neg->negate();
  neg->multiply(s);
  neg->multiply(s);
  pos->add(*neg);
  return pos;
}

TilePtr NumbersExtractor::extractWeightedBits(const Bits& bits, bool complement,
                                              std::size_t fracBits,
                                              bool multiplyByBit)
{
  TilePtr result;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    TilePtr bit = complement ? oneMinus(*bits[i]) : bits[i];
    auto t = std::make_shared<CTile>(*bit);
    // The +1 is added to the lowest bit before scaling, so it is worth 2^-fracBits, one unit in
    // the last place.
    if (i == 0 && complement)
      t->addScalar(1);
    int exponent = static_cast<int>(i) - static_cast<int>(fracBits);
    // Bit i weighs 2^(i - fracBits). With fracBits = 2, bits 1,1,1 give 0.25 + 0.5 + 1 = 1.75.
    if (exponent != 0)
      t->multiplyScalar(std::ldexp(1.0, exponent));
    // Multiplying a term by its own bit leaves a 0/1 value unchanged. The first term skips this
    // step.
    if (i > 0 && multiplyByBit)
      t->multiply(*bit);
    if (i == 0)
      result = t;
    else
      result->add(*t);
  }
  // An empty group returns a null pointer.
  return result;
}

TilePtr NumbersExtractor::extractFloat(const Bits& bits)
{
  std::size_t numBits = bits.size();
  always_assert(numBits == 16 || numBits == 32);
  // IEEE half (10 fraction bits, 5 exponent bits) or single (23, 8) layout, least significant bit
  // first and sign last.
  std::size_t fracBits = numBits == 16 ? 10 : 23;
  std::size_t expBits = numBits == 16 ? 5 : 8;
  // getSign turns the sign bit s into 1 - 2s, that is +1 or -1.
  TilePtr result = getSign(*bits.back());
  bootstrap(*result, 2);
  Bits fraction(bits.begin(), bits.begin() + fracBits);
  bootstrap(fraction, 3);
  TilePtr frac = extractFloatFrac(fraction);
  Bits exponent(bits.begin() + fracBits, bits.begin() + fracBits + expBits);
  bootstrap(exponent, 5);
  CTile exp = numBits == 32 ? extractFloat32Exp(exponent)
                            : extractFloat16Exp(exponent);
  result->multiply(*frac);
  result->multiply(exp);
  return result;
}

TilePtr NumbersExtractor::extractFloatFrac(const Bits& bits)
{
  std::size_t numBits = bits.size();
  always_assert(numBits == 10 || numBits == 23);
  // Using numBits as fracBits makes bit i worth 2^(i - numBits), so the result is 1.f, from 1 up
  // to below 2.
  TilePtr result = extractWeightedBits(bits, false, numBits, false);
  result->addScalar(1);
  return result;
}

std::vector<TilePtr> NumbersExtractor::getPoweredBits(const Bits& bits)
{
  std::vector<TilePtr> powered(bits.size());
  for (std::size_t i = 0; i < bits.size(); ++i)
    powered[i] = bitPower(static_cast<int>(std::pow(2.0, std::pow(2.0, i))),
                          *bits[i]);
  return powered;
}

CTile NumbersExtractor::extractFloat16Exp(const Bits& bits)
{
  always_assert(bits.size() == 5);
  std::vector<TilePtr> p = getPoweredBits(bits);
  p[0]->multiply(*p[1]);
  p[2]->multiply(*p[3]);
  // The product of p[0] to p[4] times 2^-15 is 2^(e - 15), with the half-precision bias removed.
  p[4]->multiplyScalar(std::ldexp(1.0, -15));
  p[0]->multiply(*p[2]);
  p[0]->multiply(*p[4]);
  CTile zero(bits[0]->getHeContext());
  {
    LeveledCTileReducer reducer(zero, &CTile::multiply);
    for (const auto& bit : bits)
      reducer.push(*oneMinus(*bit));
    reducer.flush();
  }
  // oneMinus(zero) is 0 when every exponent bit is 0, given that the reducer leaves the product of
  // the 1 - b_i terms in zero. An all-zero exponent field therefore decodes as 0.
  p[0]->multiply(*oneMinus(zero));
  return *p[0];
}

CTile NumbersExtractor::extractFloat32Exp(const Bits& bits)
{
  always_assert(bits.size() == 8);
  std::vector<TilePtr> p =
      getPoweredBits(Bits(bits.begin(), bits.begin() + 5));
  TilePtr not5 = oneMinus(*bits[5]);
  TilePtr not6 = oneMinus(*bits[6]);
  TilePtr not7 = oneMinus(*bits[7]);
  // low is 2^(e mod 16), built from the four lowest exponent bits.
  CTile low = p[0]->getMultiply(*p[1]).getMultiply(p[2]->getMultiply(*p[3]));

  // Top bits 100: exponent fields 128 to 159.
  CTile high = p[4]->getMultiply(*not5).getMultiply(not6->getMultiply(*bits[7]));
  // Field 130 (bits 7..5 = 100, low five bits 2) gives low = 4 and high = 1, and result is 8 =
  // 2^(130 - 127).
  CTile result = low.getMultiply(high);
  result.multiplyScalar(2);

  // Top bits 011: exponent fields 96 to 127.
  CTile t = p[4]->getMultiply(*bits[5]).getMultiply(bits[6]->getMultiply(*not7));
  low.multiplyScalar(std::ldexp(1.0, -15));
  t.multiplyScalar(std::ldexp(1.0, -16));
  // For top bits 011 the factors give 2^(e mod 32 - 31) = 2^(e - 127). Fields with any other top
  // bits add nothing, so they decode as 0.
  result.add(low.getMultiply(t));
  return result;
}

TilePtr NumbersExtractor::bitPower(int base, const CTile& bit)
{
  auto result = std::make_shared<CTile>(bit);
  result->multiplyScalar(base - 1);
  result->addScalar(1);
  return result;
}

TilePtr NumbersExtractor::getSign(const CTile& bit) { return bitPower(-1, bit); }

TilePtr NumbersExtractor::oneMinus(const CTile& bit)
{
  auto result = std::make_shared<CTile>(bit);
  result->negate();
  result->addScalar(1);
  return result;
}

void NumbersExtractor::bootstrap(const Bits& bits, std::size_t minLevels)
{
  const CTile& first = *bits.at(0);
  long d = static_cast<long>(first.getChainIndex()) -
           first.getHeContext().getMinChainIndexForBootstrapping();
  // d < 0 means the tile is already below the minimum, and d >= minLevels means enough levels
  // remain; in both cases nothing is done. Only the first tile's level is checked. E.g. minimum 3,
  // chain index 4 and minLevels 2 give d = 1, so every tile is bootstrapped.
  if (d < 0 || d >= static_cast<long>(minLevels))
    return;
  parallelFor(0, static_cast<std::int64_t>(bits.size()),
              [&](std::int64_t i) { bits[i]->bootstrap(); });
}

void NumbersExtractor::bootstrap(CTile& tile, std::size_t minLevels)
{
  long d = static_cast<long>(tile.getChainIndex()) -
           tile.getHeContext().getMinChainIndexForBootstrapping();
  if (d >= 0 && d < static_cast<long>(minLevels))
    tile.bootstrap();
}

} // namespace vantelis
