#include "hebase/utils/SaveableBasic.h"

#include "hebase/utils/PrintUtils.h"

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

} // namespace vantelis
