#include "hebase/utils/DecimalText.h"

#include <cstdio>

namespace vantelis {

std::string sixDecimals(double value)
{
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

} // namespace vantelis
