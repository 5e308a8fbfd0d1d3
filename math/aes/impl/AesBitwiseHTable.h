#ifndef VANTELIS_MATH_AES_IMPL_AESBITWISEHTABLE_H
#define VANTELIS_MATH_AES_IMPL_AESBITWISEHTABLE_H

#include "math/aes/impl/AesElement.h"

namespace vantelis {

/// A batch of GF(2^128) elements under HE, one per slot, bit-sliced most
/// significant bit first (so flattened tile i is GCM bit i), with the field
/// operations that GHASH and the tag check string together.
class AesBitwiseHTable : public AesElement
{
public:
  AesBitwiseHTable(const HeContext& he, Verbosity verbosity = VERBOSITY_NONE);
  AesBitwiseHTable(const AesBitwiseHTable&) = default;
  AesBitwiseHTable(AesBitwiseHTable&&) = default;
  AesBitwiseHTable& operator=(AesBitwiseHTable&&) = default;
  ~AesBitwiseHTable() override;

  void xorInplace(const AesBitwiseHTable& other);
  /// XORs in the bits of a least-significant-first element (an AES state).
  void xorInplace(const std::vector<std::shared_ptr<CTile>>& bits);
  /// Every bit becomes 1 where it equals the plain block's bit, else 0.
  void xnorInplace(const std::vector<std::uint8_t>& block);
  /// Every slot becomes the XOR of all slots.
  void rotateAndXorInplace();
  /// Slot n becomes its product in GF(2^128) with the plain block blocks[n].
  void gfMultInplace(const std::vector<std::vector<std::uint8_t>>& blocks);

private:
  /// Before a step that costs two levels: refresh when two are all that is
  /// left above the bootstrapping minimum.
  void refreshIfTwoLevelsLeft();
};

} // namespace vantelis

#endif
