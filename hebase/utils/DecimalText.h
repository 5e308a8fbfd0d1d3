#ifndef VANTELIS_HEBASE_UTILS_DECIMALTEXT_H
#define VANTELIS_HEBASE_UTILS_DECIMALTEXT_H

#include <string>

namespace vantelis {

/// A number as the library's messages write it: "%f", six decimals, cut to
/// 63 characters.
std::string sixDecimals(double value);

} // namespace vantelis

#endif
