#pragma once

#include <cstddef>

namespace seal {
namespace util {

// Largest total coefficient-modulus bit counts that keep the ternary-secret
// parameter sets at the stated classical security level
// (HomomorphicEncryption.org security standard).

constexpr int SEAL_HE_STD_PARMS_128_TC(std::size_t poly_modulus_degree) noexcept
{
  switch (poly_modulus_degree)
  {
  case 1024: return 27;
  case 2048: return 54;
  case 4096: return 109;
  case 8192: return 218;
  case 16384: return 438;
  case 32768: return 881;
  }
  return 0;
}

constexpr int SEAL_HE_STD_PARMS_192_TC(std::size_t poly_modulus_degree) noexcept
{
  switch (poly_modulus_degree)
  {
  case 1024: return 19;
  case 2048: return 37;
  case 4096: return 75;
  case 8192: return 152;
  case 16384: return 305;
  case 32768: return 611;
  }
  return 0;
}

constexpr int SEAL_HE_STD_PARMS_256_TC(std::size_t poly_modulus_degree) noexcept
{
  switch (poly_modulus_degree)
  {
  case 1024: return 14;
  case 2048: return 29;
  case 4096: return 58;
  case 8192: return 118;
  case 16384: return 237;
  case 32768: return 476;
  }
  return 0;
}

// Standard deviation of the error distribution.
constexpr double seal_he_std_parms_error_std_dev = 3.2;

} // namespace util
} // namespace seal
