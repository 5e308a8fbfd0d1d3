#ifndef VANTELIS_HEBASE_UTILS_DECIMALTEXT_H
#define VANTELIS_HEBASE_UTILS_DECIMALTEXT_H

#include <sstream>
#include <string>

namespace vantelis {

// Numbers in the library's texts look the same under every locale: a point
// before the decimals and no grouping of digits, as in its files.

/// A number as the library's messages write it: "%f", all its digits and
/// six decimals ("1000000000000.000000"); "inf", "-inf" and "nan".
std::string sixDecimals(double value);

/// The number at the start of text as std::stod reads it (leading blanks,
/// a sign, decimal, hexadecimal, "inf" and "nan" forms; the rest of the text
/// ignored), with a point before the decimals. Throws std::invalid_argument
/// "stod" when no number starts the text, std::out_of_range "stod" when it
/// is out of range.
double parseDecimal(const std::string& text);

/// A string stream for the library's texts: it writes numbers in the
/// classic form whatever the global C++ locale.
class TextStream : public std::ostringstream
{
public:
  TextStream();
};

} // namespace vantelis

#endif
