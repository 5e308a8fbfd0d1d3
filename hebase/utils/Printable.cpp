/*
 * Gives every Printable a string form and a stream operator, both routed through the object's own
 * debugPrint with an empty title.
 */
#include "hebase/utils/Printable.h"

#include "hebase/utils/DecimalText.h"

#include <sstream>

namespace vantelis {

Printable::~Printable() = default;

std::string Printable::toString(Verbosity verbosity) const
{
  TextStream out;
  debugPrint("", verbosity, out);
  return out.str();
}

std::ostream& operator<<(std::ostream& out, const Printable& printable)
{
  printable.debugPrint("", VERBOSITY_REGULAR, out);
  return out;
}

} // namespace vantelis
