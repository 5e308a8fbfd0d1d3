#include "hebase/utils/DecimalText.h"

#include <cmath>
#include <cstdio>

namespace vantelis {

std::string sixDecimals(double value)
{
  // printf writes "-nan" for a NaN whose sign bit is set; the sign of a NaN
  // means nothing to the reader of a message.
  if (std::isnan(value))
    return "nan";
  // The largest doubles have over 300 digits before the point: the text is
  // measured first, so that no digit is ever cut.
  const int length = std::snprintf(nullptr, 0, "%f", value);
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, "%f", value);
  return text;
}

} // namespace vantelis
