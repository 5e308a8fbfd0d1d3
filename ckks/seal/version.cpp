/*
 * Returns the SEAL_VERSION macros packed into a SEALVersion.
 */
#include "seal/version.h"

namespace seal {

SEALVersion sealVersion() noexcept
{
  return SEALVersion{SEAL_VERSION_MAJOR, SEAL_VERSION_MINOR, SEAL_VERSION_PATCH};
}

} // namespace seal
