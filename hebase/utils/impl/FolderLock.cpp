#include "hebase/utils/impl/StorageFolderParts.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <cerrno>

namespace vantelis {
namespace storage_folder {

int lockFolder(int folderFd, const std::string& path)
{
  FolderFd fd(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0)
    throwFolderFailure("Cannot open the directory " + path, errno);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return -1;
    throwFolderFailure("Cannot lock the directory " + path, errno);
  }
  return fd.release();
}

} // namespace storage_folder

void StorageFolderRegistry::add(StorageFolder* folder)
{
  std::call_once(installed(), [] {
    ::pthread_atfork(&beforeFork, &afterForkInParent, &afterForkInChild);
  });
  std::lock_guard<std::mutex> guard(mutex());
  folders().insert(folder);
}

void StorageFolderRegistry::remove(StorageFolder* folder)
{
  std::lock_guard<std::mutex> guard(mutex());
  folders().erase(folder);
}

/// Whether a folder of this process is writing the folder of that
/// identity. Called with no folder's mutex held.
bool StorageFolderRegistry::writtenHere(const StorageFolder::Identity& id)
{
  std::lock_guard<std::mutex> guard(mutex());
  for (StorageFolder* folder : folders()) {
    std::lock_guard<std::mutex> folderGuard(folder->mutex);
    if (folder->ownedHere && folder->lockFd >= 0 &&
        (folder->identity == id || folder->replacedIdentity == id))
      return true;
  }
  return false;
}

void StorageFolderRegistry::refuseBusy(const std::string& who,
                                       const StorageFolder::Identity& id)
{
  if (writtenHere(id))
    throw std::runtime_error(who + " is being written by another FileStorage of "
                                   "this process; release that one first or "
                                   "choose another path");
  throw std::runtime_error(who + " is being written by another process; wait "
                                 "until it is done or choose another path");
}

std::mutex& StorageFolderRegistry::mutex()
{
  static std::mutex m;
  return m;
}

std::set<StorageFolder*>& StorageFolderRegistry::folders()
{
  static std::set<StorageFolder*> all;
  return all;
}

std::once_flag& StorageFolderRegistry::installed()
{
  static std::once_flag flag;
  return flag;
}

// The folders' own mutexes are taken too, so that the child finds each
// folder in a settled state.
void StorageFolderRegistry::beforeFork()
{
  mutex().lock();
  for (StorageFolder* folder : folders())
    folder->mutex.lock();
}

void StorageFolderRegistry::afterForkInParent()
{
  for (StorageFolder* folder : folders())
    folder->mutex.unlock();
  mutex().unlock();
}

// The child's copies of the locks would keep the parent's folders locked
// for as long as the child lives: they are closed, and the child may read
// these folders but not write them.
void StorageFolderRegistry::afterForkInChild()
{
  for (StorageFolder* folder : folders()) {
    folder->ownedHere = false;
    if (folder->lockFd >= 0)
      ::close(folder->lockFd);
    if (folder->replacedFd >= 0)
      ::close(folder->replacedFd);
    folder->lockFd = -1;
    folder->replacedFd = -1;
    folder->mutex.unlock();
  }
  mutex().unlock();
}

} // namespace vantelis
