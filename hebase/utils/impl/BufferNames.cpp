/*
 * Keeps the record of a folder's buffer names, one NUL-terminated entry per name. recordedNames
 * reads the whole record and splits it. RecordedName appends one entry after first cutting off any
 * unterminated tail, and remembers the record's earlier length so that takeBack can truncate the
 * entry away again.
 */
#include "hebase/utils/impl/StorageFolderParts.h"

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantelis {
namespace storage_folder {

std::set<std::string> recordedNames(int folderFd, const std::string& path)
{
  std::set<std::string> names;
  FolderFd fd(::openat(folderFd, namesRecord.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  // A record that is missing, cannot be opened or is not a regular file reads as no names.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return names;
  if (st.st_size > maxRecordSize)
    throwFolderFailure("Cannot read " + path + "/" + namesRecord +
                           ", larger than a record of buffer names grows",
                       EFBIG);
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  const std::size_t done = readFully(fd.get(), &text[0], text.size(), 0);
  // A short read with errno 0 means end of file (the file shrank), and what was read is kept.
  if (done < text.size() && errno != 0)
    throwFolderFailure("Cannot read " + path + "/" + namesRecord, errno);
  text.resize(done);
  // Only NUL-terminated entries count: for "a\0b" the set is {"a"}, and the cut-off "b" is
  // ignored.
  for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos;
       start = end + 1)
    names.insert(text.substr(start, end - start));
  return names;
}

RecordedName::RecordedName(int folderFd, const std::string& name,
                           const std::string& shownFolder)
{
  const std::string shownRecord = shownFolder + "/" + namesRecord;
  const auto fail = [&](int error) {
    throwFolderFailure("FileStorage at path " + shownFolder + " failed to record the name of "
                           "the buffer " + name + " in " + shownRecord,
                       error);
  };
  // A link, a pipe, a device, a socket or a folder in the record's place is
  // what is wrong, whichever buffer is being saved.
  const auto refuseIrregular = [&] {
    throw std::runtime_error("FileStorage at path " + shownFolder + " cannot record the names "
                             "of its buffers: " + shownRecord + " is not a regular file");
  };
  fd.reset(::openat(folderFd, namesRecord.c_str(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  struct stat st;
  if (fd.get() < 0) {
    const int error = errno;
    // The open failed: the record is examined without following links, to tell an irregular entry
    // from other errors.
    if (::fstatat(folderFd, namesRecord.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(st.st_mode))
      refuseIrregular();
    fail(error);
  }
  if (::fstat(fd.get(), &st) != 0)
    fail(errno);
  if (!S_ISREG(st.st_mode))
    refuseIrregular();
  before = st.st_size;
  if (before >= maxRecordSize)
    fail(EFBIG);
  // An entry cut short by a kill would run into this one: it goes. It is
  // found from the end a block at a time, however long.
  char block[4096];
  while (before > 0) {
    // Example: with before 10000 it reads 5904..10000, then 1808..5904, then 0..1808, stopping at
    // the first block that holds a NUL.
    const off_t from = std::max<off_t>(0, before - off_t(sizeof(block)));
    const std::size_t size = static_cast<std::size_t>(before - from);
    if (readFully(fd.get(), block, size, from) != size)
      fail(errno != 0 ? errno : EIO);
    const void* lastNul = ::memrchr(block, '\0', size);
    if (lastNul != nullptr) {
      // before becomes the offset just past the last NUL, so the tail after it is truncated; with
      // no NUL anywhere, before ends at 0.
      before = from + (static_cast<const char*>(lastNul) - block) + 1;
      break;
    }
    before = from;
  }
  if (before < st.st_size && ::ftruncate(fd.get(), before) != 0)
    fail(errno);
  const std::string entry = name + '\0';
  for (std::size_t done = 0; done < entry.size();) {
    const ssize_t n = ::pwrite(fd.get(), entry.data() + done, entry.size() - done,
                               before + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      // A failed write may leave part of the entry behind, so the record is truncated back to
      // before.
      takeBack();
      fail(error);
    }
    done += static_cast<std::size_t>(n);
  }
}

void RecordedName::takeBack() noexcept
{
  // Cuts the record back to its length from before this entry was appended.
  if (fd.get() >= 0)
    ::ftruncate(fd.get(), before);
}

} // namespace storage_folder
} // namespace vantelis
