#ifndef VANTELIS_MATH_AES_IMPL_AESELEMENT_H
#define VANTELIS_MATH_AES_IMPL_AESELEMENT_H

#include "hebase/Device.h"
#include "hebase/utils/SaveableBasic.h"

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

namespace vantelis {

class CTile;
class HeContext;

/// AES data under HE in bit-sliced form: tiles[b][k] holds, as 0 or 1 in
/// slot j, bit k of byte b of block j, so bitwise logic on all blocks at once
/// becomes arithmetic on encrypted values. The grid holds shared pointers, so
/// rearranging bits moves pointers, not ciphertexts.
class AesElement : public SaveableBasic
{
public:
  using BitTiles = std::vector<std::shared_ptr<CTile>>;

  AesElement(const HeContext& he, Verbosity verbosity = VERBOSITY_NONE,
             std::ostream& out = std::cout);
  AesElement(const AesElement& other);
  AesElement(AesElement&& other) noexcept;
  AesElement& operator=(const AesElement& other);
  AesElement& operator=(AesElement&& other) noexcept;
  ~AesElement() override;

  void deepCopyFromOther(const AesElement& other);

  void heEncrypt(const std::vector<std::vector<std::uint8_t>>& blocks,
                 int chainIndex, bool lsbFirst = true);
  void validateData(const std::vector<std::vector<std::uint8_t>>& blocks) const;
  virtual void validate(bool validateSameChainIndex = true) const;
  virtual int getNumUsedTiles() const;

  /// The bit tiles of byte position row + 4 * col (column-major AES state).
  BitTiles& getByte(int row, int col);
  const BitTiles& getByte(int row, int col) const;
  std::shared_ptr<CTile>& getBitByByte(int byte, int bit);
  const std::shared_ptr<CTile>& getBitByByte(int byte, int bit) const;
  std::shared_ptr<CTile>& getBitByRowCol(int row, int col, int bit);
  const std::shared_ptr<CTile>& getBitByRowCol(int row, int col,
                                               int bit) const;
  /// The bit tiles byte by byte, bit by bit: with lsbFirst false, the bit
  /// numbering of a GCM block.
  std::vector<std::shared_ptr<CTile>> getFlattenedCTiles() const;
  std::shared_ptr<CTile> getBitFlattened(int i) const;

  bool isPacked() const { return packed; }
  std::uint32_t getNumBlocks() const { return numBlocks; }
  bool isLsbFirst() const { return lsbFirst; }
  int getNumBytes() const { return static_cast<int>(tiles.size()); }
  const HeContext& getHeContext() const { return he; }

  int getChainIndex() const;
  void setChainIndex(int chainIndex);
  void alignChainIndexes();
  Device getCurrentDevice() const;
  bool shouldParallelize() const;

  void bootstrap();
  /// Bootstraps the tiles in place, neighbours in pairs through the
  /// real-data optimisation when the context offers it.
  static void bootstrapTiles(const HeContext& he,
                             const std::vector<std::shared_ptr<CTile>>& bits,
                             bool parallel);
  /// x -> 3x^2 - 2x^3 on every bit: keeps 0 and 1, pulls nearby values
  /// towards them, costs two levels.
  void reduceNoise();

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;
  void debugPrintInternal(const std::string& title) const;
  void debugPrintAesBlock(unsigned blockIndex, std::ostream& out,
                          bool matrix = false, bool binary = false) const;
  void debugPrintAesBlocks(std::ostream& out, bool matrix = false,
                           bool binary = false) const;

  std::streamoff save(std::ostream& stream) const override;
  std::streamoff load(std::istream& stream) override;

protected:
  const HeContext& he;
  bool packed = false;
  std::uint32_t numBlocks = 0;
  bool lsbFirst = true;
  std::vector<BitTiles> tiles;
  Verbosity verbosity;
  std::ostream& out;

private:
  std::vector<std::vector<std::uint8_t>>
  decryptBlocks(unsigned firstSlot, unsigned numSlots) const;

  mutable std::optional<std::chrono::system_clock::time_point> lastPrintTime;
};

} // namespace vantelis

#endif
