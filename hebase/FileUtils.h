#ifndef VANTELIS_HEBASE_FILEUTILS_H
#define VANTELIS_HEBASE_FILEUTILS_H

#include <fstream>
#include <functional>
#include <ios>
#include <istream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vantelis {

class DescriptorStreamBuf;

/// Model and data file extensions, dot included.
class PlainModel
{
public:
  static const std::string ONNX;
  static const std::string JSON;
  static const std::string CSV;
  static const std::string HDF5;
};

/// An output file that replaces its target only once it is whole: the bytes
/// go to a temporary file of a unique name beside the target, which commit
/// flushes, syncs and renames over the target (then syncs the folder). A
/// file never committed, whatever stopped the writer, is removed, so the old
/// target stays as it was and nothing partial is left behind; a writer
/// killed outright leaves its temporary, which the next file opened for the
/// same target removes (a writer holds a lock on its temporary for as long
/// as it runs, so only the temporaries of writers gone are taken). A failed
/// write throws std::ios_base::failure naming the target and the system's
/// reason.
class AtomicOutputFile : public std::ostream
{
public:
  struct Options
  {
    /// A link in the target's place is written through, the file it names
    /// replaced and the link kept (a user's file, as writing through the
    /// link did); false replaces the link itself, never what it names (a
    /// cache entry, which is a file of its own folder).
    bool writeThroughLinks;
    /// Where no temporary file can be made beside an existing target that
    /// this user may write (a read-only folder), or none could be put in its
    /// place (a file of another user in a folder with the sticky bit, such
    /// as /tmp, which only its owner may replace), the target is written in
    /// place, as a plain write would: the save succeeds, though a failure
    /// part-way then leaves it damaged. Such a file commits only with
    /// replace.
    bool inPlaceWhereNoTemporary;
  };

  /// Writes through links; never in place.
  explicit AtomicOutputFile(const std::string& path);
  /// Refuses a target that exists but is no regular file (a folder, a
  /// device, a pipe), as a rename would replace it rather than write it, and
  /// one this user may not write (a read-only file), naming the system's
  /// reason, as opening it for writing would.
  AtomicOutputFile(const std::string& path, const Options& options);
  ~AtomicOutputFile() override;

  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

  /// Puts the file in place of the target. With replace false an existing
  /// target is refused (std::invalid_argument) and kept.
  void commit(bool replace = true);
  /// Drops what was written; the target stays as it was.
  void discard() noexcept;

  /// Throws the failure of a write to this file (a full disk), naming the
  /// file and the system's reason, when one happened: a writer may have
  /// caught it and thrown something less telling in its place.
  void throwIfWriteFailed() const;

  const std::string& getPath() const { return path; }
  bool isOpen() const;

private:
  std::unique_ptr<DescriptorStreamBuf> buf;
  std::string path;
  std::string temporary;
  /// Holds the temporary's lock until it is renamed or removed.
  int lockFd = -1;
  /// A file created through a dangling link to be replaced: removed again
  /// when nothing is committed.
  std::string placeholder;
  bool inPlace = false;
};

/// File-system operations and the opening of file streams with one failure
/// message and exception mask.
class FileUtils
{
public:
  FileUtils() = delete;

  /// One directory level; an existing directory is no error, a missing
  /// parent is.
  static void createDir(const std::string& path);
  /// Refuses (std::invalid_argument) a path holding a NUL character: the
  /// system would see only what comes before it, another file.
  static void validatePath(const std::string& path);
  /// Writes a whole file through AtomicOutputFile (by default writing
  /// through links, and in place where no temporary can be made): the target
  /// is replaced only when write returned and every byte reached the disk. A
  /// failed write of the file is reported as such, whatever write made of it.
  static void writeFileAtomically(const std::string& path,
                                  const std::function<void(std::ostream&)>& write,
                                  const AtomicOutputFile::Options& options = {true, true});
  static void createDirRecursive(const std::string& path);
  /// Creates a unique directory under the base temporary directory.
  static std::string createUniqueTempDir();
  /// Empties the storage folder at path of what storages wrote there, or
  /// creates it. The part after the first "/" must hold at least 3
  /// characters; the folder passes the guard of StorageFolder (never the
  /// root, the working or home folder or one above them, never a folder
  /// holding anything a storage does not write or one being written).
  static void createCleanDir(const std::string& path);
  /// Removes the storage folder at path, when it exists, through the same
  /// guard; a link in its place is removed, what it names is kept.
  static void removeDir(const std::string& path);
  static bool fileExists(const std::string& path);
  /// The absolute path with every ".", "..", repeated "/" and link of its
  /// existing part resolved, and no trailing separator. A working folder
  /// that no longer exists, or a path the system cannot resolve, is
  /// reported in the library's words with the system's reason.
  static std::string resolvePath(const std::string& path);
  /// The system's words for an errno value, for messages that name why a
  /// file operation failed.
  static std::string systemReason(int error);
  /// Removes the file name (relative to the folder dirFd, or to the working
  /// folder with AT_FDCWD) when it is a writer's temporary that no writer
  /// holds any more: a writer locks its temporary for as long as it runs,
  /// and the lock goes with it however it ends, while a process id could be
  /// taken by another. Anything else under the name (a link, a folder, a
  /// pipe, a file locked by a running writer) stays. True when removed.
  static bool removeAbandonedTemporary(int dirFd, const std::string& name);

  static std::string extractExtension(const std::string& path);
  static std::string extractFilename(const std::string& path);
  static std::string extractDirectory(const std::string& path);
  static bool pathHasSeparators(const std::string& path);

  static void rewindStreams(const std::vector<std::shared_ptr<std::istream>>& streams);

  /// The most bytes a parameter file may hold. The largest the library
  /// writes, public functions listing every rotation step of the largest
  /// ring in all three lists, holds about 1.5 MB; anything near the bound
  /// is no parameter file, and no more is saved.
  static constexpr std::size_t MAX_PARAMETER_FILE_BYTES = std::size_t(16) << 20;

  /// A descriptor, open for reading, of the regular file at path: where
  /// every file the library loads is opened. The open never waits (a pipe
  /// or a device would wait for a writer that may never come); what cannot
  /// be opened throws "Failed to open file <path>: <the system's reason>",
  /// and what is no regular file (a folder, a pipe, a device, also through
  /// a link) "Failed to <verb> file <path>: it is a directory" or "...: it
  /// is not a regular file", before anything is read.
  static int openRegularFileForReading(const std::string& path, const std::string& verb);
  /// The open of openRegularFileForReading, of the file name in the folder
  /// dirFd (AT_FDCWD: the working folder), links followed. -1 when the file
  /// cannot be read, with why: the system's reason, or what the file is
  /// instead ("it is a directory", "it is not a regular file"); opened
  /// tells the second kind from the first.
  static int openRegularFileAt(int dirFd, const std::string& name, std::string& why,
                               bool& opened);

  /// The whole text of a parameter file (a JSON document), opened by
  /// openRegularFileForReading (refusals say "Failed to read file"). Refuses
  /// a file of more than MAX_PARAMETER_FILE_BYTES: it would exhaust the
  /// memory.
  static std::string readParameterFile(const std::string& path);

  /// The regular file at path, opened by openRegularFileForReading, as a
  /// stream with the exception mask set. An output stream truncates its
  /// file in place, so a failed write loses the old contents: the library
  /// saves through writeFileAtomically instead.
  static std::ifstream openIfstream(const std::string& path,
                                    std::ios_base::openmode mode = std::ios_base::in,
                                    std::ios_base::iostate exceptions = std::ios_base::goodbit);
  static std::ofstream openOfstream(const std::string& path,
                                    std::ios_base::openmode mode = std::ios_base::out,
                                    std::ios_base::iostate exceptions = std::ios_base::goodbit);

  /// Prints "Size of <label or path>: <size> <unit>" to standard output and
  /// returns the size in bytes.
  static long reportFileSize(const std::string& path, const std::string& label = "");

  /// The extension of each name; with a non-empty valid set, an extension
  /// outside it is refused.
  static std::vector<std::string>
  extractFileExtensions(const std::vector<std::string>& fileNames,
                        const std::set<std::string>& validExtensions);

  /// Groups files (and streams with them, unless streams is empty) by
  /// extension, keeping the input order within a group.
  static void sortByExtension(std::vector<std::shared_ptr<std::istream>>& streams,
                              std::vector<std::string>& files,
                              const std::set<std::string>& validExtensions);
};

} // namespace vantelis

#endif
