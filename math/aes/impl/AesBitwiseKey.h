#ifndef VANTELIS_MATH_AES_IMPL_AESBITWISEKEY_H
#define VANTELIS_MATH_AES_IMPL_AESBITWISEKEY_H

#include "math/aes/impl/AesElement.h"

namespace vantelis {

/// One AES round key, bit-sliced: tile [b][k] holds bit k (weight 2^k) of
/// byte b in every slot, so it XORs into many blocks at once.
class AesBitwiseKey : public AesElement
{
public:
  AesBitwiseKey(const HeContext& he, Verbosity verbosity = VERBOSITY_NONE);
  ~AesBitwiseKey() override;

  AesBitwiseKey(const AesBitwiseKey&) = default;

  void heEncrypt(const std::vector<std::uint8_t>& roundKey, int chainIndex);
  /// Spreads keySize bits, taken from slots startIndex onwards of a
  /// compressed tile, each over all slots of a tile of its own.
  void initFromCompressed(const CTile& keyBits, std::size_t keySize,
                          std::size_t startIndex, int chainIndex);
  void validateRoundKey(int chainIndex) const;
  static void validateMasterKeySize(std::size_t keySize);
  void validateMasterKey() const;
};

} // namespace vantelis

#endif
