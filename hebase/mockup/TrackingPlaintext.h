#ifndef VANTELIS_HEBASE_MOCKUP_TRACKINGPLAINTEXT_H
#define VANTELIS_HEBASE_MOCKUP_TRACKINGPLAINTEXT_H

#include "hebase/mockup/TrackedObject.h"

namespace vantelis {

/// Common base of the simulated plaintexts: a tracked chain index and
/// device. Subclasses hold the values, if any.
class TrackingPlaintext : public TrackedObject<AbstractPlaintext>
{
protected:
  explicit TrackingPlaintext(const TrackingContext& he);
  TrackingPlaintext(const TrackingPlaintext& src) = default;

public:
  ~TrackingPlaintext() override;
};

} // namespace vantelis

#endif
