/*
 * Ties each simulated plaintext to the tracking context it was made over.
 */
#include "hebase/mockup/TrackingPlaintext.h"

namespace vantelis {

TrackingPlaintext::TrackingPlaintext(const TrackingContext& he)
    : TrackedObject(he)
{
}

TrackingPlaintext::~TrackingPlaintext() = default;

} // namespace vantelis
