/*
 * Tests the saved-object frame: a header of magic number, packed version, class name and context
 * id, followed by the object's own body. It also tests the class-name registries that load objects
 * without knowing their type. Note is the test object and is registered here in the no-context
 * registry during static initialisation. The header helpers write raw headers to drive each
 * refusal path. The tests check the byte layout, the version, context and class-name checks, error
 * messages and stderr reports, file round trips and the default debug print.
 */
#include "SaveableTestObjects.h"

#include "hebase/utils/SaveableHeader.h"
#include "hebase/utils/VantelisVersion.h"

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;
using vantelis::foundationtest::Ledger;
using vantelis::foundationtest::Note;

namespace {

// Registers a loader that builds an empty Note and reads its body from the stream after the
// header; the returned flag is checked in RegistryRefusesDuplicates.
const bool noteRegistered = Saveable::internalRegisterSaveableNoContext(
    "FoundationTestNote",
    [](const SaveableHeader& header, std::istream& in) -> std::shared_ptr<Saveable> {
      auto note = std::make_shared<Note>();
      note->loadAfterLoadingHeader(in, header);
      return note;
    });

// Turns small integers into raw bytes for comparison against saved output.
std::string bytes(std::initializer_list<int> values)
{
  std::string s;
  for (int v : values)
    s.push_back(static_cast<char>(v));
  return s;
}

// Writes the header fields directly rather than through SaveableHeader, so tests can supply any
// magic number, version or class name.
std::string headerBytes(std::uint32_t magic, std::uint32_t version,
                        const std::string& className, int contextId)
{
  std::ostringstream out;
  BinIoUtils::writeUint32(out, magic);
  BinIoUtils::writeUint32(out, version);
  BinIoUtils::writeString(out, className);
  BinIoUtils::writeInt32(out, contextId);
  return out.str();
}

} // namespace

TEST(VantelisVersion, PackingTextAndOrder)
{
  EXPECT_EQ(currentVersion.getPacked(), 0x01050504u);
  EXPECT_EQ(currentVersion.getVersionStr(), "1.5.5.4");
  EXPECT_EQ(VantelisVersion(10, 0, 255, 7).getVersionStr(), "10.0.255.7");
  // Each component keeps only its low byte, so 256 + 3 prints as 3.
  EXPECT_EQ(VantelisVersion(256 + 3, 0, 0, 0).getVersionStr(), "3.0.0.0");
  EXPECT_EQ(VantelisVersion(0x0A00FF07u), VantelisVersion(10, 0, 255, 7));
  // Ordering follows the packed value, so a higher earlier component wins whatever the later
  // components are.
  EXPECT_LT(VantelisVersion(1, 5, 5, 4), VantelisVersion(1, 5, 6, 0));
  EXPECT_GT(VantelisVersion(2, 0, 0, 0), VantelisVersion(1, 255, 255, 255));
  EXPECT_LE(currentVersion, currentVersion);
  EXPECT_GE(currentVersion, currentVersion);
  EXPECT_FALSE(currentVersion > currentVersion);
  EXPECT_EQ(currentVersion.toString(), "vantelis 1.5.5.4");
  std::ostringstream titled;
  currentVersion.debugPrint("v", VERBOSITY_LOW, titled);
  // debugPrint writes the title with a colon and a newline, then the version text without a
  // trailing newline.
  EXPECT_EQ(titled.str(), "v:\nvantelis 1.5.5.4");
  EXPECT_EQ(currentVersion.toString(VERBOSITY_NONE), "");
}

TEST(SaveableHeader, ByteLayoutOfCTileHeader)
{
  std::ostringstream out;
  SaveableHeader("CTile", 7).save(out);
  // The magic number and version are written low byte first, so 0x01050504 appears as 04 05 05 01.
  // The name length 6 counts a trailing zero byte, and context id 7 follows as four bytes: 4 + 4 +
  // 4 + 6 + 4 = 22.
  std::string expected = bytes({0x4C, 0x54, 0x4E, 0x56, 0x04, 0x05, 0x05, 0x01,
                                0x06, 0x00, 0x00, 0x00}) +
                         std::string("CTile\0", 6) + bytes({0x07, 0, 0, 0});
  EXPECT_EQ(out.str().size(), 22u);
  EXPECT_EQ(out.str(), expected);

  std::istringstream in(out.str());
  SaveableHeader loaded(in);
  EXPECT_EQ(loaded.getClassName(), "CTile");
  EXPECT_EQ(loaded.getContextId(), 7);
  EXPECT_EQ(loaded.getVantelisVersion(), currentVersion);
  EXPECT_TRUE(loaded.isVersionSupported());
  // Loading consumes exactly the header bytes.
  EXPECT_EQ(in.peek(), EOF);
}

TEST(SaveableHeader, RefusesForeignMagicBeforeVersion)
{
  std::istringstream in(headerBytes(0x12345678, 0, "CTile", 1));
  testing::internal::CaptureStderr();
  EXPECT_EQ(messageOf([&] { SaveableHeader h(in); }),
            "Input file is corrupt, or not an Vantelis file.");
  // The stderr report shows both the value read and the expected magic number in hex.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Input file is corrupt, or not an Vantelis file.\nFirst 4 bytes are "
            "12345678.\nVantelis files start with 564e544c.\n");
  // Position 8 shows that the version field is read before the magic check fails.
  EXPECT_EQ(in.tellg(), 8) << "nothing after magic and version is read";
}

TEST(SaveableHeader, RefusesEveryOtherVersion)
{
  // A newer revision, an older revision and a different major are all refused, so only the current
  // version loads.
  for (auto version : {VantelisVersion(1, 5, 5, 5), VantelisVersion(2, 5, 5, 4),
                       VantelisVersion(1, 5, 5, 3)}) {
    std::istringstream in(
        headerBytes(SaveableHeader::MAGIC_NUMBER, version.getPacked(), "CTile", 1));
    testing::internal::CaptureStderr();
    std::string message = messageOf([&] { SaveableHeader h(in); });
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, "Failed loading object from file: unsupported version.");
    EXPECT_NE(report.find("Input file version: vantelis " +
                          version.getVersionStr() + ".\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Current version: vantelis 1.5.5.4.\n"),
              std::string::npos);
  }
}

TEST(SaveableHeader, ClassNameLengthLimit)
{
  // Counting the trailing zero, 99 characters store a length of 100, the accepted maximum, while
  // 100 characters store 101 and are refused.
  std::istringstream ok(headerBytes(SaveableHeader::MAGIC_NUMBER,
                                    currentVersion.getPacked(),
                                    std::string(99, 'a'), 1));
  EXPECT_EQ(SaveableHeader(ok).getClassName(), std::string(99, 'a'));
  std::istringstream tooLong(headerBytes(SaveableHeader::MAGIC_NUMBER,
                                         currentVersion.getPacked(),
                                         std::string(100, 'a'), 1));
  EXPECT_NE(messageOf([&] { SaveableHeader h(tooLong); })
                .find("where the expected maximum at current position is 100"),
            std::string::npos);
}

TEST(Saveable, SaveWritesHeaderThenBodyAndLoadReadsItBack)
{
  Note note(-1, "hello");
  std::ostringstream out;
  out << "xy"; // the byte count is relative to where the object starts
  std::streamoff written = note.save(out);
  std::ostringstream expected;
  SaveableHeader("FoundationTestNote", -1).save(expected);
  BinIoUtils::writeString(expected, "hello");
  EXPECT_EQ(out.str(), "xy" + expected.str());
  // save returns the bytes the object itself wrote, header plus body, not counting the two prefix
  // bytes.
  EXPECT_EQ(written, static_cast<std::streamoff>(expected.str().size()));

  Note loaded;
  EXPECT_FALSE(loaded.isPopulated());
  std::istringstream in(expected.str());
  // load returns the same byte count and marks the object populated.
  EXPECT_EQ(loaded.load(in), written);
  EXPECT_EQ(loaded.text, "hello");
  EXPECT_TRUE(loaded.isPopulated());
}

TEST(Saveable, LoadChecksClassNameAndContextId)
{
  std::ostringstream otherContext;
  Note(7, "x").save(otherContext);
  // A receiver with context id 8 refuses data saved under id 7.
  Note receiver(8);
  std::istringstream in(otherContext.str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(messageOf([&] { receiver.load(in); }),
            "loading failed due to mismatching contexts.");
  std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(report,
            "Loading failed due to mismatching contexts.\nThe input file belongs "
            "to context with id 7,\nwhile the context in memory has id 8.\n");
  EXPECT_EQ(receiver.text, "") << "a refused load leaves the object as it was";
  EXPECT_FALSE(receiver.isPopulated());

  std::ostringstream ledger;
  Ledger l;
  l.add("a");
  l.save(ledger);
  std::istringstream ledgerIn(ledger.str());
  testing::internal::CaptureStderr();
  // A Ledger header loaded into a Note fails on the class name, although the context ids 3 and 8
  // differ as well.
  EXPECT_EQ(messageOf([&] { receiver.load(ledgerIn); }),
            "loading failed due to a mismatching class name field");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Loading failed due to a mismatching class name field. Expecting: "
            "FoundationTestNote. Received: FoundationTestLedger.");
}

TEST(Saveable, PTileHeaderLoadsUnderAnyContextId)
{
  SaveableHeader plain("PTile", 5);
  SaveableHeader cipher("CTile", 5);
  // A local subclass lets each case choose the class name that verifyHeader compares with the
  // header.
  class Tile : public Note
  {
  public:
    using Note::Note;
    std::string name;
    std::string getClassNameImpl() const override { return name; }
  };
  Tile p(9);
  p.name = "PTile";
  // A PTile header passes although its context id 5 differs from the object's 9, while the same
  // mismatch on a CTile header throws.
  EXPECT_NO_THROW(p.verifyHeader(plain));
  Tile c(9);
  c.name = "CTile";
  testing::internal::CaptureStderr();
  EXPECT_THROW(c.verifyHeader(cipher), std::runtime_error);
  testing::internal::GetCapturedStderr();
}

TEST(Saveable, LoadWithoutContextDispatchesByClassName)
{
  std::ostringstream out;
  Note(-1, "dispatched").save(out);
  std::istringstream in(out.str());
  // The class name in the header selects the no-context loader registered above.
  std::shared_ptr<Saveable> loaded = Saveable::loadWithoutContext(in);
  auto note = std::dynamic_pointer_cast<Note>(loaded);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text, "dispatched");
  EXPECT_TRUE(note->isPopulated());
}

TEST(Saveable, LoadWithoutContextErrors)
{
  struct Case
  {
    std::string data;
    std::string message;
  };
  const auto v = currentVersion.getPacked();
  // Each row breaks one check: an unknown class name, which is appended to the message without a
  // separator; a magic value other than MAGIC_NUMBER; and a version one revision above the current
  // one.
  std::vector<Case> cases = {
      {headerBytes(SaveableHeader::MAGIC_NUMBER, v, "NoSuchClass", -1),
       "File contains unrecognized Saveable object (no context)NoSuchClass"},
      {headerBytes(0x4C544E56, v, "FoundationTestNote", -1),
       "Input file is corrupt, or not an Vantelis file."},
      {headerBytes(SaveableHeader::MAGIC_NUMBER, 0x01050505, "FoundationTestNote", -1),
       "Failed loading object from file: unsupported version."},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.data);
    testing::internal::CaptureStderr();
    EXPECT_EQ(messageOf([&] { Saveable::loadWithoutContext(in); }), c.message);
    testing::internal::GetCapturedStderr();
  }
}

TEST(Saveable, RegistryRefusesDuplicates)
{
  EXPECT_TRUE(noteRegistered);
  auto loader = [](const HeContext&, const SaveableHeader&,
                   std::istream&) -> std::shared_ptr<Saveable> { return nullptr; };
  // The context registry accepts a new name once and throws on a second registration.
  EXPECT_TRUE(Saveable::internalRegisterSaveable("FoundationTestDuplicate", loader));
  EXPECT_EQ(messageOf([&] {
              Saveable::internalRegisterSaveable("FoundationTestDuplicate", loader);
            }),
            "Duplicate load function of object FoundationTestDuplicate");
  EXPECT_EQ(messageOf([&] {
              Saveable::internalRegisterSaveableNoContext(
                  "FoundationTestNote",
                  [](const SaveableHeader&, std::istream&) {
                    return std::shared_ptr<Saveable>();
                  });
            }),
            "Duplicate load function of object FoundationTestNote");
  // FoundationTestNote sits only in the no-context registry, so the context map does not contain
  // it.
  EXPECT_EQ(Saveable::getRegisteredSaveableMap().count("FoundationTestNote"), 0u)
      << "the two registries are independent";
}

TEST(Saveable, FilesRoundTripAndMissingFileFails)
{
  Note note(-1, "on disk");
  // Files are written in the working directory and read back by both the typed loader and the
  // untyped one.
  std::streamoff written = note.saveToFile("note.bin");
  Note loaded;
  EXPECT_EQ(loaded.loadFromFile("note.bin"), written);
  EXPECT_EQ(loaded.text, "on disk");
  auto any = std::dynamic_pointer_cast<Note>(
      Saveable::loadFromFileWithoutContext("note.bin"));
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(any->text, "on disk");
  // The message ends with the system error text for the failed open.
  EXPECT_EQ(messageOf([&] { loaded.loadFromFile("missing.bin"); }),
            "Failed to open file missing.bin: No such file or directory");
}

TEST(Saveable, TruncatedFileThrowsStreamFailure)
{
  Note(-1, "a longer text").saveToFile("full.bin");
  std::ifstream full("full.bin", std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(full)),
                   std::istreambuf_iterator<char>());
  // Drops the last three bytes so the body string ends early.
  std::ofstream("cut.bin", std::ios::binary) << data.substr(0, data.size() - 3);
  Note loaded;
  // The short read surfaces as std::ios_base::failure from the stream.
  EXPECT_THROW(loaded.loadFromFile("cut.bin"), std::ios_base::failure);
}

TEST(SaveableBasic, DefaultDebugPrint)
{
  Note note;
  // Note keeps the default text from SaveableBasic, and with a title, debugPrint puts the label
  // SaveableBasic before it.
  EXPECT_EQ(note.toString(VERBOSITY_LOW),
            "Object (detailed printing not implemented yet)");
  std::ostringstream titled;
  note.debugPrint("t", VERBOSITY_LOW, titled);
  EXPECT_EQ(titled.str(),
            "SaveableBasic t:\nObject (detailed printing not implemented yet)");
  EXPECT_EQ(note.toString(VERBOSITY_NONE), "");
}
