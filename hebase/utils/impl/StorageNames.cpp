/*
 * Tells by name alone which entries a storage wrote: a data set's header, metadata and numbered
 * batches, writers' temporaries, and its own bookkeeping files.
 */
#include "hebase/utils/impl/StorageFolderParts.h"

#include <algorithm>

namespace vantelis {
namespace storage_folder {

bool isBatchOrFrameName(const std::string& name)
{
  if (name == "header" || name == "metadata")
    return true;
  const std::string batch = "batch-";
  return name.size() > batch.size() && name.compare(0, batch.size(), batch) == 0 &&
         std::all_of(name.begin() + batch.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

/// A count as std::to_string writes it.
bool isCountText(const std::string& text)
{
  // Leading zeros are refused, so "07" is no count while "0" is.
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
         (text.size() == 1 || text[0] != '0');
}

bool isTemporaryName(const std::string& name)
{
  const std::string mark = ".tmp.";
  const std::size_t at = name.rfind(mark);
  // at < 2 demands a leading dot and at least one character of target before ".tmp.": ".a.tmp.3"
  // has at 2 and passes, ".tmp.3" has at 0 and fails.
  if (name.empty() || name[0] != '.' || at == std::string::npos || at < 2)
    return false;
  const std::string numbers = name.substr(at + mark.size());
  const std::size_t dot = numbers.find('.');
  return dot == std::string::npos
             ? isCountText(numbers)
             : isCountText(numbers.substr(0, dot)) && isCountText(numbers.substr(dot + 1));
}

bool isStorageOwnName(const std::string& name)
{
  return name == namesRecord || name == stagingMark || isTemporaryName(name);
}

} // namespace storage_folder
} // namespace vantelis
