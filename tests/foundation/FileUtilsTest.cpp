/*
 * Checks the FileUtils helpers by what they return, print or leave on disk: splitting paths,
 * creating, removing and cleaning directories, opening streams with their error texts, printing
 * file sizes, and checking or sorting file names by extension. The tests work on real files and
 * folders relative to the current directory and do not remove most of what they create. Two local
 * helpers write a file of a given size and wrap text in a shared input stream. Errors are compared
 * as whole texts through messageOf, so any change in a FileUtils message wording shows up here.
 */
#include "hebase/FileUtils.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

namespace {

// The stream is a temporary, so the file is written, flushed and closed at the end of the
// statement, before reportFileSize measures it; an existing file of that name is truncated.
void writeBytes(const std::string& path, std::size_t n)
{
  std::ofstream(path, std::ios::binary) << std::string(n, 'x');
}

// Returned as shared_ptr<istream> because sortByExtension and rewindStreams take vectors of that
// type, and the tests compare those pointers to see which stream went where.
std::shared_ptr<std::istream> streamOf(const std::string& text)
{
  return std::make_shared<std::istringstream>(text);
}

} // namespace

TEST(FileUtils, PathParts)
{
  // Only the last dot counts, so "b.tar.gz" gives ".gz", and a name with no dot gives an empty
  // string.
  EXPECT_EQ(FileUtils::extractExtension("a/b.tar.gz"), ".gz");
  EXPECT_EQ(FileUtils::extractExtension("a/b"), "");
  EXPECT_EQ(FileUtils::extractFilename("a/b.txt"), "b.txt");
  EXPECT_EQ(FileUtils::extractDirectory("a/b.txt"), "a");
  // A bare file name has an empty directory part, not ".".
  EXPECT_EQ(FileUtils::extractDirectory("b.txt"), "");
  // Backslash and forward slash both count as separators.
  EXPECT_TRUE(FileUtils::pathHasSeparators("a\\b"));
  EXPECT_TRUE(FileUtils::pathHasSeparators("a/b"));
  EXPECT_FALSE(FileUtils::pathHasSeparators("ab"));
  EXPECT_EQ(PlainModel::ONNX, ".onnx");
  EXPECT_EQ(PlainModel::JSON, ".json");
  EXPECT_EQ(PlainModel::CSV, ".csv");
  EXPECT_EQ(PlainModel::HDF5, ".h5");
}

TEST(FileUtils, DirectoriesAreCreatedRemovedAndCleaned)
{
  // Creating a directory that already exists must not throw.
  FileUtils::createDir("one");
  FileUtils::createDir("one");
  EXPECT_TRUE(FileUtils::fileExists("one"));
  // createDir makes one level only, so a missing parent throws; createDirRecursive makes every
  // level.
  EXPECT_ANY_THROW(FileUtils::createDir("nope/child"));
  FileUtils::createDirRecursive("deep/er/est");
  EXPECT_TRUE(std::filesystem::is_directory("deep/er/est"));
  // Only a folder of what storages write is removed.
  EXPECT_EQ(messageOf([] { FileUtils::removeDir("deep"); }),
            "Refusing to remove the directory deep: it holds the folder \"er\", "
            "which no storage wrote");
  EXPECT_TRUE(std::filesystem::is_directory("deep/er/est"));
  // A leaf directory with nothing in it is removed; the refusal above left the tree whole.
  FileUtils::removeDir("deep/er/est");
  EXPECT_FALSE(FileUtils::fileExists("deep/er/est"));
  // Removing a directory that is not there does nothing.
  EXPECT_NO_THROW(FileUtils::removeDir("not_there"));
  EXPECT_EQ(messageOf([] { FileUtils::removeDir("ab"); }),
            "dirName must contain at least 3 characters");

  FileUtils::createDir("./output");
  std::ofstream("./output/batch-0") << "x";
  // Cleaning an existing directory empties it and keeps the directory itself.
  FileUtils::createCleanDir("./output");
  EXPECT_TRUE(std::filesystem::is_directory("./output"));
  EXPECT_FALSE(FileUtils::fileExists("./output/batch-0"));
  // The reported count leaves out a leading "./" or "/", as the messages below show: "./x" counts
  // 1 and "/" counts 0, while "./output/x" and "abc" reach three.
  EXPECT_NO_THROW(FileUtils::createCleanDir("./output/x"));
  EXPECT_NO_THROW(FileUtils::createCleanDir("abc"));
  EXPECT_EQ(messageOf([] { FileUtils::createCleanDir("./x"); }),
            "Cannot create a clean directory ./x with 1 characters, name must "
            "contain at least 3 characters");
  EXPECT_EQ(messageOf([] { FileUtils::createCleanDir("/"); }),
            "Cannot create a clean directory / with 0 characters, name must "
            "contain at least 3 characters");
}

TEST(FileUtils, OpeningStreams)
{
  // The read opener appends the system error text; the write opener's message below ends at the
  // file name.
  EXPECT_EQ(messageOf([] { FileUtils::openIfstream("missing.txt"); }),
            "Failed to open file missing.txt: No such file or directory");
  EXPECT_EQ(messageOf([] { FileUtils::openOfstream("no_dir/out.txt"); }),
            "Failed to open file no_dir/out.txt");
  {
    // The third argument becomes the stream's exception mask; the inner block closes the file so
    // "abc" is on disk before it is read back.
    std::ofstream out = FileUtils::openOfstream("f.txt", std::ios::binary,
                                                std::ios::failbit | std::ios::badbit);
    out << "abc";
  }
  std::ifstream in = FileUtils::openIfstream("f.txt", std::ios::binary,
                                             std::ios::failbit | std::ios::badbit);
  std::string word;
  in >> word;
  EXPECT_EQ(word, "abc");
  char c;
  // After the word is read the stream is at end of file, so one more read sets failbit, and with
  // failbit in the mask it throws instead of only setting state.
  EXPECT_THROW(in.read(&c, 1), std::ios_base::failure)
      << "the requested exception mask is in force";
}

TEST(FileUtils, ReportFileSize)
{
  struct Case
  {
    std::size_t size;
    std::string label, expected;
  };
  // Below 1024 bytes the size prints with two decimals and no unit; 1536 / 1024 = 1.5 gives "1.50
  // KB" and 1048576 = 1024 * 1024 gives "1.00 MB". An empty label prints the path instead, a given
  // label replaces it.
  std::vector<Case> cases = {
      {1536, "", "Size of s1536: 1.50 KB\n"},
      {1023, "", "Size of s1023: 1023.00 \n"},
      {1024, "lbl", "Size of lbl: 1.00 KB\n"},
      {1048576, "", "Size of s1048576: 1.00 MB\n"},
  };
  // Flags and precision are put back after the loop so any fixed two-decimal formatting left on
  // std::cout does not reach later tests.
  std::ios_base::fmtflags flags = std::cout.flags();
  std::streamsize precision = std::cout.precision();
  for (const auto& c : cases) {
    std::string path = "s" + std::to_string(c.size);
    writeBytes(path, c.size);
    testing::internal::CaptureStdout();
    long size = FileUtils::reportFileSize(path, c.label);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    // The returned value is the file size in bytes.
    EXPECT_EQ(size, static_cast<long>(c.size));
  }
  std::cout.flags(flags);
  std::cout.precision(precision);
}

TEST(FileUtils, ExtensionsAreValidated)
{
  // An empty list of valid extensions accepts every name, even one without an extension, and the
  // result keeps input order.
  EXPECT_EQ(FileUtils::extractFileExtensions({"a.json", "b"}, {}),
            (std::vector<std::string>{".json", ""}));
  try {
    // "a.csv" passes and "b.txt" is refused; the message lists the valid extensions sorted, ".csv"
    // before ".json", though they were given the other way round.
    FileUtils::extractFileExtensions({"a.csv", "b.txt"}, {".json", ".csv"});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "The provided file named b.txt has a name with "
                           "invalid file extension. The valid extensions are: "
                           "[.csv,.json].");
  }
}

TEST(FileUtils, SortByExtensionKeepsStreamsWithTheirFiles)
{
  auto s1 = streamOf("1"), s2 = streamOf("2"), s3 = streamOf("3");
  std::vector<std::shared_ptr<std::istream>> streams{s1, s2, s3};
  std::vector<std::string> files{"a.json", "b.csv", "c.json"};
  // Files are ordered by where their extension stands in the given list and keep their order
  // within one extension (a.json before c.json); each stream moves with its file, so s2 comes
  // first.
  FileUtils::sortByExtension(streams, files, {".csv", ".json"});
  EXPECT_EQ(files, (std::vector<std::string>{"b.csv", "a.json", "c.json"}));
  EXPECT_EQ(streams, (std::vector<std::shared_ptr<std::istream>>{s2, s1, s3}));

  std::vector<std::shared_ptr<std::istream>> none;
  std::vector<std::string> names{"z.txt", "y.abc", "x.txt"};
  // With no extension list the order follows the extension text, ".abc" before ".txt", with z.txt
  // still before x.txt; an empty streams vector is allowed and stays empty.
  FileUtils::sortByExtension(none, names, {});
  EXPECT_EQ(names, (std::vector<std::string>{"y.abc", "z.txt", "x.txt"}));
  EXPECT_TRUE(none.empty());

  std::vector<std::string> single{"bad.txt"};
  // A single name is not checked against the list.
  EXPECT_NO_THROW(FileUtils::sortByExtension(none, single, {".csv"}));
  std::vector<std::string> two{"bad.txt", "worse.doc"};
  // With two names the first refused one is named, and the vector is left as it was.
  EXPECT_NE(messageOf([&] { FileUtils::sortByExtension(none, two, {".csv"}); })
                .find("file named bad.txt has"),
            std::string::npos);
  EXPECT_EQ(two, (std::vector<std::string>{"bad.txt", "worse.doc"}));

  std::vector<std::shared_ptr<std::istream>> oneStream{s1};
  // Streams must be absent or match the files one to one; the assertion message carries a source
  // line, so the pattern accepts any number there.
  EXPECT_TRUE(std::regex_match(
      messageOf([&] { FileUtils::sortByExtension(oneStream, two, {}); }),
      std::regex(R"(^hebase/FileUtils:[0-9]+: sortByExtension: Assertion failed: files\.size\(\) == streams\.size\(\) \|\| streams\.empty\(\)$)")));
}

TEST(FileUtils, RewindStreams)
{
  auto a = streamOf("abc"), b = streamOf("de");
  char c;
  a->get(c);
  b->get(c);
  // Each stream's read position goes back to 0 after partial reads.
  FileUtils::rewindStreams({a, b});
  EXPECT_EQ(a->tellg(), 0);
  EXPECT_EQ(b->tellg(), 0);
}
