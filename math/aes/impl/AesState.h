#ifndef VANTELIS_MATH_AES_IMPL_AESSTATE_H
#define VANTELIS_MATH_AES_IMPL_AESSTATE_H

#include "math/aes/impl/AesElement.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vantelis {

class AesBitwiseKey;

/// The working state of AES under HE: 128 bit tiles, one AES block per slot,
/// and the round steps of the cipher (forward) or the inverse cipher, built
/// from additions and products only. Never saved.
class AesState : public AesElement
{
public:
  using TilePtr = std::shared_ptr<CTile>;
  /// Tiles indexed [column][bit].
  using ColumnBits = std::vector<std::vector<TilePtr>>;

  AesState(const HeContext& he, bool forward,
           Verbosity verbosity = VERBOSITY_NONE, std::ostream& out = std::cout);
  AesState(const AesState& other);
  ~AesState() override;

  void heEncrypt(const std::vector<std::vector<std::uint8_t>>& blocks,
                 int chainIndex);

  void addRoundKey(const AesBitwiseKey& key);
  void subBytes();
  void shiftRows();
  void mixColumns();
  /// Every byte times x in GF(2^8).
  void multByX();
  /// this(r, c, b) ^= other(r + offsets[0], c, b) ^ other(r + offsets[1], c, b),
  /// rows mod 4.
  void xorAllBitsByOffsets(const AesState& other,
                           const std::vector<int>& offsets);
  /// Rotates one row or column of the byte grid by one place; moves
  /// pointers only.
  void shift(bool byRow, bool towardsLower, int index);

  void validate(bool validateSameChainIndex = true) const override;
  int getNumUsedTiles() const override;

  std::streamoff save(std::ostream& stream) const override;
  std::streamoff load(std::istream& stream) override;

  bool isForward() const { return forward; }

  // The S-box as a polynomial of the eight bits of a byte.
  std::vector<std::vector<TilePtr>> calcFourBitIndicators(bool lowNibble) const;
  std::vector<TilePtr> getLiterals(std::size_t byteIndex, bool lowNibble) const;
  static int getLiteralCoeffInIndicator(std::size_t literal, std::size_t value,
                                        std::size_t numBits);
  static std::uint8_t getBits0to3(std::uint8_t value);
  static std::uint8_t getBits4to7(std::uint8_t value);
  static TilePtr getMultiply(const TilePtr& a, const TilePtr& b);

private:
  void xorRowsIntoThis(const std::vector<ColumnBits>& terms,
                       bool rowsAlternate);

  std::int32_t numByteValues = 256;
  bool forward;
  std::shared_ptr<CTile> zeroTile;
  std::shared_ptr<CTile> oneTile;
};

} // namespace vantelis

#endif
