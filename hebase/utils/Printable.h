#ifndef VANTELIS_HEBASE_UTILS_PRINTABLE_H
#define VANTELIS_HEBASE_UTILS_PRINTABLE_H

#include <iostream>
#include <string>

namespace vantelis {

/// How much debugPrint shows. A saved configuration may hold any value, so
/// the underlying type is fixed.
enum Verbosity : int
{
  VERBOSITY_NONE = 0,
  VERBOSITY_LOW = 1,
  VERBOSITY_REGULAR = 2,
  VERBOSITY_DETAILED = 3,
  VERBOSITY_EXTRA_DETAILED = 4
};

/// Root of every object that can describe itself in text.
///
/// Implementations print nothing at VERBOSITY_NONE, print a non-empty title
/// first, and print nested objects one verbosity level lower.
class Printable
{
public:
  virtual ~Printable();

  virtual void debugPrint(const std::string& title = "",
                          Verbosity verbosity = VERBOSITY_REGULAR,
                          std::ostream& out = std::cout) const = 0;

  /// Everything debugPrint writes with an empty title, unchanged.
  std::string toString(Verbosity verbosity = VERBOSITY_REGULAR) const;
};

/// Prints at VERBOSITY_REGULAR with an empty title.
std::ostream& operator<<(std::ostream& out, const Printable& printable);

} // namespace vantelis

#endif
