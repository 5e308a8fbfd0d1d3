#ifndef VANTELIS_CIRCUIT_SAVEDLIMITS_H
#define VANTELIS_CIRCUIT_SAVEDLIMITS_H

namespace vantelis {
namespace circuit {

/// The longest name or label a saved circuit may hold: a loader refuses a
/// longer one instead of allocating what a corrupt length asks for.
constexpr long MAX_STRING_LENGTH = 10240;

} // namespace circuit
} // namespace vantelis

#endif
