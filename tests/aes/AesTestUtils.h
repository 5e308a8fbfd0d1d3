#ifndef VANTELIS_TESTS_AES_AESTESTUTILS_H
#define VANTELIS_TESTS_AES_AESTESTUTILS_H

#include "hebase/HeConfigRequirement.h"
#include "math/bootstrap/BootstrapConfig.h"

#include <cstdint>
#include <vector>

namespace vantelis {
namespace aestest {

/// A mockup requirement with simulated bootstrapping: chain indices from
/// `minimum` up to `target` after each bootstrap.
inline HeConfigRequirement bootstrappable(int slots, int depth, int minimum,
                                          int target,
                                          int integerPrecision = 10)
{
  HeConfigRequirement req =
      HeConfigRequirement::insecure(slots, depth, 40, integerPrecision);
  req.bootstrappable = true;
  req.bootstrapConfig = BootstrapConfig();
  req.bootstrapConfig->min_chain_index_for_bootstrapping = minimum;
  req.bootstrapConfig->target_chain_index = target;
  return req;
}

/// n distinct 16-byte blocks.
inline std::vector<std::vector<std::uint8_t>> distinctBlocks(int n)
{
  std::vector<std::vector<std::uint8_t>> blocks(n,
                                                std::vector<std::uint8_t>(16));
  for (int j = 0; j < n; ++j)
    for (int b = 0; b < 16; ++b)
      blocks[j][b] = static_cast<std::uint8_t>(37 * j + 11 * b + j * b);
  return blocks;
}

} // namespace aestest
} // namespace vantelis

#endif
