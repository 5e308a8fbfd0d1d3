#ifndef VANTELIS_HEBASE_UTILS_SAVEABLEBASIC_H
#define VANTELIS_HEBASE_UTILS_SAVEABLEBASIC_H

#include "hebase/utils/Printable.h"

#include <ios>
#include <istream>
#include <ostream>

namespace vantelis {

/// An object that writes itself to a binary stream and reads itself back.
/// Both directions return the number of bytes, the difference of the stream
/// positions after and before.
class SaveableBasic : public Printable
{
public:
  ~SaveableBasic() override;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  virtual std::streamoff save(std::ostream& stream) const = 0;

  virtual std::streamoff load(std::istream& stream) = 0;
};

} // namespace vantelis

#endif
