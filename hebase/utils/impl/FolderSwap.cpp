#include "hebase/utils/StorageFolder.h"
#include "hebase/utils/impl/StorageFolderParts.h"

#include "hebase/FileUtils.h"

#include <fcntl.h>

#include <cerrno>
#include <iostream>

namespace vantelis {

using namespace storage_folder;

void StorageFolder::takePlaceOfReplaced()
{
  try {
    swapWithReplaced();
  } catch (const std::exception& e) {
    // Nothing is held on to: the old data set stays free for the next
    // writer, and the new one, marked and no longer locked, for the next
    // cleaning to remove.
    const std::string left = pathInParent(parentPath, currentName);
    forgetReplaced();
    letGoOfLock();
    stranded = true;
    throw std::runtime_error(std::string(e.what()) + "; the new data set is left in " + left +
                             " until the folder is next cleaned");
  }
}

void StorageFolder::swapWithReplaced()
{
  const std::string failure =
      "FileStorage at path " + shownPath + " cannot put the new data set in place of the old one";
  const auto isReplaced = [this](const std::string& entry) {
    struct stat st;
    return ::fstatat(parentFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           identityOfStat(st) == replacedIdentity;
  };
  // The old data set is marked before it leaves the path, so that the next
  // cleaning knows it for a rewrite's; one that cannot be marked does not
  // leave: it would be lost under a hidden name. Swapped in one step, it is
  // a leftover as soon as it leaves: once the new data set is at the path,
  // the old one is only ever removed.
  const int unmarked = writeStagingMark(replacedFd, leftoverRole, name);
  const auto unmark = [this] { ::unlinkat(replacedFd, stagingMark.c_str(), 0); };
  const auto fail = [&](int error) {
    unmark();
    throwFolderFailure(failure, error);
  };
  if (unmarked != 0 && isReplaced(name))
    fail(unmarked);
  const auto refuseOther = [&] {
    unmark();
    throw std::runtime_error("FileStorage at path " + shownPath +
                             " was replaced while the storage wrote it; the new "
                             "data set was not put in its place");
  };
  // The old data set goes back to the path, and loses its mark only once
  // there: where it cannot, the path is left empty and the next open puts
  // it back.
  const auto putBack = [&](const std::string& asideName, const std::string& why) {
    if (renameToFreeName(parentFd, asideName, name) == 0)
      return;
    const int error = errno;
    throw std::runtime_error(why + ", and the old data set could not go back to the path: " +
                             FileUtils::systemReason(error) + "; " + shownPath +
                             " is empty: the old data set is kept, marked, in " +
                             pathInParent(parentPath, asideName) +
                             ", and the next open of the path puts it back");
  };
  // Swapped in one step where the file system can: a reader finds the old
  // data set or the new one.
  std::string asideName = currentName;
  if (::renameat2(parentFd, currentName.c_str(), parentFd, name.c_str(), RENAME_EXCHANGE) == 0) {
    if (!isReplaced(asideName)) {
      // What stood at the path was no longer the folder this storage
      // locked: it goes back, and the new data set stays aside.
      ::renameat2(parentFd, currentName.c_str(), parentFd, name.c_str(), RENAME_EXCHANGE);
      refuseOther();
    }
  } else if (errno == EINVAL || errno == ENOSYS) {
    // A file system that cannot swap: the old folder steps aside first,
    // marked to be put back, so that the next open of the path puts it back
    // should this writer stop before the new one is in place. The mark
    // names the new one's folder: once that name is gone (the new data set
    // is at the path), the old one is a leftover, even where this writer
    // stops before marking it so.
    const int notAside = unmarked != 0
                             ? unmarked
                             : writeStagingMark(replacedFd, setAsideRole, name, currentName);
    if (notAside != 0)
      fail(notAside);
    asideName = newStagingName(name);
    if (::renameat(parentFd, name.c_str(), parentFd, asideName.c_str()) != 0)
      fail(errno);
    if (!isReplaced(asideName)) {
      putBack(asideName, "FileStorage at path " + shownPath +
                             " was replaced while the storage wrote it");
      refuseOther();
    }
    if (renameToFreeName(parentFd, currentName, name) != 0) {
      const int error = errno;
      putBack(asideName, failure + ": " + FileUtils::systemReason(error));
      fail(error);
    }
    // The new data set is in place, which already makes the old one a
    // leftover; the mark says so in its own right, so that no later folder
    // taking the freed name could make the old one restorable again.
    markAsLeftover(replacedFd);
  } else if (errno == ENOENT) {
    // The old folder is gone already.
    if (renameToFreeName(parentFd, currentName, name) != 0)
      fail(errno);
    asideName.clear();
  } else {
    fail(errno);
  }
  currentName = name;
  // The folder now at the path names the one set aside until it is gone: a
  // writer stopped meanwhile leaves it known to the next cleaning.
  if (asideName.empty() || writeStagingMark(folderFd, pendingRole, asideName) != 0)
    ::unlinkat(folderFd, stagingMark.c_str(), 0);
  ::fsync(parentFd);
  if (!asideName.empty()) {
    removeAside(asideName, replacedFd, folderFd, "the data set it replaced");
    ::unlinkat(folderFd, stagingMark.c_str(), 0);
  }
  forgetReplaced();
}

void StorageFolder::dropStaging() noexcept
{
  removeAside(currentName, lockFd, replacedFd, "the incomplete data set");
  forgetReplaced();
}

void StorageFolder::removeAside(const std::string& asideName, int lockedFd, int pathFolderFd,
                                const char* what) noexcept
{
  try {
    const std::string left =
        removeLockedFolder(parentFd, asideName, lockedFd,
                           pathInParent(parentPath, asideName), pathFolderFd);
    if (!left.empty())
      std::cerr << "FileStorage at path " << shownPath << ": " << what
                << " is kept aside as " << asideName << ": " << left << std::endl;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
  }
}

void StorageFolder::forgetReplaced() noexcept
{
  if (replacedFd >= 0)
    ::close(replacedFd);
  replacedFd = -1;
  replacing = false;
  replacedIdentity = Identity();
  uncommitted.clear();
}

} // namespace vantelis
