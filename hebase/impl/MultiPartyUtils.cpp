/*
 * Defines the out-of-line virtual destructor of the multi-party factory interface.
 */
#include "hebase/impl/MultiPartyUtils.h"

namespace vantelis {

// Defaulted here and not in the header so the class has one out-of-line virtual member.
MultiPartyUtils::~MultiPartyUtils() = default;

} // namespace vantelis
