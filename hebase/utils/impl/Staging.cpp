#include "hebase/utils/impl/StorageFolderParts.h"

#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <random>

namespace vantelis {
namespace storage_folder {

std::string stagingPrefix(const std::string& name)
{
  return "." + name.substr(0, 100) + ".staging.";
}

std::string newStagingName(const std::string& name)
{
  static std::atomic<unsigned long> counter(0);
  static thread_local std::mt19937_64 random(std::random_device{}());
  return stagingPrefix(name) + std::to_string(::getpid()) + "." +
         std::to_string(counter.fetch_add(1)) + "." +
         std::to_string(random() % 1000000000ULL);
}

std::vector<std::string> stagingSiblings(int parentFd, const std::string& name,
                                         const std::string& parentPath)
{
  std::vector<std::string> siblings;
  try {
    siblings = namesInFolder(parentFd, parentPath);
  } catch (const std::exception&) {
    return {};
  }
  const std::string prefix = stagingPrefix(name);
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [&prefix](const std::string& sibling) {
                                  return sibling.compare(0, prefix.size(), prefix) != 0;
                                }),
                 siblings.end());
  return siblings;
}

namespace {

/// The folders of the new data sets named by the data sets set aside
/// beside the folder name that stay (goes tells those that go): removing
/// one would make a leftover of a data set still to be put back.
template <class Goes>
std::set<std::string> newDataSetsOfKeptSetAside(int parentFd, const std::string& name,
                                                const std::vector<std::string>& siblings,
                                                const Goes& goes)
{
  std::set<std::string> kept;
  for (const std::string& sibling : siblings) {
    const FolderFd folder(openFolderAt(parentFd, sibling, false));
    if (folder.get() < 0 || goes(sibling) ||
        stagingRoleFor(parentFd, folder.get(), name) != setAsideRole)
      continue;
    const std::string newDataSet = readStagingMark(folder.get()).newDataSet;
    if (!newDataSet.empty())
      kept.insert(newDataSet);
  }
  return kept;
}

} // namespace

void removeAbandonedStagings(int parentFd, const std::string& name,
                             const std::string& parentPath, bool completeAtPath,
                             const std::string& pending, int pathFolderFd)
{
  std::vector<std::string> siblings = stagingSiblings(parentFd, name, parentPath);
  // The one named pending first: each removal names its own folder there.
  std::stable_partition(siblings.begin(), siblings.end(),
                        [&pending](const std::string& sibling) { return sibling == pending; });
  const auto setAsideGoes = [&](const std::string& sibling) {
    return completeAtPath || sibling == pending;
  };
  const std::set<std::string> keptForSetAside =
      newDataSetsOfKeptSetAside(parentFd, name, siblings, setAsideGoes);
  for (const std::string& sibling : siblings) {
    const std::string shown = pathInParent(parentPath, sibling);
    try {
      FolderForCleaning found;
      reachForCleaning(parentFd, sibling, shown, "remove", "The directory " + shown, found);
      if (found.kind != FolderForCleaning::folder)
        continue;
      const std::string role = stagingRoleFor(parentFd, found.fd.get(), name);
      // One the path names as pending lost its mark while being made or
      // removed: what it holds (nothing foreign, the guard sees to that)
      // is no data set to keep.
      if ((role == newDataSetRole && keptForSetAside.count(sibling) == 0) ||
          role == leftoverRole || (role == setAsideRole && setAsideGoes(sibling)) ||
          (role.empty() && sibling == pending))
        removeLockedFolder(parentFd, sibling, found.locked.get(), shown, pathFolderFd);
    } catch (const std::exception&) {
      // Protected, held by its writer, or not removable now: it stays.
    }
  }
}

bool isMountPoint(int parentFd, int folderFd)
{
  struct stat parentSt, folderSt;
  if (::fstat(parentFd, &parentSt) == 0 && ::fstat(folderFd, &folderSt) == 0 &&
      parentSt.st_dev != folderSt.st_dev)
    return true;
#ifdef STATX_ATTR_MOUNT_ROOT
  struct statx st;
  if (::statx(folderFd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &st) == 0 &&
      (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
  return false;
}

} // namespace storage_folder
} // namespace vantelis
