#pragma once

#include "seal/kswitchkeys.h"
#include "seal/util/galois.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace seal {

/// Galois keys: the key for element g sits in slot (g - 1) / 2 of an outer
/// vector of length N.
class GaloisKeys : public KSwitchKeys
{
public:
  GaloisKeys() : KSwitchKeys(slot_kind::galois)
  {}

  SEAL_NODISCARD static std::size_t get_index(std::uint32_t galois_elt)
  {
    return util::GaloisTool::GetIndexFromElt(galois_elt);
  }

  SEAL_NODISCARD bool has_key(std::uint32_t galois_elt) const
  {
    std::size_t index = get_index(galois_elt);
    return data().size() > index && !data()[index].empty();
  }

  SEAL_NODISCARD const std::vector<PublicKey> &key(std::uint32_t galois_elt) const
  {
    return KSwitchKeys::data(get_index(galois_elt));
  }
};

} // namespace seal
