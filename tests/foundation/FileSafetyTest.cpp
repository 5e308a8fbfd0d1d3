// The library's writers never destroy what a user has: a file is replaced
// only by a whole new one, a storage buffer abandoned part-way leaves
// nothing, a path cut short by a NUL is refused, and a folder that resolves
// to the working folder, one above it or the home folder is never removed.
// Every destructive case works inside a fresh temporary folder.
#include <sys/stat.h>
#include <unistd.h>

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
  // The folder holds the buffers alone.
  const std::vector<std::string> left = {"item"};
  std::vector<std::string> names;
  for (const auto& entry : sfs::directory_iterator(root))
    names.push_back(entry.path().filename().string());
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
    foundationtest::Note(-1, "old").saveToFile("results/old.bin");
    FileUtils::createCleanDir("./results");
    EXPECT_TRUE(sfs::is_empty("results"));
  }
  for (const std::string& folder : {dir / "home", dir / "home/work", here})
    EXPECT_EQ("user data", fileSafetyBytes(folder + "/keep.txt")) << folder;
}
