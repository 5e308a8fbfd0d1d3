#ifndef VANTELIS_TESTS_AES_AESTESTUTILS_H
#define VANTELIS_TESTS_AES_AESTESTUTILS_H

#include "hebase/HeConfigRequirement.h"
#include "math/bootstrap/BootstrapConfig.h"

#include <cstdint>
#include <sstream>
#include <string>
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

/// The bytes a hexadecimal text spells, two digits a byte.
inline std::vector<std::uint8_t> hex(const std::string& text)
{
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

/// Lower-case hexadecimal text of the bytes.
inline std::string toHex(const std::vector<std::uint8_t>& bytes)
{
  std::ostringstream out;
  for (auto b : bytes)
    out << std::hex << (b >> 4) << (b & 15);
  return out.str();
}

/// The bytes 0, 1, ..., length - 1.
inline std::vector<std::uint8_t> sequence(int length)
{
  std::vector<std::uint8_t> bytes(length);
  for (int i = 0; i < length; ++i)
    bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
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
