#include "hebase/utils/impl/StorageFolderParts.h"

#include <fcntl.h>
#include <cerrno>

namespace vantelis {
namespace storage_folder {

int writeStagingMark(int folderFd, const char* role, const std::string& named,
                     const std::string& newDataSet)
{
  std::string text = std::string(role) + '\0' + named + '\0';
  if (!newDataSet.empty())
    text += newDataSet + '\0';
  FolderFd fd(::openat(folderFd, stagingMark.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                           O_CLOEXEC,
                       0666));
  if (fd.get() < 0)
    return errno;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0)
    return errno;
  if (!S_ISREG(st.st_mode))
    return EINVAL;
  // One write: a writer stopped before it leaves an empty mark, which
  // readStagingMark tells apart.
  const ssize_t n = ::write(fd.get(), text.data(), text.size());
  if (n == static_cast<ssize_t>(text.size()))
    return 0;
  const int error = n < 0 ? errno : EIO;
  ::unlinkat(folderFd, stagingMark.c_str(), 0);
  return error;
}

StagingMark readStagingMark(int folderFd)
{
  FolderFd fd(::openat(folderFd, stagingMark.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  // A role, a NUL, a name of at most a file name's length and a NUL; a
  // data set set aside then names its new data set's folder, and a NUL.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > 1024)
    return {};
  if (st.st_size == 0)
    return StagingMark{"", "", "", true};
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  if (readFully(fd.get(), &text[0], text.size(), 0) != text.size())
    return {};
  const std::size_t nul = text.find('\0');
  if (nul == std::string::npos || text.size() < nul + 3 || text.back() != '\0')
    return {};
  const std::size_t second = text.find('\0', nul + 1);
  StagingMark mark{text.substr(0, nul), text.substr(nul + 1, second - nul - 1), ""};
  if (second != text.size() - 1) {
    const std::size_t third = text.find('\0', second + 1);
    mark.newDataSet = text.substr(second + 1, third - second - 1);
    // Only a folder of a rewrite beside the one named.
    const std::string prefix = stagingPrefix(mark.named);
    if (mark.role != setAsideRole || third != text.size() - 1 ||
        mark.newDataSet.size() <= prefix.size() ||
        mark.newDataSet.compare(0, prefix.size(), prefix) != 0 ||
        mark.newDataSet.find('/') != std::string::npos)
      return {};
  }
  if (mark.named.empty())
    return {};
  for (const char* known : {newDataSetRole, setAsideRole, pendingRole, leftoverRole})
    if (mark.role == known)
      return mark;
  return {};
}

std::string stagingRoleFor(int parentFd, int folderFd, const std::string& named)
{
  const StagingMark mark = readStagingMark(folderFd);
  // A mark beside a path is rewritten only once its folder is never to be
  // put back (markAsLeftover), or while the path names the folder (a new
  // data set's, being marked): one a kill left empty was a leftover's, and
  // would otherwise keep a whole replaced data set hidden for good. Whose
  // rewrite left it no longer matters: only a writer's lock keeps it.
  if (mark.cutShort)
    return leftoverRole;
  if (mark.named != named)
    return "";
  // The rename that puts the new data set at the path is the moment the
  // old one stops being restorable: a writer killed right after it has
  // not marked the old one a leftover yet, and a path deleted since must
  // not bring it back.
  if (mark.role == setAsideRole && !mark.newDataSet.empty() &&
      nothingAt(parentFd, mark.newDataSet))
    return leftoverRole;
  return mark.role;
}

int markAsLeftover(int folderFd)
{
  const StagingMark mark = readStagingMark(folderFd);
  // A folder at a path names one beside it ("pending"): that stays.
  if (mark.role != setAsideRole && mark.role != newDataSetRole)
    return 0;
  // Rewritten in place: cut short by a kill, the mark is left empty, which
  // reads as a leftover's too.
  if (writeStagingMark(folderFd, leftoverRole, mark.named) == 0)
    return 0;
  if (::unlinkat(folderFd, stagingMark.c_str(), 0) == 0 || errno == ENOENT)
    return 0;
  return errno;
}

} // namespace storage_folder
} // namespace vantelis
