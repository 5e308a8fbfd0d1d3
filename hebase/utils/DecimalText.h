#ifndef VANTELIS_HEBASE_UTILS_DECIMALTEXT_H
#define VANTELIS_HEBASE_UTILS_DECIMALTEXT_H

#include <string>

namespace vantelis {

/// A number as the library's messages write it: "%f", all its digits and
/// six decimals ("1000000000000.000000"); "inf", "-inf" and "nan".
std::string sixDecimals(double value);

} // namespace vantelis

#endif
