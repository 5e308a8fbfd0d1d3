#ifndef VANTELIS_MATH_AES_AESTTPACKER_H
#define VANTELIS_MATH_AES_AESTTPACKER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vantelis {

class AesKey;
class CTile;
class CTileTensor;
class DataPacking;
class DoubleTensor;
class EncryptedData;
class NumberConfig;
struct TensorPacking;

/// Where one number sits in a sequence of AES blocks.
struct NumberLocation
{
  std::size_t indexInBlock = 0;
  std::size_t blockIndex = 0;
};

/// Both ends of the layout of numbers in AES blocks: the client writes
/// numbers into blocks, the server gathers the decrypted number tiles into
/// tile tensors of a requested packing.
class AesTtPacker
{
public:
  using Locations = std::vector<std::optional<NumberLocation>>;
  using LocationLists = std::vector<Locations>;
  using Block = std::vector<std::uint8_t>;
  using DecryptedBatches = std::vector<std::vector<std::shared_ptr<CTile>>>;

  AesTtPacker() = delete;

  static LocationLists
  getDefaultLocationsForEncryption(const std::vector<std::int64_t>& sizes,
                                   const NumberConfig& numberConfig);
  /// Only the elements the packing uses, each once, in order of first use.
  static LocationLists
  getLocationsForEncryption(const DataPacking& dataPacking,
                            const NumberConfig& numberConfig);
  static std::size_t getNumRequiredBlocks(const LocationLists& locations);
  static std::size_t getNumRequiredBatches(const LocationLists& locations,
                                           std::size_t batchSize);

  /// The bytes of one number, least significant first. Refuses values the
  /// format cannot carry or the server could not rebuild.
  static std::vector<std::uint8_t> getBytes(double value,
                                            const NumberConfig& numberConfig);
  template <typename T>
  static std::vector<std::uint8_t> getBytesHelper(T value);

  static std::vector<Block>
  getBlocksForEncryption(const std::vector<std::shared_ptr<const DoubleTensor>>& tensors,
                         const LocationLists& locations,
                         const NumberConfig& numberConfig);

  static void pack(CTileTensor& result, const TensorPacking& tensorPacking,
                   const DecryptedBatches& batchesOfBlocks,
                   const Locations& locations);
  static void pack(EncryptedData& result, const DataPacking& dataPacking,
                   const DecryptedBatches& batchesOfBlocks,
                   const LocationLists& locations);
};

std::vector<AesTtPacker::Block> prepareDefaultPlainBlocksForAesEncryption(
    const std::vector<std::shared_ptr<const DoubleTensor>>& tensors,
    const NumberConfig& numberConfig);

void decryptDefaultAesEncryptedBlocksUnderFhe(
    EncryptedData& result, const std::vector<AesTtPacker::Block>& blocks,
    const AesKey& aesKey, const std::vector<std::uint8_t>& iv,
    const NumberConfig& numberConfig, const DataPacking& dataPacking);

} // namespace vantelis

#endif
