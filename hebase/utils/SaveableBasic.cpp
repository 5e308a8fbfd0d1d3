/*
 * Provides the default print and the path that loads over an existing object. loadInPlace loads
 * into a fresh object from newForLoad and hands it to takeOverLoaded only after the load and the
 * optional end check succeed, so a failed load leaves this object unchanged. A class whose
 * newForLoad returns no object cannot be loaded in place.
 */
#include "hebase/utils/SaveableBasic.h"

#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/PrintUtils.h"

#include <stdexcept>

namespace vantelis {

SaveableBasic::~SaveableBasic() = default;

void SaveableBasic::debugPrint(const std::string& title, Verbosity verbosity,
                               std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  if (!title.empty()) {
    PrintUtils::printTitle(out, "SaveableBasic", title);
    out << std::endl;
  }
  out << "Object (detailed printing not implemented yet)";
}

std::streamoff SaveableBasic::loadInPlace(std::istream& stream,
                                          const std::string& wholeSource)
{
  std::unique_ptr<SaveableBasic> loaded = newForLoad();
  if (!loaded)
    throw std::logic_error("Objects of this class are only loaded as new "
                           "objects, not over an existing one");
  const std::streamoff read = loaded->load(stream);
  // An empty source name skips the end check, leaving the stream open for whatever follows.
  if (!wholeSource.empty())
    BinIoUtils::requireEnd(stream, wholeSource);
  takeOverLoaded(*loaded);
  return read;
}

std::unique_ptr<SaveableBasic> SaveableBasic::newForLoad() const
{
  // With no object returned, loadInPlace refuses this class.
  return nullptr;
}

void SaveableBasic::takeOverLoaded(SaveableBasic&)
{
  // Reached only through a newForLoad that made an object.
  throw std::logic_error("takeOverLoaded is not implemented for this class");
}

} // namespace vantelis
