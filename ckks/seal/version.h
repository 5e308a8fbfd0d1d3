#pragma once

#include <cstdint>

#define SEAL_VERSION_MAJOR 3
#define SEAL_VERSION_MINOR 6
#define SEAL_VERSION_PATCH 6

namespace seal {

struct SEALVersion
{
  std::uint8_t major;
  std::uint8_t minor;
  std::uint8_t patch;
};

/// The version of the SEAL interface this engine offers.
SEALVersion sealVersion() noexcept;

} // namespace seal
