#ifndef VANTELIS_MATH_AES_IMPL_NUMBERSEXTRACTOR_H
#define VANTELIS_MATH_AES_IMPL_NUMBERSEXTRACTOR_H

#include <cstddef>
#include <memory>
#include <vector>

namespace vantelis {

class CTile;
class NumberConfig;

/// Rebuilds numbers from decrypted bit tiles with tile arithmetic only:
/// weighted sums, a sign chosen by products with the sign bit, exponents as
/// products of per-bit powers of two. Groups of getNumBits() tiles, least
/// significant bit first, become one number tile each.
class NumbersExtractor
{
public:
  using TilePtr = std::shared_ptr<CTile>;
  using Bits = std::vector<TilePtr>;

  NumbersExtractor() = delete;

  static std::vector<TilePtr> extract(const Bits& bits,
                                      const NumberConfig& config);
  static TilePtr extractSingleVal(const Bits& bits, const NumberConfig& config);
  static TilePtr extractBit(const Bits& bits);
  static TilePtr extractInteger(const Bits& bits, bool isSigned);
  static TilePtr extractFixedPoint(const Bits& bits, bool isSigned,
                                   std::size_t fracBits);
  static TilePtr extractWeightedBits(const Bits& bits, bool complement,
                                     std::size_t fracBits, bool multiplyByBit);
  static TilePtr extractFloat(const Bits& bits);
  static TilePtr extractFloatFrac(const Bits& bits);
  static CTile extractFloat16Exp(const Bits& bits);
  static CTile extractFloat32Exp(const Bits& bits);
  static std::vector<TilePtr> getPoweredBits(const Bits& bits);
  /// base^bit for a 0/1 bit: 1 + (base - 1) * bit.
  static TilePtr bitPower(int base, const CTile& bit);
  static TilePtr getSign(const CTile& bit);
  static TilePtr oneMinus(const CTile& bit);
  /// Refreshes the tiles when the first has fewer than minLevels levels left
  /// above the bootstrapping minimum (and is not already below it).
  static void bootstrap(const Bits& bits, std::size_t minLevels);
  static void bootstrap(CTile& tile, std::size_t minLevels);
};

} // namespace vantelis

#endif
