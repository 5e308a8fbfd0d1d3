#ifndef VANTELIS_MATH_AES_AESKEY_H
#define VANTELIS_MATH_AES_AESKEY_H

#include "hebase/utils/Saveable.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vantelis {

class AesBitwiseKey;
class CTile;
class HeContext;

/// A client's AES key encrypted under HE: its round keys bit-sliced, one
/// ciphertext per bit, or compressed into the slots of a single ciphertext
/// for saving and sending. A loaded key is always bit-sliced.
class AesKey : public Saveable
{
public:
  AesKey(const HeContext& he, Verbosity verbosity = VERBOSITY_NONE);
  ~AesKey() override;

  AesKey(const AesKey&) = delete;
  AesKey& operator=(const AesKey&) = delete;

  void heEncrypt(const std::vector<std::uint8_t>& masterKey, bool compressed);
  void uncompress();

  int getNumRoundKeys() const;
  int getNumUsedTiles() const;
  int getChainIndexAtAddRoundKey() const;
  int getChainIndex() const;
  void setChainIndex(int chainIndex);
  void validateLegal() const;
  void validatePrepared() const;
  bool isCompressed() const { return compressed; }
  /// The compressed form, null once the key is bit-sliced.
  std::shared_ptr<const CTile> getCompressedBits() const
  {
    return compressedBits;
  }

  const HeContext& getHeContext() const { return he; }
  int getContextId() const override;
  std::string getClassNameImpl() const override;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  void saveImpl(std::ostream& out) const override;
  void loadImpl(std::istream& in) override;

  /// 8 bits per byte, each byte from weight 2^0 up.
  static std::vector<bool> extractBits(const std::vector<std::uint8_t>& bytes);
  void encryptCompressed(
      const std::vector<std::vector<std::uint8_t>>& roundKeys);
  void encryptBits(const std::vector<bool>& bits);

  /// Read directly by the converter.
  std::vector<std::shared_ptr<AesBitwiseKey>> roundKeys;

protected:
  std::unique_ptr<SaveableBasic> newForLoad() const override;
  void takeOverLoaded(SaveableBasic& loaded) override;

private:
  void readBody(std::istream& in);

  const HeContext& he;
  std::shared_ptr<CTile> compressedBits;
  bool initialized = false;
  bool compressed = true;
  std::int32_t keySize = -1;
  Verbosity verbosity;
};

} // namespace vantelis

#endif
