#ifndef VANTELIS_MATH_IMPL_LAYOUTASSERT_H
#define VANTELIS_MATH_IMPL_LAYOUTASSERT_H

#include "hebase/utils/Assert.h"

/// always_assert with the expression written out by hand, for checks whose
/// code needs casts that the message should not show.
#define always_assert_as(expr, text)                                           \
  ((expr) ? static_cast<void>(0)                                               \
          : ::vantelis::always_assert_fail((text), __FILE__, __LINE__,         \
                                           __func__))

/// As always_assert_as, with an explanation appended.
#define always_assert_as_msg(expr, text, msg)                                  \
  ((expr) ? static_cast<void>(0)                                               \
          : ::vantelis::always_assert_fail((text), __FILE__, __LINE__,         \
                                           __func__, (msg)))

#endif
