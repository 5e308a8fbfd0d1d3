#include "hebase/utils/impl/StorageFolderParts.h"

#include <fcntl.h>
#include <stdio.h>
#include <cerrno>
#include <chrono>
#include <memory>

namespace vantelis {
namespace storage_folder {

int renameToFreeName(int parentFd, const std::string& from, const std::string& to)
{
  const int res = ::renameat2(parentFd, from.c_str(), parentFd, to.c_str(), RENAME_NOREPLACE);
  if (res != 0 && (errno == EINVAL || errno == ENOSYS))
    return ::renameat(parentFd, from.c_str(), parentFd, to.c_str());
  return res;
}

/// How long an open of a path a writer left empty between its two renames
/// waits for it to put the new data set there, and how often it looks.
constexpr auto setAsideWait = std::chrono::milliseconds(1000);
constexpr useconds_t setAsideLookMicroseconds = 2000;

namespace {

/// The data sets set aside beside the folder name: the one set aside last
/// that no writer holds (locked now), and those a writer holds.
struct SetAsideFolders
{
  std::string newest;
  FolderFd newestLocked;
  std::vector<std::unique_ptr<FolderFd>> held;
};

void findSetAside(int parentFd, const std::string& name, const std::string& parentPath,
                  SetAsideFolders& found)
{
  struct timespec newestTime = {0, 0};
  for (const std::string& sibling : stagingSiblings(parentFd, name, parentPath)) {
    const std::string shown = pathInParent(parentPath, sibling);
    auto folder = std::make_unique<FolderFd>(openFolderAt(parentFd, sibling, false));
    struct stat st;
    if (folder->get() < 0 || ::fstat(folder->get(), &st) != 0)
      continue;
    const std::string role = stagingRoleFor(parentFd, folder->get(), name);
    if (role != setAsideRole && role != leftoverRole)
      continue;
    FolderFd locked;
    try {
      locked.reset(lockFolder(folder->get(), shown));
    } catch (const std::exception&) {
      continue;
    }
    if (locked.get() < 0) {
      if (role == setAsideRole)
        found.held.push_back(std::move(folder));
      continue;
    }
    if (role == leftoverRole) {
      // A rewrite stopped while removing it, or right after its new data
      // set took the path: its data set was replaced.
      try {
        removeLockedFolder(parentFd, sibling, locked.get(), shown);
      } catch (const std::exception&) {
        // Left for the next cleaning.
      }
      continue;
    }
    // Marked before it left the path, and no longer once its removal
    // began: still, only a whole data set goes back.
    try {
      if (!scanFolder(folder->get(), shown).holdsMetadata)
        continue;
    } catch (const std::exception&) {
      continue;
    }
    // Set aside by a rename, which stamps the folder's change time.
    if (found.newest.empty() || st.st_ctim.tv_sec > newestTime.tv_sec ||
        (st.st_ctim.tv_sec == newestTime.tv_sec && st.st_ctim.tv_nsec > newestTime.tv_nsec)) {
      found.newest = sibling;
      newestTime = st.st_ctim;
      found.newestLocked.reset(locked.release());
    }
  }
}

/// Whether a writer let go of one of the folders it held.
bool anyLetGo(const SetAsideFolders& found)
{
  for (const auto& folder : found.held) {
    FolderFd locked;
    try {
      locked.reset(lockFolder(folder->get(), ""));
    } catch (const std::exception&) {
      return true;
    }
    if (locked.get() >= 0)
      return true;
  }
  return false;
}

} // namespace

SetAside restoreSetAside(int parentFd, const std::string& name, const std::string& parentPath,
                         std::string& keptIn, int& error)
{
  // The parent is listed once, and again only when a writer lets go of a
  // folder: a parent of many entries is not listed round after round.
  const auto deadline = std::chrono::steady_clock::now() + setAsideWait;
  for (;;) {
    if (!nothingAt(parentFd, name))
      return SetAside::none;
    SetAsideFolders found;
    findSetAside(parentFd, name, parentPath, found);
    if (!found.held.empty()) {
      // The writer is about to put its new data set at the path, or to
      // put its old one back.
      bool letGo = false;
      bool filled = false;
      while (!letGo && !filled && std::chrono::steady_clock::now() < deadline) {
        ::usleep(setAsideLookMicroseconds);
        filled = !nothingAt(parentFd, name);
        letGo = !filled && anyLetGo(found);
      }
      if (filled)
        return SetAside::none;
      if (letGo)
        continue;
      return SetAside::underWay;
    }
    if (found.newest.empty())
      return SetAside::none;
    // Unmarked only once back: a writer stopped between leaves it marked,
    // so found again.
    if (renameToFreeName(parentFd, found.newest, name) != 0) {
      error = errno;
      if (error == EEXIST || error == ENOTEMPTY)
        return SetAside::none;
      keptIn = pathInParent(parentPath, found.newest);
      return SetAside::keptAside;
    }
    ::unlinkat(found.newestLocked.get(), stagingMark.c_str(), 0);
    ::fsync(parentFd);
    return SetAside::restored;
  }
}

void refuseRewriteUnderWay(const std::string& who)
{
  throw std::runtime_error(who + ": a rewrite of the data set is under way (its writer has set "
                                 "the old data set aside and not yet put the new one in its "
                                 "place); try again when it is done");
}

} // namespace storage_folder
} // namespace vantelis
