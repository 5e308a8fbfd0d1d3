#ifndef VANTELIS_HEBASE_MULTIPARTYTYPES_H
#define VANTELIS_HEBASE_MULTIPARTYTYPES_H

#include <cstdint>

namespace vantelis {

/// The part a participant plays in a multi-party protocol. Key owner and
/// initiator come from the multi-party configuration and last; the others
/// are taken on for one run of a protocol. Saved as an int32, so the
/// underlying type is fixed.
enum MultiPartyRole : std::int32_t
{
  MP_KEY_OWNER = 0,
  MP_INITIATOR = 1,
  MP_AGGREGATOR = 2,
  MP_CIPHERTEXT_HOLDER = 3,
  MP_PLAINTEXT_AGGREGATOR = 4
};

/// The kind of multi-party protocol a message belongs to.
enum ProtocolType : std::int32_t
{
  PROTOCOL_INIT = 0,
  PROTOCOL_DECRYPT = 1
};

/// Whether an int32 read from elsewhere (a saved message) is one of the
/// roles, or one of the protocol types: the ranges kept beside the
/// enumerations they must follow.
inline bool isMultiPartyRole(std::int32_t value)
{
  return value >= MP_KEY_OWNER && value <= MP_PLAINTEXT_AGGREGATOR;
}

inline bool isProtocolType(std::int32_t value)
{
  return value >= PROTOCOL_INIT && value <= PROTOCOL_DECRYPT;
}

} // namespace vantelis

#endif
