// Cleaning a storage folder removes only what storages wrote there, never a
// protected folder under any spelling, never a folder being written, and
// works through the folder it opened. Every case works inside a fresh
// temporary folder, with the working and home folders moved into it.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <optional>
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

/// A fresh temporary folder holding the working folder (home/work) and the
/// home folder (home) until the end of its scope; removed with its contents
/// at the end.
class StorageFolderSandbox
{
public:
  StorageFolderSandbox() : dir(FileUtils::createUniqueTempDir())
  {
    sfs::create_directories(work());
    moved.emplace(work(), home());
  }
  ~StorageFolderSandbox()
  {
    moved.reset();
    std::error_code ignored;
    sfs::remove_all(dir, ignored);
  }
  StorageFolderSandbox(const StorageFolderSandbox&) = delete;
  StorageFolderSandbox& operator=(const StorageFolderSandbox&) = delete;

  const std::string& root() const { return dir; }
  std::string home() const { return dir + "/home"; }
  std::string work() const { return dir + "/home/work"; }

private:
  std::string dir;
  std::optional<foundationtest::WorkingAndHomeScope> moved;
};

std::vector<std::string> storageFolderNames(const std::string& folder)
{
  std::vector<std::string> names;
  for (const auto& entry : sfs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void storageFolderPut(const std::string& path, const std::string& bytes)
{
  std::ofstream(path, std::ios::binary) << bytes;
}

/// What a storage writes: buffers named as a data set names them, writers'
/// temporaries, and a buffer saved under a name of the user's (with the
/// record of that name).
void putWhatStoragesWrite(const std::string& folder)
{
  FileStorage(folder, false).save(foundationtest::Note(-1, "kept"), "my tile");
  for (const char* name : {"header", "metadata", "batch-0", "batch-17"})
    storageFolderPut(folder + "/" + name, "x");
  storageFolderPut(folder + "/.batch-2.tmp.123.4", "part");
  storageFolderPut(folder + "/.batch-3.tmp.0", "part");
}

/// The three ways of cleaning a folder.
const std::vector<std::pair<std::string, std::function<void(const std::string&)>>>&
cleaningDoors()
{
  static const std::vector<std::pair<std::string, std::function<void(const std::string&)>>>
      doors = {
          {"FileStorage", [](const std::string& path) { FileStorage(path, true); }},
          {"createCleanDir", [](const std::string& path) { FileUtils::createCleanDir(path); }},
          {"removeDir", [](const std::string& path) { FileUtils::removeDir(path); }},
      };
  return doors;
}

/// A note whose save writes part of its bytes and then raises, as a save
/// does that meets a full disk or a bug part-way.
class RaisingNote : public foundationtest::Note
{
public:
  void saveImpl(std::ostream& out) const override
  {
    BinIoUtils::writeString(out, "part of it");
    throw std::runtime_error("the save gave up part-way");
  }
};

/// A note of many bytes written as an engine writes: a failure of the
/// stream is caught and thrown again in the engine's own words, which name
/// neither the file nor the reason.
class EngineWordedNote : public foundationtest::Note
{
public:
  void saveImpl(std::ostream& out) const override
  {
    const auto mask = out.exceptions();
    try {
      out.exceptions(std::ios_base::badbit | std::ios_base::failbit);
      const std::string bytes(1 << 18, 'x');
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    } catch (const std::ios_base::failure&) {
      out.exceptions(mask);
      throw std::runtime_error("I/O error");
    }
    out.exceptions(mask);
  }
};

/// Runs call in a forked child whose files cannot grow past limit bytes (a
/// full disk to every write); the child's failures count what call
/// reports as failed.
int failuresInChildWithFileSizeLimit(rlim_t limit, const std::function<int()>& call)
{
  const std::string end = testutil::runInChildWithin(testutil::WAIT_LIMIT_SECONDS, [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limited{limit, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limited);
    return call();
  });
  if (end.rfind("exit ", 0) != 0) {
    ADD_FAILURE() << "the child " << end;
    return -1;
  }
  return std::stoi(end.substr(5));
}

/// 1 unless call throws a message holding text.
int refusedWith(const std::function<void()>& call, const std::string& text)
{
  try {
    call();
  } catch (const std::exception& e) {
    return std::string(e.what()).find(text) == std::string::npos ? 1 : 0;
  }
  return 1;
}

} // namespace

TEST(StorageFolder, AWriteThatFailedNeverReplacesACompleteDataSet)
{
  StorageFolderSandbox sandbox;
  const std::vector<std::string> dataSet = {"batch-0", "header", "metadata"};
  struct Case
  {
    const char* name;
    /// Writes through a new storage of "store", released on return; the
    /// failures it saw.
    std::function<int()> write;
    /// What "store" holds then.
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"its only write, on a full disk",
       [] {
         return failuresInChildWithFileSizeLimit(0, [] {
           FileStorage storage("store", true);
           return refusedWith([&] { storage.save(foundationtest::Note(-1, "new"), "header"); },
                              "Failed to write file store/header: File too large");
         });
       },
       dataSet},
      {"its only write, raising part-way",
       [] {
         FileStorage storage("store", true);
         return refusedWith([&] { storage.save(RaisingNote(), "t"); }, "gave up part-way");
       },
       dataSet},
      {"a write after one that was committed",
       [] {
         FileStorage storage("store", true);
         storage.save(foundationtest::Note(-1, "new"), "a");
         return refusedWith([&] { storage.save(RaisingNote(), "t"); }, "gave up part-way");
       },
       dataSet},
      {"a write done again after it failed",
       [] {
         FileStorage storage("store", true);
         const int failures =
             refusedWith([&] { storage.save(RaisingNote(), "t"); }, "gave up part-way");
         storage.save(foundationtest::Note(-1, "new"), "t");
         return failures;
       },
       {".buffer-names", "t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    sfs::remove_all("store", ignored);
    sfs::create_directory("store");
    for (const std::string& name : dataSet)
      storageFolderPut("store/" + name, "old " + name);
    EXPECT_EQ(0, c.write());
    EXPECT_EQ(c.left, storageFolderNames("store"));
    EXPECT_EQ(std::vector<std::string>{"store"}, storageFolderNames("."));
    if (c.left == dataSet)
      for (const std::string& name : dataSet) {
        std::ifstream in("store/" + name, std::ios::binary);
        EXPECT_EQ("old " + name, std::string(std::istreambuf_iterator<char>(in), {})) << name;
      }
  }
}

TEST(StorageFolder, AFullDiskIsNamedInTheFilesWordsHoweverTheWriterWordsIt)
{
  StorageFolderSandbox sandbox;
  EXPECT_EQ(0, failuresInChildWithFileSizeLimit(1000, [] {
              FileStorage storage("store", true);
              int failures = refusedWith([&] { storage.save(EngineWordedNote(), "t"); },
                                         "Failed to write file store/t: File too large");
              failures += refusedWith([] { EngineWordedNote().saveToFile("t.bin"); },
                                      "Failed to write file t.bin: File too large");
              return failures;
            }));
  EXPECT_EQ(std::vector<std::string>{"store"}, storageFolderNames("."));
  EXPECT_TRUE(storageFolderNames("store").empty());
  // A writer's own failure that no write caused passes as it is.
  FileStorage storage("store", true);
  EXPECT_THROW_MSG(storage.save(RaisingNote(), "t"), std::runtime_error,
                   "the save gave up part-way");
}

TEST(StorageFolder, CleaningRemovesWhatStoragesWroteAndNothingElse)
{
  StorageFolderSandbox sandbox;
  struct Case
  {
    const char* name;
    std::function<void(const std::string& folder)> put;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"a user's file", [](const std::string& f) { storageFolderPut(f + "/notes.txt", "mine"); },
       "it holds the file \"notes.txt\", which no storage wrote"},
      {"a subfolder", [](const std::string& f) { sfs::create_directory(f + "/sub"); },
       "it holds the folder \"sub\", which no storage wrote"},
      {"a link", [](const std::string& f) { sfs::create_symlink(".", f + "/batch-9"); },
       "it holds the link \"batch-9\", which no storage wrote"},
      {"a pipe", [](const std::string& f) { ::mkfifo((f + "/batch-5").c_str(), 0600); },
       "it holds the special file \"batch-5\", which no storage wrote"},
      {"the first in name order",
       [](const std::string& f) {
         storageFolderPut(f + "/b.txt", "mine");
         sfs::create_directory(f + "/a");
       },
       "it holds the folder \"a\", which no storage wrote"},
      // What a file holds does not make it a storage's: a saved object of
      // the user's, and one of the same bytes as a buffer beside it.
      {"a saved object",
       [](const std::string& f) { foundationtest::Note(-1, "mine").saveToFile(f + "/ctx.bin"); },
       "it holds the file \"ctx.bin\", which no storage wrote"},
      {"a copy of a buffer",
       [](const std::string& f) { sfs::copy_file(f + "/my tile", f + "/my tile copy"); },
       "it holds the file \"my tile copy\", which no storage wrote"},
      // Nor does a name that only looks like a temporary.
      {"no temporary",
       [](const std::string& f) { storageFolderPut(f + "/.notes.tmp.txt", "mine"); },
       "it holds the file \".notes.tmp.txt\", which no storage wrote"},
      {"a record that is a link",
       [](const std::string& f) {
         sfs::remove(f + "/.buffer-names");
         sfs::create_symlink("my tile", f + "/.buffer-names");
       },
       "it holds the link \".buffer-names\", which no storage wrote"},
  };
  for (const auto& door : cleaningDoors()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(door.first + ": " + c.name);
      const std::string folder = "folder";
      sfs::create_directory(folder);
      putWhatStoragesWrite(folder);
      c.put(folder);
      const std::vector<std::string> before = storageFolderNames(folder);
      EXPECT_THROW_MSG(door.second(folder), std::runtime_error,
                       "Refusing to remove the directory folder: " + c.refusal);
      EXPECT_EQ(before, storageFolderNames(folder));
      sfs::remove_all(folder);
    }
    SCOPED_TRACE(door.first);
    sfs::create_directory("folder");
    putWhatStoragesWrite("folder");
    door.second("folder");
    EXPECT_EQ(door.first != "removeDir", sfs::exists("folder"));
    if (sfs::exists("folder")) {
      EXPECT_TRUE(sfs::is_empty("folder"));
    }
    sfs::remove_all("folder");
    EXPECT_TRUE(sfs::is_empty("."));
  }
}

TEST(StorageFolder, ProtectedFoldersAreKnownByIdentityNotByName)
{
  StorageFolderSandbox sandbox;
  // Folders holding only what storages write: only their identity can
  // refuse them.
  putWhatStoragesWrite(sandbox.home());
  putWhatStoragesWrite(sandbox.work());
  sfs::create_symlink(sandbox.home(), sandbox.root() + "/home_link");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/" + sandbox.home(), "it is the home folder"},
      {"//" + sandbox.home() + "//", "it is the home folder"},
      {sandbox.root() + "/home_link/.", "it is the home folder"},
      {"/" + sandbox.work(), "it is the working folder"},
      {"../work", "it is the working folder"},
  };
  for (const auto& door : cleaningDoors())
    for (const auto& c : cases) {
      SCOPED_TRACE(door.first + ": " + c.first);
      EXPECT_THROW_HAS(door.second(c.first), std::runtime_error,
                       "Refusing to remove the directory " + c.first + " (");
      EXPECT_THROW_HAS(door.second(c.first), std::runtime_error, c.second);
    }
  EXPECT_EQ(9u, storageFolderNames(sandbox.home()).size()); // and "work"
  EXPECT_EQ(8u, storageFolderNames(sandbox.work()).size());
}

TEST(StorageFolder, ALinkInTheFoldersPlaceIsReplacedAndWhatItNamesKept)
{
  StorageFolderSandbox sandbox;
  sfs::create_directory("target");
  putWhatStoragesWrite("target");
  const std::vector<std::string> kept = storageFolderNames("target");
  for (const auto& door : cleaningDoors()) {
    SCOPED_TRACE(door.first);
    sfs::create_symlink("target", "linked");
    door.second("linked");
    EXPECT_EQ(door.first != "removeDir", sfs::is_directory("linked"));
    EXPECT_FALSE(sfs::is_symlink("linked"));
    EXPECT_EQ(kept, storageFolderNames("target"));
    sfs::remove_all("linked");
  }
}

TEST(StorageFolder, TheFolderItselfIsNeverAFile)
{
  StorageFolderSandbox sandbox;
  storageFolderPut("results.bin", "mine");
  for (const auto& door : cleaningDoors()) {
    SCOPED_TRACE(door.first);
    EXPECT_THROW_MSG(door.second("results.bin"), std::runtime_error,
                     "Refusing to remove the directory results.bin: it is a file, "
                     "not a directory");
  }
  EXPECT_TRUE(sfs::is_regular_file("results.bin"));
}

TEST(StorageFolder, AFolderBeingWrittenIsNeverCleaned)
{
  StorageFolderSandbox sandbox;
  sfs::create_directory("parent");
  auto writer = std::make_shared<FileStorage>("parent/store", true);
  writer->save(foundationtest::Note(-1, "first"), "first");
  const std::string busy = "is being written by another FileStorage of this process";
  for (const auto& door : cleaningDoors()) {
    SCOPED_TRACE(door.first);
    EXPECT_THROW_HAS(door.second("parent/store"), std::runtime_error, busy);
  }
  // Nor a folder above it, which holds it as a subfolder.
  EXPECT_THROW_HAS(FileUtils::removeDir("parent"), std::runtime_error,
                   "it holds the folder \"store\"");
  // Another storage of this process may read the folder, not write it.
  FileStorage reader("parent/store", false);
  EXPECT_NO_THROW(reader.openForRead("first").close());
  EXPECT_THROW_HAS(reader.save(foundationtest::Note(-1, "x"), "second"),
                   std::runtime_error, busy);

  // A forked child, which holds a copy of the writer, can neither clean the
  // folder nor write through its copy; one that waited for the writer's lock
  // would wait for good, so it has a limit.
  EXPECT_EQ("exit 0", testutil::runInChildWithin(testutil::WAIT_LIMIT_SECONDS, [&] {
    int failures = 0;
    const auto refused = [&failures](const std::function<void()>& call,
                                     const std::string& text) {
      try {
        call();
        ++failures;
      } catch (const std::exception& e) {
        if (std::string(e.what()).find(text) == std::string::npos)
          ++failures;
      }
    };
    refused([] { FileStorage("parent/store", true); }, "is being written by another process");
    refused([&] { writer->save(foundationtest::Note(-1, "x"), "from child"); },
            "a forked process cannot write through it");
    return failures;
  }));

  // The writer goes on; once it is released the folder is free.
  writer->save(foundationtest::Note(-1, "second"), "second");
  EXPECT_EQ((std::vector<std::string>{".buffer-names", "first", "second"}),
            storageFolderNames("parent/store"));
  writer.reset();
  FileUtils::removeDir("parent/store");
  EXPECT_FALSE(sfs::exists("parent/store"));
}

TEST(StorageFolder, AWriterWhoseFolderWasReplacedRefusesToWrite)
{
  StorageFolderSandbox sandbox;
  sfs::create_directory("elsewhere");
  struct Case
  {
    const char* name;
    std::function<void()> replace;
  };
  const std::vector<Case> cases = {
      {"removed", [] { sfs::remove_all("store"); }},
      {"removed and made again",
       [] {
         sfs::remove_all("store");
         sfs::create_directory("store");
       }},
      {"renamed and a link put in its place",
       [] {
         sfs::rename("store", "moved");
         sfs::create_symlink("elsewhere", "store");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileStorage writer("store", true);
    writer.save(foundationtest::Note(-1, "a"), "a");
    c.replace();
    EXPECT_THROW_MSG(writer.save(foundationtest::Note(-1, "b"), "b"), std::runtime_error,
                     "FileStorage at path store cannot be written: its folder was "
                     "removed or replaced after the storage opened it");
    EXPECT_TRUE(sfs::is_empty("elsewhere"));
    std::error_code ignored;
    sfs::remove_all("store", ignored);
    sfs::remove_all("moved", ignored);
  }
}

TEST(StorageFolder, PathsTheSystemCannotReachAreNamedInTheLibrarysWords)
{
  StorageFolderSandbox sandbox;
  std::string deepFolders;
  for (int i = 0; i < 2100; ++i)
    deepFolders += "d/";
  for (const std::string& deep : {std::string(5000, 'a'), deepFolders + "store"}) {
    SCOPED_TRACE(deep.size());
    EXPECT_THROW_MSG(FileStorage(deep, true), std::runtime_error,
                     "Cannot create the directory " + deep + ": File name too long");
    EXPECT_THROW_MSG(FileStorage(deep, false), std::runtime_error,
                     "Cannot open FileStorage with path " + deep + ": File name too long");
    EXPECT_THROW_MSG(FileUtils::removeDir(deep), std::runtime_error,
                     "Cannot remove the directory " + deep + ": File name too long");
  }
  // A working folder removed under the process.
  sfs::create_directory("gone");
  sfs::current_path("gone");
  sfs::remove("../gone");
  EXPECT_THROW_MSG(FileStorage("store", true), std::runtime_error,
                   "Cannot create the directory store: No such file or directory");
  EXPECT_THROW_MSG(FileStorage("store", false), std::invalid_argument,
                   "Cannot open FileStorage with path store: path doesn't exist. "
                   "Create it or turn on the 'create' flag.");
  EXPECT_NO_THROW(FileUtils::removeDir("store"));
  EXPECT_THROW_MSG(FileUtils::resolvePath("store"), std::runtime_error,
                   "Cannot resolve the path store: the working folder no longer exists");
}

TEST(StorageFolder, TheRecordOfBufferNamesHoldsOnlyNamesOfBuffersPutInPlace)
{
  StorageFolderSandbox sandbox;
  sfs::create_directory("store");
  // An entry cut short by a kill does not run into the next one.
  storageFolderPut("store/.buffer-names", std::string("kept\0ab", 7));
  storageFolderPut("store/kept", "a buffer");
  {
    FileStorage storage("store", false);
    storage.save(foundationtest::Note(-1, "x"), "tile");
    // A buffer whose name was taken before it was put in place leaves no
    // name behind.
    Buffer late = storage.openForWrite("late");
    late.out() << "bytes";
    storageFolderPut("store/late", "mine");
    EXPECT_THROW_HAS(late.close(), std::invalid_argument, "but file already exists.");
  }
  storageFolderPut("store/abtile", "mine");
  EXPECT_THROW_MSG(FileStorage("store", true), std::runtime_error,
                   "Refusing to remove the directory store: it holds the file \"abtile\", "
                   "which no storage wrote");
  sfs::remove("store/abtile");
  EXPECT_THROW_MSG(FileStorage("store", true), std::runtime_error,
                   "Refusing to remove the directory store: it holds the file \"late\", "
                   "which no storage wrote");
  sfs::remove("store/late");
  FileStorage("store", true);
  EXPECT_TRUE(sfs::is_empty("store"));
}

TEST(StorageFolder, NamesOfTheStoragesOwnFilesAreNoBufferNames)
{
  StorageFolderSandbox sandbox;
  FileStorage storage("store", true);
  for (const std::string name : {".buffer-names", ".staging-mark", ".tile.tmp.0", ".tile.tmp.12.3"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW_MSG(storage.save(foundationtest::Note(-1, "x"), name), std::invalid_argument,
                     "Illegal buffer name: " + name +
                         ": FileStorage keeps files of its own under such names");
  }
  // Names that only look alike are the user's to give.
  for (const std::string name : {".staging-marks", ".tile.tmp", ".tile.tmp.01", ".tile.tmp.x",
                                 "tile.tmp.0"})
    storage.save(foundationtest::Note(-1, "x"), name);
  EXPECT_EQ((std::vector<std::string>{".staging-marks", ".tile.tmp", ".tile.tmp.01",
                                      ".tile.tmp.x", "tile.tmp.0"}),
            storage.listBuffers().value());
}

TEST(StorageFolder, ARecordOfBufferNamesNoStorageCouldWriteCostsNeitherTimeNorMemory)
{
  StorageFolderSandbox sandbox;
  sfs::create_directory("store");
  // A tail without a NUL far longer than any name: cut off in blocks, not
  // byte by byte (a byte at a time, 60 MB took half a minute).
  storageFolderPut("store/.buffer-names", std::string("kept\0", 5) + std::string(60 << 20, 'x'));
  storageFolderPut("store/kept", "a buffer");
  FileStorage("store", false).save(foundationtest::Note(-1, "x"), "tile");
  EXPECT_EQ(std::string("kept\0tile\0", 10).size(), sfs::file_size("store/.buffer-names"));
  FileStorage("store", true);
  EXPECT_TRUE(sfs::is_empty("store"));

  // One beyond what any storage writes is refused before it is read (a
  // sparse terabyte would not fit in memory), by cleaning and by a save.
  storageFolderPut("store/.buffer-names", "");
  sfs::resize_file("store/.buffer-names", std::uintmax_t(1) << 40);
  EXPECT_THROW_MSG(FileStorage("store", true), std::runtime_error,
                   "Cannot read store/.buffer-names, larger than a record of buffer names "
                   "grows: File too large");
  EXPECT_THROW_MSG(FileStorage("store", false).save(foundationtest::Note(-1, "x"), "tile"),
                   std::runtime_error,
                   "FileStorage at path store failed to record the name of the buffer tile in "
                   "store/.buffer-names: File too large");
  EXPECT_FALSE(sfs::exists("store/tile"));
}

TEST(StorageFolder, WhatIsNoRegularFileIsRefusedWithoutWaitingNamingWhatItIs)
{
  StorageFolderSandbox sandbox;
  sfs::create_directory("store");
  putWhatStoragesWrite("store");
  // What stands in a buffer's place: a pipe no writer opens would hold an
  // open that waited for good, so the reads run in a child ended after a
  // limit.
  const std::vector<std::pair<std::function<void(const std::string&)>, std::string>> kinds = {
      {[](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, "It is not a regular file"},
      {[](const std::string& p) { sfs::create_symlink("/dev/zero", p); },
       "It is not a regular file"},
      {[](const std::string& p) { sfs::create_directory(p); }, "It is a directory"},
  };
  const std::vector<std::string> names = {"my tile", "header", "metadata", "batch-17"};
  for (const auto& kind : kinds)
    for (const std::string& name : names) {
      SCOPED_TRACE(name + ": " + kind.second);
      const std::string path = "store/" + name;
      sfs::rename(path, "kept");
      kind.first(path);
      EXPECT_EQ(0, testutil::exitStatusInChildWithin(testutil::WAIT_LIMIT_SECONDS, [&] {
                  FileStorage storage("store", false);
                  const std::string refusal = "FileStorage at path " + path +
                                              " failed to open file " + name + " for reading. " +
                                              kind.second;
                  return refusedWith([&] { storage.openForRead(name); }, refusal);
                }));
      sfs::remove(path);
      sfs::rename("kept", path);
    }
  // The reason of a file that cannot be opened is named too.
  EXPECT_THROW_MSG(FileStorage("store", false).openForRead("absent"), std::runtime_error,
                   "FileStorage at path store/absent failed to open file absent for reading. "
                   "No such file or directory");
}

TEST(StorageFolder, OnlyTheFoldersARewriteMarkedAreRemovedBesideItsFolder)
{
  StorageFolderSandbox sandbox;
  sfs::create_directory("store");
  for (const char* name : {"header", "metadata", "batch-0"})
    storageFolderPut(std::string("store/") + name, "old");
  // A rewrite killed after its first write leaves its folder, which it
  // marked as its own, beside the data set.
  ASSERT_EQ(-1, testutil::exitStatusInChildWithin(testutil::WAIT_LIMIT_SECONDS, [] {
              FileStorage storage("store", true);
              storage.save(foundationtest::Note(-1, "new"), "header");
              ::kill(::getpid(), SIGKILL);
              return 0;
            }));
  std::vector<std::string> left = storageFolderNames(".");
  ASSERT_EQ(2u, left.size());
  const std::string marked = left[0];
  ASSERT_EQ(0u, marked.find(".store.staging.")) << marked;
  // Folders so named that hold no mark of a rewrite: a user's, an empty
  // one, and one a writer of an earlier commit left. None is known for a
  // storage's, and each stays.
  const std::vector<std::string> unmarked = {".store.staging.99999.1.2", ".store.staging.mine",
                                             ".store.staging.x"};
  for (const std::string& folder : unmarked)
    sfs::create_directory(folder);
  storageFolderPut(".store.staging.mine/batch-0", "mine");
  storageFolderPut(".store.staging.99999.1.2/batch-0", "part");
  storageFolderPut(".store.staging.99999.1.2/.batch-1.tmp.99999.3", "part");
  const auto expectUnmarkedKept = [&] {
    for (const std::string& folder : unmarked)
      EXPECT_TRUE(sfs::is_directory(folder)) << folder;
    EXPECT_EQ(std::vector<std::string>{"batch-0"}, storageFolderNames(".store.staging.mine"));
    EXPECT_EQ(2u, storageFolderNames(".store.staging.99999.1.2").size());
  };
  // Kept aside to be put back: a cleaning from elsewhere removes it.
  sfs::copy(marked, "saved");
  // The working folder is never removed, marked or not.
  for (const std::string& working : {marked, std::string(".store.staging.x")}) {
    SCOPED_TRACE(working);
    if (!sfs::exists(marked))
      sfs::copy("saved", marked);
    sfs::current_path(working);
    { FileStorage storage("../store", true); }
    EXPECT_TRUE(sfs::is_directory(sfs::current_path()));
    sfs::current_path("..");
    expectUnmarkedKept();
  }
  // From elsewhere, the marked folder goes with the next cleaning.
  for (const auto& door : cleaningDoors()) {
    if (door.first == "removeDir")
      continue;
    SCOPED_TRACE(door.first);
    if (!sfs::exists(marked))
      sfs::copy("saved", marked);
    door.second("store");
    EXPECT_FALSE(sfs::exists(marked));
    expectUnmarkedKept();
  }
}

TEST(StorageFolder, AFolderWhoseMarkAKillLeftEmptyIsALeftoverOnceNoWriterHoldsIt)
{
  StorageFolderSandbox sandbox;
  // A whole data set beside the path, whose writer was killed as it marked
  // it a leftover: the mark is truncated, and nothing is written in it.
  const std::string left = ".store.staging.5.6.7";
  const std::vector<std::string> dataSet = {"batch-0", "header", "metadata"};
  const auto putDataSet = [&](const std::string& folder) {
    sfs::create_directory(folder);
    for (const std::string& name : dataSet)
      storageFolderPut(folder + "/" + name, "old");
  };
  // The doors that remove leftovers: a cleaning with a complete data set at
  // the path, and an open that finds the path empty (and never puts a
  // leftover back there).
  const std::vector<std::pair<std::string, std::function<void()>>> doors = {
      {"a cleaning", [] { FileStorage("store", true); }},
      {"an open of an empty path",
       [] {
         EXPECT_THROW_MSG(FileStorage("store", false), std::invalid_argument,
                          "Cannot open FileStorage with path store: path doesn't exist. "
                          "Create it or turn on the 'create' flag.");
       }},
  };
  for (const auto& door : doors) {
    SCOPED_TRACE(door.first);
    sfs::remove_all("store");
    if (door.first == "a cleaning")
      putDataSet("store");
    putDataSet(left);
    storageFolderPut(left + "/.staging-mark", "");
    std::vector<std::string> marked = dataSet;
    marked.insert(marked.begin(), ".staging-mark");
    // Held by its writer: it stays.
    const int held = ::open(left.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(0, ::flock(held, LOCK_EX | LOCK_NB));
    door.second();
    ::close(held);
    EXPECT_EQ(marked, storageFolderNames(left));
    // Its writer gone, it goes.
    door.second();
    EXPECT_FALSE(sfs::exists(left));
    // And one holding a file of the user's stays, as every folder does.
    putDataSet(left);
    storageFolderPut(left + "/.staging-mark", "");
    storageFolderPut(left + "/notes.txt", "mine");
    door.second();
    marked.push_back("notes.txt");
    EXPECT_EQ(marked, storageFolderNames(left));
    sfs::remove_all(left);
  }
}

TEST(StorageFolder, AFolderReadOnlyToItsOwnerIsRefusedBeforeAnythingIsRemoved)
{
  StorageFolderSandbox sandbox;
  sfs::create_directory("store");
  putWhatStoragesWrite("store");
  const std::vector<std::string> held = storageFolderNames("store");
  // Its owner, whom no permission check lets pass: an unprivileged user
  // when the tests run as root.
  const bool root = ::geteuid() == 0;
  const uid_t nobody = 65534;
  if (root) {
    for (const std::string& folder : {sandbox.root(), sandbox.home()})
      ASSERT_EQ(0, ::chmod(folder.c_str(), 0755));
    for (const std::string& entry : {sandbox.work(), sandbox.work() + "/store"})
      ASSERT_EQ(0, ::chown(entry.c_str(), nobody, nobody));
  }
  ASSERT_EQ(0, ::chmod("store", 0555));
  const std::string end = testutil::runInChildWithin(testutil::WAIT_LIMIT_SECONDS, [&] {
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
      return 100;
    int wrong = 0;
    for (const auto& door : cleaningDoors())
      wrong += refusedWith([&] { door.second("store"); },
                           "Refusing to remove the directory store: its entries cannot be "
                           "removed: Permission denied");
    return wrong;
  });
  EXPECT_EQ("exit 0", end);
  ASSERT_EQ(0, ::chmod("store", 0755));
  EXPECT_EQ(held, storageFolderNames("store"));
  EXPECT_EQ(std::vector<std::string>{"store"}, storageFolderNames("."));
}
