/*
 * Exercises the storage layer end to end: FileStorage keeping named buffers as files in a
 * directory, Buffer as the read-or-write handle a storage hands out, and Saveable objects that
 * attach to a storage and then flush or load through it. MemoryStorage is a test double that keeps
 * buffers in its `stored` map, counts commits in `closes` and, with `failOnClose`, makes each
 * commit throw. The FileStorage tests use fixed directories under the working directory and rely
 * on the create flag to remove files an earlier instance wrote.
 */
#include "MemoryStorage.h"
#include "SaveableTestObjects.h"

#include "hebase/FileUtils.h"
#include "hebase/utils/FileStorage.h"

#include <gtest/gtest.h>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <vector>
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;
using vantelis::foundationtest::Ledger;
using vantelis::foundationtest::MemoryStorage;
using vantelis::foundationtest::Note;

namespace {

// Binary mode keeps the bytes untranslated on platforms that rewrite line endings, so the
// comparison with the in-memory frame is exact.
std::string fileContents(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

} // namespace

TEST(FileStorage, SavesAndLoadsNamedObjects)
{
  auto storage = std::make_shared<FileStorage>("./store", true);
  Note first(-1, "first");
  Note second(-1, "second");
  storage->save(first, "one");
  // A name with a space and a dot is stored as given.
  storage->save(second, "two words.bin");

  // The file must equal what Note::save writes to a plain stream, so FileStorage adds no framing
  // of its own.
  std::ostringstream frame;
  first.save(frame);
  EXPECT_EQ(fileContents("./store/one"), frame.str())
      << "the buffer file holds exactly the saved-object frame";

  // Each name is read back through its own buffer; the cast yields nullptr if the frame decodes to
  // some other type.
  for (auto [name, text] : {std::pair<std::string, std::string>{"one", "first"},
                            {"two words.bin", "second"}}) {
    Buffer buffer = storage->openForRead(name);
    auto loaded = std::dynamic_pointer_cast<Note>(
        Saveable::loadWithoutContext(buffer.in()));
    buffer.close();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->text, text);
  }
}

TEST(FileStorage, MissingNameAndRewriteAreRefused)
{
  FileStorage storage("./store2", true);
  // The message holds the full path, then the bare name, then the system's error text.
  EXPECT_EQ(messageOf([&] { storage.openForRead("absent"); }),
            "FileStorage at path ./store2/absent failed to open file absent for "
            "reading. No such file or directory");
  storage.save(Note(-1, "x"), "once");
  try {
    // A name already written cannot be opened for writing again, so each buffer is written once.
    storage.openForWrite("once");
    FAIL() << "a buffer was written twice";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "FileStorage at path ./store2/once trying to write to "
                           "file once but file already exists.");
  }
}

TEST(FileStorage, RefusesPathSeparatorsInNames)
{
  FileStorage storage("./store3", true);
  // Both slash kinds are refused, so a buffer name cannot point into a subdirectory.
  for (std::string name : {"a/b", "a\\b"}) {
    try {
      storage.openForWrite(name);
      FAIL() << name;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "Illegal buffer name: " + name +
                    ": FileStorage currently doesn't support buffer names with "
                    "path seperators, slashes or backslashes.");
    }
  }
}

TEST(FileStorage, OpeningWithoutCreateNeedsExistingPath)
{
  try {
    // With create off, the directory must already exist; the constructor throws instead of making
    // it.
    FileStorage storage("./no_such_dir", false);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Cannot open FileStorage with path ./no_such_dir: "
                           "path doesn't exist. Create it or turn on the "
                           "'create' flag.");
  }
  { FileStorage created("./fresh_store", true); }
  {
    // Reopening without create keeps existing files, so a buffer written now survives into the
    // next instance.
    FileStorage reopened("./fresh_store", false);
    reopened.save(Note(-1, "x"), "leftover");
  }
  {
    FileStorage reopened("./fresh_store", false);
    EXPECT_TRUE(FileUtils::fileExists("./fresh_store/leftover"));
  }
  { FileStorage cleaned("./fresh_store", true); }
  // A create-mode open of an existing directory removed the buffer an earlier instance wrote
  // there.
  EXPECT_FALSE(FileUtils::fileExists("./fresh_store/leftover"));
  // A file no storage wrote is the user's: cleaning is refused and keeps it.
  std::ofstream("./fresh_store/notes.txt") << "x";
  EXPECT_EQ(messageOf([] { FileStorage("./fresh_store", true); }),
            "Refusing to remove the directory ./fresh_store: it holds the file "
            "\"notes.txt\", which no storage wrote");
  EXPECT_TRUE(FileUtils::fileExists("./fresh_store/notes.txt"));
}

TEST(Buffer, ModeChecksAndSingleClose)
{
  MemoryStorage storage;
  Buffer out = storage.openForWrite("b");
  const std::string pattern =
      R"(^hebase/utils/Buffer:[0-9]+: in: Assertion failed: mode == OPEN_IN$)";
  // Each accessor checks the buffer's mode, so in() on a write buffer fails an assertion; the
  // [0-9]+ keeps the expected text independent of where the assertion sits.
  EXPECT_TRUE(std::regex_match(messageOf([&] { out.in(); }), std::regex(pattern)))
      << messageOf([&] { out.in(); });
  out.out() << "data";
  out.close();
  // The second close is a no-op, so `closes` stays at 1.
  out.close();
  EXPECT_EQ(storage.closes, 1);
  EXPECT_EQ(storage.stored["b"], "data");

  Buffer in = storage.openForRead("b");
  EXPECT_TRUE(std::regex_match(
      messageOf([&] { in.out(); }),
      std::regex(R"(^hebase/utils/Buffer:[0-9]+: out: Assertion failed: mode == OPEN_OUT$)")));
}

TEST(Buffer, DestructorClosesAndNeverThrows)
{
  MemoryStorage storage;
  {
    // Leaving scope without close still commits through the destructor.
    Buffer b = storage.openForWrite("kept");
    b.out() << "abc";
  }
  EXPECT_EQ(storage.stored["kept"], "abc");

  // From here every commit throws; the destructor must swallow that and only report to stderr, and
  // the captured text proves the report was made.
  storage.failOnClose = true;
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW({
    Buffer b = storage.openForWrite("lost");
    b.out() << "x";
  });
  EXPECT_NE(testing::internal::GetCapturedStderr().find("commit failed"),
            std::string::npos);

  // An explicit close reports the failure, and the buffer stays closed.
  Buffer b = storage.openForWrite("reported");
  EXPECT_THROW(b.close(), std::runtime_error);
  EXPECT_FALSE(b.isOpen());
  // A second close after a failed one does not reach the storage again.
  int closes = storage.closes;
  b.close();
  EXPECT_EQ(storage.closes, closes);
}

TEST(Buffer, SaveThatThrowsStillClosesItsBuffer)
{
  class Broken : public Note
  {
  public:
    // The body throws before writing anything, yet storage.save must still close the buffer it
    // opened.
    void saveImpl(std::ostream&) const override
    {
      throw std::runtime_error("broken body");
    }
  };
  MemoryStorage storage;
  storage.failOnClose = true; // the close during unwinding must not terminate
  testing::internal::CaptureStderr();
  // The body's exception, not the commit failure raised while unwinding, reaches the caller.
  EXPECT_EQ(messageOf([&] { storage.save(Broken(), "b"); }), "broken body");
  // Discards the captured stderr, which holds the report of the failed close.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(storage.closes, 1);
}

TEST(Saveable, StorageAttachLifecycle)
{
  auto storage = std::make_shared<MemoryStorage>();
  Ledger written;
  // While attached for output, the object is written through flushToStorage and plain stream save
  // is refused.
  written.attachOutputStorage(storage);
  EXPECT_TRUE(written.isOutputStorageAttached());
  written.add("alpha");
  written.add("beta");
  EXPECT_EQ(messageOf([&] { std::ostringstream o; written.save(o); }),
            "Cannot save an object that is attached to a Storage object. Flush "
            "to storage instead.");
  EXPECT_EQ(messageOf([&] { written.attachOutputStorage(storage); }),
            "This object is already attached to a Storage object");
  // Flushing writes at least a "metadata" and a "header" buffer.
  written.flushToStorage();
  ASSERT_EQ(storage->stored.count("metadata"), 1u);
  ASSERT_EQ(storage->stored.count("header"), 1u);

  Ledger read;
  // Attaching for input reads enough right away that `entries` has its size; single entries are
  // read through entryFromStorage.
  read.attachInputStorage(storage);
  EXPECT_TRUE(read.isInputStorageAttached());
  EXPECT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entryFromStorage(1), "beta");
  EXPECT_EQ(messageOf([&] { read.flushToStorage(); }),
            "This object is not attached to a Storage object, cannot flush. "
            "Save the object instead.");
  EXPECT_EQ(messageOf([&] { std::istringstream i; read.load(i); }),
            "Cannot load an object that is attached to a Storage object. "
            "Loading will be done automatically.");
  EXPECT_EQ(messageOf([&] { read.attachInputStorage(storage); }),
            "This object is already attached to a storage");

  Ledger populated;
  // Input attach needs a completely empty object, and one added entry is enough to refuse it.
  populated.add("x");
  EXPECT_EQ(messageOf([&] { populated.attachInputStorage(storage); }),
            "This object is already fully or partially populated, can only "
            "attach a storage to a completely empty object");
  Note note;
  // Note does not support storage; getInputStorage on an unattached object fails an assertion
  // instead of returning null.
  EXPECT_EQ(messageOf([&] { note.attachOutputStorage(storage); }),
            "This object type doesn't support Storage");
  EXPECT_TRUE(std::regex_match(
      messageOf([&] { note.getInputStorage(); }),
      std::regex(R"(^hebase/utils/Saveable:[0-9]+: getInputStorage: Assertion failed: isInputStorageAttached\(\)$)")));
}

TEST(Saveable, RefusedInputAttachLeavesTheObjectAsItWas)
{
  auto good = std::make_shared<MemoryStorage>();
  {
    Ledger written;
    written.attachOutputStorage(good);
    written.add("alpha");
    written.add("beta");
    written.flushToStorage();
  }
  // noteHeader is a well-formed header of the wrong class, and tooMany is metadata holding only a
  // count of 5000, which the case name marks as above the bound.
  std::ostringstream noteHeader, tooMany;
  Note().saveHeader(noteHeader);
  BinIoUtils::writeInt32(tooMany, 5000);
  struct Case
  {
    const char* name;
    std::function<void(MemoryStorage&)> damage;
  };
  // Each case damages exactly one buffer of an otherwise sound copy.
  const std::vector<Case> cases = {
      {"no header", [](MemoryStorage& s) { s.stored.erase("header"); }},
      {"header cut short", [](MemoryStorage& s) { s.stored["header"].resize(5); }},
      {"header of another class",
       [&](MemoryStorage& s) { s.stored["header"] = noteHeader.str(); }},
      {"no metadata", [](MemoryStorage& s) { s.stored.erase("metadata"); }},
      {"metadata cut short", [](MemoryStorage& s) { s.stored["metadata"].resize(2); }},
      {"metadata with bytes after its count",
       [](MemoryStorage& s) { s.stored["metadata"] += "x"; }},
      {"count above the bound",
       [&](MemoryStorage& s) { s.stored["metadata"] = tooMany.str(); }},
      {"metadata of a megabyte and more",
       [](MemoryStorage& s) { s.stored["metadata"].resize((1 << 20) + 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case keeps `good` intact for the reattach that follows.
    auto broken = std::make_shared<MemoryStorage>(*good);
    c.damage(*broken);
    Ledger target;
    // Whatever the damage, the refusal must leave no attachment and no entries behind.
    EXPECT_ANY_THROW(target.attachInputStorage(broken));
    EXPECT_FALSE(target.isInputStorageAttached());
    EXPECT_FALSE(target.isOutputStorageAttached());
    EXPECT_TRUE(target.entries.empty());
    // Nothing is left attached: a sound storage attaches afterwards.
    target.attachInputStorage(good);
    EXPECT_EQ(target.entries.size(), 2u);
    EXPECT_EQ(target.entryFromStorage(0), "alpha");
  }
  Ledger target;
  EXPECT_EQ(messageOf([&] { target.attachInputStorage(nullptr); }),
            "Cannot attach a null Storage object");
  EXPECT_FALSE(target.isInputStorageAttached());
}

TEST(Saveable, RefusedOutputAttachLeavesTheObjectUnattached)
{
  auto failing = std::make_shared<MemoryStorage>();
  failing->failOnClose = true;
  Ledger target;
  // Attaching for output already commits a buffer, so a failing commit surfaces from the attach
  // itself and leaves the object unattached.
  EXPECT_EQ(messageOf([&] { target.attachOutputStorage(failing); }),
            "commit failed");
  EXPECT_FALSE(target.isOutputStorageAttached());
  EXPECT_EQ(messageOf([&] { target.attachOutputStorage(nullptr); }),
            "Cannot attach a null Storage object");

  // A folder that already holds a header refuses to write another.
  auto first = std::make_shared<FileStorage>("ledger", true);
  // A temporary Ledger writes its header into "ledger", which the second instance, opened without
  // create, then finds.
  Ledger().attachOutputStorage(first);
  EXPECT_ANY_THROW(target.attachOutputStorage(
      std::make_shared<FileStorage>("ledger", false)));
  EXPECT_FALSE(target.isOutputStorageAttached());

  // The refused attaches leave `target` usable, and flushing its one entry writes the buffer
  // "entry0".
  auto fresh = std::make_shared<MemoryStorage>();
  target.attachOutputStorage(fresh);
  target.add("gamma");
  target.flushToStorage();
  EXPECT_EQ(fresh->stored.count("entry0"), 1u);
}
