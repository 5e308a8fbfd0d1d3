// The library's writers never destroy what a user has: a file is replaced
// only by a whole new one, a storage buffer abandoned part-way leaves
// nothing, a path cut short by a NUL is refused, and a folder that resolves
// to the working folder, one above it or the home folder is never removed.
// Every destructive case works inside a fresh temporary folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hebase/FileUtils.h"
#include "hebase/utils/FileStorage.h"
#include "tests/BoundedChild.h"
#include "tests/TestUtils.h"
#include "tests/foundation/SaveableTestObjects.h"
#include "tests/foundation/WorkingAndHomeScope.h"

using namespace vantelis;

namespace {

namespace sfs = std::filesystem;

/// A fresh temporary folder, removed with its contents at the end.
class FileSafetyTempDir
{
public:
  FileSafetyTempDir() : dir(FileUtils::createUniqueTempDir()) {}
  ~FileSafetyTempDir() { sfs::remove_all(dir); }
  std::string operator/(const std::string& name) const { return dir + "/" + name; }
  const std::string& path() const { return dir; }

  /// The names in the folder, sorted.
  std::vector<std::string> names() const
  {
    std::vector<std::string> res;
    for (const auto& entry : sfs::directory_iterator(dir))
      res.push_back(entry.path().filename().string());
    std::sort(res.begin(), res.end());
    return res;
  }

private:
  std::string dir;
};

std::string fileSafetyBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void fileSafetyPut(const std::string& path, const std::string& bytes)
{
  std::ofstream(path, std::ios::binary) << bytes;
}

/// Writes bytes of its body, then stops with an exception when told to.
class FileSafetyHalfSaved : public Saveable
{
public:
  FileSafetyHalfSaved(std::size_t bytes, bool fails) : bytes(bytes), fails(fails) {}
  int getContextId() const override { return -1; }
  void saveImpl(std::ostream& out) const override
  {
    out << std::string(bytes, 'x');
    if (fails)
      throw std::runtime_error("stopped part-way");
  }
  void loadImpl(std::istream&) override {}
  std::string getClassNameImpl() const override { return "FileSafetyHalfSaved"; }

private:
  std::size_t bytes;
  bool fails;
};

} // namespace

TEST(FileSafety, AFailedSaveKeepsTheOldFileAndLeavesNoTemporary)
{
  FileSafetyTempDir dir;
  const std::string path = dir / "kept.bin";
  fileSafetyPut(path, "old");
  ::chmod(path.c_str(), 0600);
  // Within the writer's buffer, past it, and far past it.
  for (std::size_t bytes : {std::size_t(0), std::size_t(10), std::size_t(70000),
                            std::size_t(300000)}) {
    EXPECT_THROW_MSG(FileSafetyHalfSaved(bytes, true).saveToFile(path),
                     std::runtime_error, "stopped part-way");
    EXPECT_EQ("old", fileSafetyBytes(path)) << bytes;
    EXPECT_EQ(std::vector<std::string>{"kept.bin"}, dir.names()) << bytes;
  }
  // A whole save replaces the file, counts every byte and keeps its rights.
  const std::streamoff written = FileSafetyHalfSaved(300000, false).saveToFile(path);
  EXPECT_EQ(static_cast<std::streamoff>(sfs::file_size(path)), written);
  EXPECT_GT(written, 300000);
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  EXPECT_EQ(std::vector<std::string>{"kept.bin"}, dir.names());
}

TEST(FileSafety, WhatCannotBeWrittenIsNamedWithItsReason)
{
  FileSafetyTempDir dir;
  sfs::create_directory(dir / "folder");
  const auto write = [](const std::string& path) {
    FileUtils::writeFileAtomically(path, [](std::ostream& out) { out << "new"; });
  };
  EXPECT_THROW_MSG(write(dir / "missing/file.bin"), std::runtime_error,
                   "Failed to open file " + (dir / "missing/file.bin") +
                       ": No such file or directory");
  EXPECT_THROW_MSG(write(""), std::runtime_error,
                   "Failed to open file : the path is empty");
  EXPECT_THROW_MSG(write(dir / "folder"), std::runtime_error,
                   "Failed to open file " + (dir / "folder") + ": it is a directory");
  EXPECT_TRUE(sfs::is_directory(dir / "folder"));
  // A link is written through and stays a link.
  fileSafetyPut(dir / "target.bin", "old");
  sfs::create_symlink("target.bin", dir / "link.bin");
  write(dir / "link.bin");
  EXPECT_TRUE(sfs::is_symlink(dir / "link.bin"));
  EXPECT_EQ("new", fileSafetyBytes(dir / "target.bin"));
  EXPECT_EQ((std::vector<std::string>{"folder", "link.bin", "target.bin"}), dir.names());
}

TEST(FileSafety, PathsHoldingANulAreRefusedBeforeAnythingIsOpened)
{
  FileSafetyTempDir dir;
  const std::string good = dir / "data.txt";
  fileSafetyPut(good, "user data");
  const std::string bad = good + std::string(1, '\0') + ".bin";
  FileStorage storage(dir.path(), false);
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"writeFileAtomically",
       [&] { FileUtils::writeFileAtomically(bad, [](std::ostream&) {}); }},
      {"openOfstream", [&] { FileUtils::openOfstream(bad); }},
      {"openIfstream", [&] { FileUtils::openIfstream(bad); }},
      {"saveToFile", [&] { foundationtest::Note(-1, "x").saveToFile(bad); }},
      {"loadFromFile", [&] { Saveable::loadFromFileWithoutContext(bad); }},
      {"createDir", [&] { FileUtils::createDir(bad); }},
      {"createCleanDir", [&] { FileUtils::createCleanDir(bad); }},
      {"removeDir", [&] { FileUtils::removeDir(bad); }},
      {"fileExists", [&] { FileUtils::fileExists(bad); }},
      {"FileStorage", [&] { FileStorage(bad, true); }},
      {"storage buffer", [&] { storage.save(foundationtest::Note(-1, "x"), std::string("a\0b", 3)); }},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.first);
    EXPECT_THROW_HAS(call.second(), std::invalid_argument,
                     "holds an embedded null character");
  }
  EXPECT_EQ("user data", fileSafetyBytes(good));
  EXPECT_EQ(std::vector<std::string>{"data.txt"}, dir.names());
}

TEST(FileSafety, AStorageBufferAbandonedPartWayLeavesNothing)
{
  FileSafetyTempDir dir;
  const std::string root = dir / "store";
  {
    FileStorage storage(root, true);
    for (std::size_t bytes : {std::size_t(10), std::size_t(300000)})
      EXPECT_THROW_MSG(storage.save(FileSafetyHalfSaved(bytes, true), "item"),
                       std::runtime_error, "stopped part-way");
    EXPECT_FALSE(sfs::exists(root + "/item"));
    // The same name is free for a whole save, and then written once.
    storage.save(FileSafetyHalfSaved(300000, false), "item");
    EXPECT_GT(sfs::file_size(root + "/item"), 300000u);
    EXPECT_THROW_HAS(storage.save(FileSafetyHalfSaved(1, false), "item"),
                     std::invalid_argument, "but file already exists.");
    // No second storage starts the folder over while this one writes it.
    EXPECT_THROW_HAS(FileStorage(root, true), std::runtime_error,
                     "is being written by another FileStorage of this process");
    EXPECT_TRUE(sfs::exists(root + "/item"));
  }
  {
    FileStorage again(root, true);
    EXPECT_FALSE(sfs::exists(root + "/item"));
    again.save(FileSafetyHalfSaved(3, false), "item");
  }
  // The folder holds the buffers alone, and the record of the name given.
  const std::vector<std::string> left = {".buffer-names", "item"};
  std::vector<std::string> names;
  for (const auto& entry : sfs::directory_iterator(root))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(left, names);
}

TEST(FileSafety, FoldersAboveOrAtTheWorkingOrHomeFolderAreNeverRemoved)
{
  FileSafetyTempDir dir;
  const std::string here = dir / "home/work/here";
  sfs::create_directories(here);
  for (const std::string& folder : {dir / "home", dir / "home/work", here})
    fileSafetyPut(folder + "/keep.txt", "user data");
  sfs::create_symlink("..", here + "/up_link");
  {
    const foundationtest::WorkingAndHomeScope moved(here, dir / "home");
    const std::vector<std::string> paths = {
        "./././", ".//.//", "././..", "up_link/../..", dir / "home/work",
        here + "/", "up_link/", "up_link/../", dir / "home", "../..",
        "/" + dir.path() + "/home"};
    for (const std::string& path : paths) {
      SCOPED_TRACE(path);
      EXPECT_THROW_HAS(FileUtils::removeDir(path), std::runtime_error,
                       "Refusing to remove the directory " + path + " (");
      // Short names meet the older length rule first.
      EXPECT_THROW(FileUtils::createCleanDir(path), std::runtime_error);
    }
    // A path through a folder that does not exist leads nowhere: nothing is
    // removed, and nothing can be created there.
    EXPECT_NO_THROW(FileUtils::removeDir("missing/../.."));
    EXPECT_THROW_HAS(FileUtils::createCleanDir("missing/../.."), std::runtime_error,
                     "Cannot create the directory missing/../..: No such file or directory");
    // A folder below holding what storages write passes and is cleaned.
    sfs::create_directory("results");
    FileStorage("results", false).save(foundationtest::Note(-1, "old"), "old.bin");
    FileUtils::createCleanDir("./results");
    EXPECT_TRUE(sfs::is_empty("results"));
  }
  for (const std::string& folder : {dir / "home", dir / "home/work", here})
    EXPECT_EQ("user data", fileSafetyBytes(folder + "/keep.txt")) << folder;
}

namespace {

/// Writes "new", or fails part-way after some bytes when told to.
void fileSafetyWrite(const std::string& path, bool fails = false)
{
  FileUtils::writeFileAtomically(path, [fails](std::ostream& out) {
    out << "new";
    if (fails)
      throw std::runtime_error("stopped part-way");
  });
}

} // namespace

TEST(FileSafety, ADanglingLinkIsWrittenThroughAndNothingIsLeftAtItsEndByAFailedSave)
{
  FileSafetyTempDir dir;
  sfs::create_symlink("made.bin", dir / "link.bin");
  EXPECT_THROW_MSG(fileSafetyWrite(dir / "link.bin", true), std::runtime_error,
                   "stopped part-way");
  EXPECT_EQ(std::vector<std::string>{"link.bin"}, dir.names());
  fileSafetyWrite(dir / "link.bin");
  EXPECT_TRUE(sfs::is_symlink(dir / "link.bin"));
  EXPECT_EQ("new", fileSafetyBytes(dir / "made.bin"));
  // Through a chain of links, and to a folder that is not there.
  sfs::create_symlink("link.bin", dir / "chain.bin");
  fileSafetyPut(dir / "made.bin", "old");
  fileSafetyWrite(dir / "chain.bin");
  EXPECT_EQ("new", fileSafetyBytes(dir / "made.bin"));
  sfs::create_symlink("missing/file.bin", dir / "nowhere.bin");
  EXPECT_THROW_MSG(fileSafetyWrite(dir / "nowhere.bin"), std::runtime_error,
                   "Failed to open file " + (dir / "nowhere.bin") +
                       ": No such file or directory");
  EXPECT_EQ((std::vector<std::string>{"chain.bin", "link.bin", "made.bin", "nowhere.bin"}),
            dir.names());
}

/// The saves and storages of ASaveRemovesTheTemporariesOfItsTargetWhoseWritersAreGone.
void expectSavesRemoveTheTemporariesOfGoneWritersOnly(const FileSafetyTempDir& dir)
{
  fileSafetyPut(dir / "kept.bin", "old");
  fileSafetyPut(dir / "outside.txt", "user data");
  // Left by killed writers of kept.bin, in the slot a lone writer takes and
  // in one above a gap.
  for (const char* name : {".kept.bin.tmp.0", ".kept.bin.tmp.3"})
    fileSafetyPut(dir / name, "partial");
  // A writer still running holds a lock on its temporary.
  const std::string running = ".kept.bin.tmp.1";
  fileSafetyPut(dir / running, "partial");
  const int held = ::open((dir / running).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, ::flock(held, LOCK_EX));
  // Names of other targets or of no temporary, and what no writer makes in a
  // slot: none is touched (the pipe would hang a save that opened it to
  // read, the link leads out of the folder).
  std::vector<std::string> others = {".kept.bin.tmp", ".kept.bin.tmp.x", ".kept.bin.tmp.01",
                                     ".other.bin.tmp.0", "kept.bin.tmp.0"};
  for (const std::string& name : others)
    fileSafetyPut(dir / name, "user data");
  sfs::create_directory(dir / ".kept.bin.tmp.2");
  ASSERT_EQ(0, ::mkfifo((dir / ".kept.bin.tmp.4").c_str(), 0600));
  sfs::create_symlink("outside.txt", dir / ".kept.bin.tmp.5");
  others.insert(others.end(), {".kept.bin.tmp.2", ".kept.bin.tmp.4", ".kept.bin.tmp.5",
                               "outside.txt", running, "kept.bin"});
  std::sort(others.begin(), others.end());

  fileSafetyWrite(dir / "kept.bin");
  EXPECT_EQ("new", fileSafetyBytes(dir / "kept.bin"));
  EXPECT_EQ(others, dir.names());
  EXPECT_EQ("user data", fileSafetyBytes(dir / "outside.txt"));
  // A failed save cleans as well, and the running writer's file stays until
  // it is gone.
  EXPECT_THROW(fileSafetyWrite(dir / "kept.bin", true), std::runtime_error);
  EXPECT_EQ(others, dir.names());
  ::close(held);
  fileSafetyWrite(dir / "kept.bin");
  others.erase(std::find(others.begin(), others.end(), running));
  EXPECT_EQ(others, dir.names());

  // The buffers of a storage are saved alike: a storage beginning to write
  // its folder removes what writers gone left there, of either kind (a
  // storage's own, and one of a file saved whole, as storages saved their
  // buffers before), and keeps what a running writer holds.
  const std::string root = dir / "store";
  {
    FileStorage created(root, true);
  }
  const std::string storageRunning = ".other.tmp.1.2";
  for (const std::string& name : {std::string(".item.tmp.0"), std::string(".item.tmp.77.3"),
                                   std::string(".batch-4.tmp.0"), storageRunning})
    fileSafetyPut(root + "/" + name, "partial");
  const int storageHeld = ::open((root + "/" + storageRunning).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(storageHeld, 0);
  ASSERT_EQ(0, ::flock(storageHeld, LOCK_EX));
  FileStorage(root, false).save(foundationtest::Note(-1, "x"), "item");
  std::vector<std::string> stored;
  for (const auto& entry : sfs::directory_iterator(root))
    stored.push_back(entry.path().filename().string());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ((std::vector<std::string>{".buffer-names", storageRunning, "item"}), stored);
  ::close(storageHeld);
  // A buffer a storage still writes after its data set let go of the folder
  // is a running writer's too.
  FileStorage writer(root, false);
  Buffer open = writer.openForWrite("late");
  open.out() << "bytes";
  writer.save(foundationtest::Note(-1, "x"), "metadata");
  FileStorage(root, false).save(foundationtest::Note(-1, "x"), "next");
  open.close();
  EXPECT_EQ("bytes", fileSafetyBytes(root + "/late"));
}

TEST(FileSafety, ASaveRemovesTheTemporariesOfItsTargetWhoseWritersAreGone)
{
  FileSafetyTempDir dir;
  // A cleaning that opened the pipe or waited for a running writer's lock
  // would hold the test for good: it runs in a child with a limit.
  EXPECT_EQ("exit 0", testutil::expectationsInChildWithin(
                          testutil::WAIT_LIMIT_SECONDS,
                          [&] { expectSavesRemoveTheTemporariesOfGoneWritersOnly(dir); }));
}

TEST(FileSafety, AFullDiskIsNamedWhateverTheWriterMadeOfIt)
{
  FileSafetyTempDir dir;
  const std::string path = dir / "saved.bin";
  fileSafetyPut(path, "old");
  // Writes past 1000 bytes fail with EFBIG, as on a full disk.
  struct rlimit saved;
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = 1000;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limited));
  std::string message;
  try {
    FileUtils::writeFileAtomically(path, [](std::ostream& out) {
      try {
        out << std::string(200000, 'x');
        out.flush();
      } catch (const std::ios_base::failure&) {
        // As a serialisation library reports any stream failure.
        throw std::runtime_error("I/O error");
      }
    });
  } catch (const std::exception& e) {
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ("Failed to write file " + path + ": File too large", message);
  EXPECT_EQ("old", fileSafetyBytes(path));
  EXPECT_EQ(std::vector<std::string>{"saved.bin"}, dir.names());
}

TEST(FileSafety, WhatIsNoParameterFileIsRefusedBeforeItIsRead)
{
  FileSafetyTempDir dir;
  ASSERT_EQ(0, ::mkfifo((dir / "pipe.json").c_str(), 0600));
  sfs::create_symlink("/dev/zero", dir / "zero.json");
  sfs::create_directory(dir / "folder.json");
  const std::size_t bound = FileUtils::MAX_PARAMETER_FILE_BYTES;
  // Sparse: no bytes are written.
  fileSafetyPut(dir / "big.json", "");
  sfs::resize_file(dir / "big.json", bound + 1);
  const std::string tooLarge = ": it holds more than " + std::to_string(bound) +
                               " bytes, more than any parameter file";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/dev/zero", ": it is not a regular file"},
      {dir / "zero.json", ": it is not a regular file"},
      {dir / "pipe.json", ": it is not a regular file"},
      {dir / "folder.json", ": it is a directory"},
      {dir / "big.json", tooLarge},
  };
  // A read that waited for the pipe's writer, or read the endless device,
  // would hold the test for good: the reads run in a child with a limit.
  EXPECT_EQ("exit 0", testutil::expectationsInChildWithin(testutil::WAIT_LIMIT_SECONDS, [&] {
              for (const auto& c : cases)
                EXPECT_THROW_MSG(FileUtils::readParameterFile(c.first), std::runtime_error,
                                 "Failed to read file " + c.first + c.second);
            }));
  EXPECT_THROW_MSG(FileUtils::readParameterFile(dir / "missing.json"), std::runtime_error,
                   "Failed to open file " + (dir / "missing.json") +
                       ": No such file or directory");
  // Up to the bound a file is read whole.
  sfs::resize_file(dir / "big.json", bound);
  EXPECT_EQ(bound, FileUtils::readParameterFile(dir / "big.json").size());
}

TEST(FileSafety, AFileToLoadIsOpenedWithoutWaitingAndRefusedWithTheReason)
{
  FileSafetyTempDir dir;
  ASSERT_EQ(0, ::mkfifo((dir / "pipe.bin").c_str(), 0600));
  sfs::create_symlink("/dev/zero", dir / "zero.bin");
  sfs::create_directory(dir / "folder.bin");
  sfs::create_symlink("loop.bin", dir / "loop.bin");
  fileSafetyPut(dir / "plain.bin", "data");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir / "pipe.bin", "it is not a regular file"},
      {"/dev/zero", "it is not a regular file"},
      {dir / "zero.bin", "it is not a regular file"},
      {dir / "folder.bin", "it is a directory"},
      {dir / "missing.bin", "No such file or directory"},
      {dir / "loop.bin", "Too many levels of symbolic links"},
      {dir / "plain.bin/inside.bin", "Not a directory"},
  };
  // A pipe without a writer would hold every one of these for good: they
  // run in a child with a limit.
  EXPECT_EQ("exit 0", testutil::expectationsInChildWithin(testutil::WAIT_LIMIT_SECONDS, [&] {
              for (const auto& c : cases) {
                const std::string expected = "Failed to open file " + c.first + ": " + c.second;
                EXPECT_THROW_MSG(FileUtils::openIfstream(c.first), std::runtime_error, expected);
                EXPECT_THROW_MSG(foundationtest::Note().loadFromFile(c.first),
                                 std::runtime_error, expected);
                EXPECT_THROW_MSG(Saveable::loadFromFileWithoutContext(c.first),
                                 std::runtime_error, expected);
              }
            }));
  std::ifstream in = FileUtils::openIfstream(dir / "plain.bin");
  EXPECT_EQ("data", std::string(std::istreambuf_iterator<char>(in), {}));
}
