#include "hebase/utils/DecimalText.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <locale>
#include <stdexcept>

namespace vantelis {

std::string sixDecimals(double value)
{
  // The sign of a NaN means nothing to the reader of a message.
  if (std::isnan(value))
    return "nan";
  // The largest doubles have over 300 digits before the point.
  char text[400];
  const std::to_chars_result written = std::to_chars(
      text, text + sizeof(text), value, std::chars_format::fixed, 6);
  return std::string(text, written.ptr);
}

double parseDecimal(const std::string& text)
{
  // strtod reads the decimal separator of the C locale a program (or Python's
  // locale.setlocale) has chosen; the "C" locale object keeps the point.
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", locale_t(0));
  const char* begin = text.c_str();
  char* end = nullptr;
  const int savedErrno = errno;
  errno = 0;
  const double value = strtod_l(begin, &end, classic);
  const bool outOfRange = errno == ERANGE;
  errno = savedErrno;
  if (end == begin)
    throw std::invalid_argument("stod");
  if (outOfRange)
    throw std::out_of_range("stod");
  return value;
}

TextStream::TextStream() { imbue(std::locale::classic()); }

} // namespace vantelis
