#ifndef VANTELIS_MATH_IMPL_MINMAXSHAPES_H
#define VANTELIS_MATH_IMPL_MINMAXSHAPES_H

namespace vantelis {

class CTileTensor;
class TTShape;

/// Flags as unknown the unused slots of every dim that has unused slots in
/// reference: a maximum spreads values into them.
void markUnusedSlotsUnknown(CTileTensor& ctt, const TTShape& reference);

} // namespace vantelis

#endif
