#ifndef VANTELIS_MATH_IMPL_TILINGCHOICES_H
#define VANTELIS_MATH_IMPL_TILINGCHOICES_H

#include <vector>

#include "math/TTDim.h"

namespace vantelis {

/// For operations that work on a dim whatever its tiling.
inline const std::vector<TTDimTilingMethod> anyTiling = {BASIC_TILING,
                                                         INTERLEAVED_TILING};

} // namespace vantelis

#endif
