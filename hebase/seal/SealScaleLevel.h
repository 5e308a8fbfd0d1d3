#ifndef VANTELIS_HEBASE_SEAL_SEALSCALELEVEL_H
#define VANTELIS_HEBASE_SEAL_SEALSCALELEVEL_H

#include <seal/seal.h>

#include "hebase/utils/ScaleCheck.h"

namespace vantelis {

class SealCkksContext;

/// A level of a SEAL modulus chain, as the scale bounds of ScaleCheck.h see
/// it.
ScaleLevel sealScaleLevel(const seal::SEALContext::ContextData& level);

/// The level of `parmsId` in the context's modulus chain; throws
/// std::runtime_error when the parms id is none of the context's levels.
ScaleLevel sealScaleLevel(const SealCkksContext& he,
                          const seal::parms_id_type& parmsId);

/// The one check of every scale a SEAL ciphertext or plaintext takes, set,
/// loaded or made by an operation, before it is taken: the bounds of
/// ScaleCheck.h at the level it will be held at. Without a level (an object
/// never encoded or encrypted) only a scale no level takes is refused.
void checkSealScale(const SealCkksContext& he, double scale,
                    const seal::parms_id_type& level);

} // namespace vantelis

#endif
