#ifndef VANTELIS_MATH_AES_AESCONVERTER_H
#define VANTELIS_MATH_AES_AESCONVERTER_H

#include "hebase/utils/Printable.h"

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace vantelis {

class AesHTable;
class AesKey;
class AesState;
class CTile;
class HeContext;
class NumberConfig;

/// The server side of transciphering: runs AES bit-sliced under HE with an
/// HE-encrypted key and turns the decrypted bits into ciphertexts of the
/// numbers they encode. For bootstrapping gaps of 5 to 13 it places the
/// bootstraps and noise reductions between the round steps itself.
class AesConverter
{
public:
  using TilePtr = std::shared_ptr<CTile>;
  using Blocks = std::vector<std::vector<std::uint8_t>>;

  AesConverter(const HeContext& he, const AesKey& aesKey,
               Verbosity verbosity = VERBOSITY_NONE,
               std::ostream& out = std::cout);

  void setHTable(std::shared_ptr<const AesHTable> table);
  bool isHTableSet() const { return hTable != nullptr; }
  int getNumUsedTiles() const;
  bool shouldParallelize() const;
  int getBootstrapGap() const;
  bool shouldManuallyHandleCi() const;
  bool isAboveMinBsCi(int ci, int distance) const;
  int getCiToEncrypt() const;

  void handleCiAfterSubBytes(AesState& state) const;
  void handleCiAfterMixColumns(AesState& state) const;
  void handleCiAfterAddRoundKey(AesState& state) const;
  void handleCiAtEnd(AesState& state) const;
  void handleCiCtrMode(CTile& tile) const;

  /// The chain index at which round keys are kept, chosen from the gap
  /// between the chain index after bootstrapping and the minimum, so that
  /// every addRoundKey of the forward cipher meets the state at its level.
  static int getChainIndexAtAddRoundKey(int gap, int minBsCi);

  void printStepTitle(const std::string& text) const;

  /// The forward cipher of one batch: 128 bit tiles, tile k holding bit
  /// k % 8 of byte k / 8 of every block.
  std::vector<TilePtr> encryptAesBatchEcb(const Blocks& blocks) const;
  std::vector<TilePtr> doDecryptAesBatchCtr(const Blocks& cipherBlocks,
                                            const Blocks& counterBlocks) const;
  /// Number tiles indexed [batch][position in block].
  std::vector<std::vector<TilePtr>>
  decryptAesCtr(const std::vector<std::uint8_t>& iv, const Blocks& blocks,
                const NumberConfig& numberConfig) const;
  std::vector<TilePtr> decryptAesBatchEcb(const Blocks& blocks,
                                          const NumberConfig& numberConfig) const;
  std::vector<std::vector<TilePtr>>
  decryptAesEcb(const Blocks& blocks, const NumberConfig& numberConfig) const;

  /// Decrypts AES-GCM blocks (no additional data; iv is the pre-counter
  /// block J0) and checks the tag under HE: every number is multiplied by
  /// the encrypted verdict, about 1 for a matching tag and 0 otherwise, which
  /// is also left in authResult.
  std::vector<std::vector<TilePtr>>
  decryptAesGcm(CTile& authResult, const std::vector<std::uint8_t>& iv,
                const Blocks& blocks, const std::vector<std::uint8_t>& tag,
                const NumberConfig& numberConfig) const;
  void authenticateAesBlocks(CTile& authResult, const Blocks& blocks,
                             const std::vector<std::uint8_t>& tag,
                             std::vector<TilePtr> encryptedIv, int ivSlot,
                             int targetChainIndex) const;

private:
  int minBsCi() const;
  /// Whether the state, after the handler's first optional bootstrap, sits
  /// at the chain index after bootstrapping.
  bool atTop(const AesState& state) const;

  const HeContext& he;
  const AesKey& aesKey;
  std::shared_ptr<const AesHTable> hTable;
  std::int32_t numRounds = -1;
  Verbosity verbosity;
  std::ostream& out;
};

} // namespace vantelis

#endif
