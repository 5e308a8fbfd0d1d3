/*
 * Key-switching keys indexed by the power of the secret key they relinearize. Power 2 is stored in
 * slot 0.
 */
#pragma once

#include "seal/kswitchkeys.h"

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace seal {

/// Relinearization keys: slot k switches from the secret key's power k + 2.
class RelinKeys : public KSwitchKeys
{
public:
  RelinKeys() : KSwitchKeys(slot_kind::relin)
  {}

  // For example, key_power 3 maps to slot 1, and powers 0 and 1 throw.
  SEAL_NODISCARD static std::size_t get_index(std::size_t key_power)
  {
    if (key_power < 2)
    {
      throw std::invalid_argument("key_power cannot be less than 2");
    }
    return key_power - 2;
  }

  SEAL_NODISCARD bool has_key(std::size_t key_power) const
  {
    std::size_t index = get_index(key_power);
    // Returns false for slots past the end or left empty, but still throws for key_power below 2.
    return data().size() > index && !data()[index].empty();
  }

  SEAL_NODISCARD const std::vector<PublicKey> &key(std::size_t key_power) const
  {
    return KSwitchKeys::data(get_index(key_power));
  }
};

} // namespace seal
