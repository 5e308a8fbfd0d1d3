// Bootstrapping cache files carry a checksum: a damaged, shortened or
// pre-checksum file is never served, and bootstrapping computes it again.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/FileUtils.h"
#include "hebase/PTile.h"
#include "math/bootstrap/seal/BootstrapCacheFiles.h"
#include "math/bootstrap/seal/FFTUtils.h"
#include "math/bootstrap/seal/SealBootstrapUtils.h"
#include "tests/BoundedChild.h"
#include "tests/TestUtils.h"
#include "tests/bootstrap/BootstrapTestUtils.h"

using namespace vantelis;
using namespace vantelis::bstest;

namespace cachefiles {

// Reads the whole file as raw bytes; a missing file gives an empty string.
std::string bytesOf(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so a shorter write leaves no trailing bytes from before.
void putBytes(const std::string& path, const std::string& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The role is written into each header and must match on reading; its 26 characters make the
// header 58 bytes.
const std::string ROLE = "file.bin of a test context";

/// The bytes before the body: magic, role length and role, length, checksum.
size_t headerSizeOf(const std::string& role)
{
  // The header is 32 fixed bytes plus the role itself.
  return 32 + role.size();
}

/// The body as a reader sees it, or the reason it is refused.
std::string readBack(const std::string& path, const std::string& role = ROLE)
{
  try {
    // The stream is read from its current position, which is taken here to be the start of the
    // body. The "body " prefix keeps an empty body apart from a refusal.
    std::ifstream in = openVerifiedCacheFile(path, role);
    return "body " + std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::runtime_error& e) {
    return std::string("refused: ") + e.what();
  }
}

const size_t HEADER = headerSizeOf(ROLE);

TEST(BootstrapCacheFile, EveryChangedOrMissingByteIsRefused)
{
  CacheDirScope dir;
  const std::string path = dir.path() + "/file.bin";
  // A length that is no multiple of 8 leaves a partial last word.
  std::string body;
  // 43 bytes make five whole 8-byte words and 3 bytes left over.
  for (int i = 0; i < 43; ++i)
    body.push_back(static_cast<char>((i * 37 + 11) % 256));
  writeCacheFileAtomically(path, ROLE, [&](std::ostream& out) {
    // The first 20 bytes go in one write and the rest one byte at a time, a split that falls
    // inside a word; the body must still read back whole.
    out.write(body.data(), 20);
    for (size_t i = 20; i < body.size(); ++i)
      out.put(body[i]);
  });
  EXPECT_EQ("body " + body, readBack(path));
  // Only the file itself: the temporary name is gone.
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.path()),
                             std::filesystem::directory_iterator()));
  const std::string good = bytesOf(path);
  // 43 body bytes plus the 58-byte header make 101 bytes in all.
  ASSERT_EQ(body.size() + HEADER, good.size());

  // The masks cycle through the lowest bit, the highest bit and all eight bits, so every byte is
  // changed in some way. Header bytes are included.
  const unsigned char masks[3] = {0x01, 0x80, 0xff};
  for (size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ masks[i % 3]);
    putBytes(path, bad);
    EXPECT_EQ("refused", readBack(path).substr(0, 7)) << "byte " << i;
  }
  // Every prefix, from empty to one byte short, must be refused.
  for (size_t n = 0; n < good.size(); ++n) {
    putBytes(path, good.substr(0, n));
    EXPECT_EQ("refused", readBack(path).substr(0, 7)) << n << " bytes";
  }
  putBytes(path, good + "x");
  EXPECT_EQ("refused: the file holds 44 bytes after its header, while the "
            "header gives 43",
            readBack(path));
  // Two changed words that could cancel in a plain sum of words.
  std::string swapped = good;
  // Swaps the first byte of body word 0 with that of word 1, leaving a plain sum of the words
  // unchanged.
  std::swap(swapped[HEADER], swapped[HEADER + 8]);
  putBytes(path, swapped);
  EXPECT_EQ("refused: the file's checksum does not match its contents",
            readBack(path));
  // A file as written before checksums: the body alone.
  putBytes(path, body);
  EXPECT_EQ("refused: the file has no header of this version; it was written "
            "by an older version or is no cache file",
            readBack(path));
  // Writing the good bytes back serves the body again, so the refusals above came from the bytes
  // alone.
  putBytes(path, good);
  EXPECT_EQ("body " + body, readBack(path));
}

TEST(BootstrapCacheFile, EmptyBodyAndFailedWriteLeaveNoPartialFile)
{
  CacheDirScope dir;
  const std::string path = dir.path() + "/empty.bin";
  // A writer that writes nothing still makes a valid file whose body is empty.
  writeCacheFileAtomically(path, ROLE, [](std::ostream&) {});
  EXPECT_EQ("body ", readBack(path));

  const std::string kept = dir.path() + "/kept.bin";
  writeCacheFileAtomically(kept, ROLE, [](std::ostream& out) { out << "old"; });
  // The writer throws after writing some output; the earlier file must keep its old body.
  EXPECT_THROW(writeCacheFileAtomically(kept, ROLE,
                                        [](std::ostream& out) {
                                          out << "partial";
                                          throw std::runtime_error("stop");
                                        }),
               std::runtime_error);
  EXPECT_EQ("body old", readBack(kept));
  // Only empty.bin and kept.bin remain, so the failed write left no temporary file behind.
  EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(dir.path()),
                             std::filesystem::directory_iterator()));
}

/// The cached plaintexts of a utilities object, decoded, in file order.
std::vector<std::vector<std::complex<double>>>
decodedCaches(const HeContext& he, const SealBootstrapUtils& u)
{
  // Decodes the encoding diagonals first, then every coefficient of each regular layer and each
  // mirror layer. This fixed order lets whole results be compared with ==.
  Encoder encoder(he);
  std::vector<std::vector<std::complex<double>>> res;
  for (const PTile& p : *u.getEncodingDiagonals())
    res.push_back(encoder.decodeComplex(p));
  for (const auto* layers :
       {&u.getFftUtils()->slot2coefLayers, &u.getFftUtils()->slot2coefMirrorLayers})
    for (const FFTLayer& layer : *layers)
      for (const auto& entry : layer.getEncodedCoefs())
        res.push_back(encoder.decodeComplex(entry.second));
  return res;
}

/// Caches the diagonals of the encoding matrix and both kinds of layer file.
BootstrapConfig matrixAndLayersConfig()
{
  // With coef2slot_fft off the encoding matrix is cached as diagonals; with slot2coef_fft on both
  // layer files are written.
  BootstrapConfig config;
  config.coef2slot_fft = false;
  config.slot2coef_fft = true;
  return config;
}

struct Damage
{
  std::string name;
  // Takes a file's bytes and its header size and returns the damaged bytes.
  std::function<std::string(const std::string&, size_t header)> apply;
};

TEST(BootstrapCacheFile, DamagedOrOldFilesAreComputedAgainAndReplaced)
{
  CacheDirScope cache;
  auto he = makeMockup(16, 20);
  const BootstrapConfig config = matrixAndLayersConfig();
  // Built in an empty cache folder, so this computes and writes all three files.
  SealBootstrapUtils first(*he, config);
  const auto expected = decodedCaches(*he, first);
  const std::vector<std::string> files = {first.getEncodingMatrixFileName(),
                                          first.getDecodingLayersFileName(),
                                          first.getDecodingMirrorLayersFileName()};
  std::vector<std::string> originals;
  for (const std::string& f : files)
    originals.push_back(bytesOf(f));

  // The offset is a fraction of the body, clamped to its last byte. For a body of 1000 bytes, 0.5
  // flips byte header + 500 and 1.0 flips byte header + 999; the XOR with 0x04 changes one bit.
  const auto flipAt = [](double where) {
    return [where](const std::string& bytes, size_t header) {
      std::string bad = bytes;
      const size_t body = bytes.size() - header;
      const size_t i = header + std::min(body - 1, static_cast<size_t>(where * body));
      bad[i] = static_cast<char>(bad[i] ^ 0x04);
      return bad;
    };
  };
  const std::vector<Damage> damages = {
      {"a value byte in the middle", flipAt(0.5)},
      {"the last byte", flipAt(1.0)},
      {"the first byte of the body", flipAt(0.0)},
      {"no checksum header",
       [](const std::string& b, size_t header) { return b.substr(header); }},
  };
  for (size_t f = 0; f < files.size(); ++f)
    for (const Damage& d : damages) {
      const std::string what = files[f].substr(files[f].rfind('/') + 1) + ", " + d.name;
      // Each file's header size comes from its own role, since the roles differ in length.
      putBytes(files[f],
               d.apply(originals[f], headerSizeOf(first.getCacheRole(files[f]))));
      ::testing::internal::CaptureStdout();
      // Loading happens in the constructor; a refused file is reported on standard output as
      // "cannot load" followed by its path.
      SealBootstrapUtils again(*he, config);
      const std::string out = ::testing::internal::GetCapturedStdout();
      EXPECT_NE(std::string::npos, out.find("cannot load " + files[f])) << what;
      // Compared whole, without printing kilobytes of values on failure.
      EXPECT_TRUE(expected == decodedCaches(*he, again)) << what << ": other values";
      // The recomputed values are written back and match the original bytes exactly, so
      // recomputation is deterministic.
      EXPECT_TRUE(originals[f] == bytesOf(files[f])) << what << ": not replaced";
      if (f > 0) {
        const FFTUtils& fft = *again.getFftUtils();
        const auto& layers = f == 1 ? fft.slot2coefLayers : fft.slot2coefMirrorLayers;
        // Files 1 and 2 are the layer files; their recomputed first layer holds coefficients,
        // which a layer served from the cache lacks (see below).
        EXPECT_FALSE(layers[0].getCoefs().empty()) << what << ": not computed";
      }
    }
  // A tile whose saved chain index was changed: it once failed every later
  // bootstrap with "Unexpected chain-index".
  std::string shifted = originals[0];
  const size_t at =
      shifted.find("PTile", headerSizeOf(first.getCacheRole(files[0]))) + 10;
  ASSERT_EQ(first.getEncodingChainIndex(), static_cast<unsigned char>(shifted[at]));
  shifted[at] = static_cast<char>(shifted[at] + 1);
  putBytes(files[0], shifted);
  ::testing::internal::CaptureStdout();
  SealBootstrapUtils refreshed(*he, config);
  ::testing::internal::GetCapturedStdout();
  CTile c(*he);
  // The test encrypts at the encoding chain index, so a diagonal with a wrong chain index would
  // make the multiplication throw.
  Encoder(*he).encodeEncrypt(c, randomReals(16, 7), first.getEncodingChainIndex());
  EXPECT_NO_THROW(refreshed.getMulCipherWithDiagonalizedMatrix(
      c, *refreshed.getEncodingDiagonals()));
  EXPECT_TRUE(originals[0] == bytesOf(files[0]));

  // Intact files are served as they are.
  ::testing::internal::CaptureStdout();
  SealBootstrapUtils served(*he, config);
  EXPECT_EQ(std::string::npos,
            ::testing::internal::GetCapturedStdout().find("cannot load"));
  // Layers served from the file leave getCoefs empty, unlike the recomputed ones above.
  EXPECT_TRUE(served.getFftUtils()->slot2coefLayers[0].getCoefs().empty());
  EXPECT_TRUE(expected == decodedCaches(*he, served));
}

TEST(BootstrapCacheFile, SwappedFilesAreComputedAgainAndOtherEntriesNamed)
{
  CacheDirScope cache;
  auto he = makeMockup(16, 20);
  const BootstrapConfig config = matrixAndLayersConfig();
  SealBootstrapUtils first(*he, config);
  const auto expected = decodedCaches(*he, first);
  const std::string layers = first.getDecodingLayersFileName();
  const std::string mirror = first.getDecodingMirrorLayersFileName();
  const std::string layerBytes = bytesOf(layers);
  const std::string mirrorBytes = bytesOf(mirror);
  // Each file is whole and valid on its own; only its place is wrong.
  putBytes(layers, mirrorBytes);
  putBytes(mirror, layerBytes);
  ::testing::internal::CaptureStdout();
  SealBootstrapUtils swapped(*he, config);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("cannot load " + layers)) << out;
  EXPECT_NE(std::string::npos, out.find("cannot load " + mirror)) << out;
  EXPECT_TRUE(expected == decodedCaches(*he, swapped));
  EXPECT_TRUE(layerBytes == bytesOf(layers));
  EXPECT_TRUE(mirrorBytes == bytesOf(mirror));

  // A file of the same table made under other parameters.
  const std::string matrix = first.getEncodingMatrixFileName();
  const std::string matrixBytes = bytesOf(matrix);
  // The same slot count with depth 21 gives a matrix file of the same table under other
  // parameters.
  auto other = makeMockup(16, 21);
  {
    CacheDirScope otherCache;
    ::testing::internal::CaptureStdout();
    SealBootstrapUtils foreign(*other, config);
    ::testing::internal::GetCapturedStdout();
    // Copied while the inner folder still exists, since its scope removes the folder on exit.
    putBytes(matrix, bytesOf(foreign.getEncodingMatrixFileName()));
  }
  ::testing::internal::CaptureStdout();
  SealBootstrapUtils refreshed(*he, config);
  EXPECT_NE(std::string::npos,
            ::testing::internal::GetCapturedStdout().find("cannot load " + matrix));
  EXPECT_TRUE(expected == decodedCaches(*he, refreshed));
  EXPECT_TRUE(matrixBytes == bytesOf(matrix));

  // Something other than a file in a cache file's place is the user's: it is
  // named, and neither read nor replaced.
  std::filesystem::remove(mirror);
  std::filesystem::create_directory(mirror);
  // The directory is reported with its path and left in place, not deleted to make room.
  EXPECT_THROW_MSG(SealBootstrapUtils(*he, config), std::runtime_error,
                   "The bootstrap cache file " + mirror +
                       " is a directory; remove it so that the cache can be "
                       "written");
  EXPECT_TRUE(std::filesystem::is_directory(mirror));
  std::filesystem::remove(mirror);
  ASSERT_EQ(0, ::mkfifo(mirror.c_str(), 0600));
  // Opening the pipe would wait for a writer: in a child, with a limit.
  EXPECT_EQ("exit 0", testutil::expectationsInChildWithin(testutil::WAIT_LIMIT_SECONDS, [&] {
              EXPECT_THROW_MSG(SealBootstrapUtils(*he, config), std::runtime_error,
                               "The bootstrap cache file " + mirror +
                                   " is not a regular file; remove it so that the cache "
                                   "can be written");
            }));
  // The named pipe is still there, so it was neither replaced nor removed.
  EXPECT_TRUE(std::filesystem::is_fifo(mirror));
}

TEST(BootstrapCacheFile, ALinkInPlaceOfAnEntryIsReplacedNeverWrittenThrough)
{
  CacheDirScope dir;
  auto he = makeMockup(16, 20);
  const BootstrapConfig config = matrixAndLayersConfig();
  ::testing::internal::CaptureStdout();
  SealBootstrapUtils first(*he, config);
  ::testing::internal::GetCapturedStdout();
  const auto expected = decodedCaches(*he, first);
  const std::string layers = first.getDecodingLayersFileName();
  const std::string mirror = first.getDecodingMirrorLayersFileName();
  const std::string layerBytes = bytesOf(layers);
  const std::string mirrorBytes = bytesOf(mirror);
  // The user's files live elsewhere; one holds what the cache would, so that
  // reading through the link would be served too.
  const std::string user = FileUtils::createUniqueTempDir();
  putBytes(user + "/notes.bin", layerBytes);
  std::filesystem::remove(layers);
  std::filesystem::create_symlink(user + "/notes.bin", layers);
  std::filesystem::remove(mirror);
  std::filesystem::create_symlink(user + "/not_there.bin", mirror);
  // Neither a link to an existing file nor a dangling link counts as a cache file.
  EXPECT_FALSE(cacheFileExists(layers));
  EXPECT_FALSE(cacheFileExists(mirror));

  ::testing::internal::CaptureStdout();
  SealBootstrapUtils again(*he, config);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(expected == decodedCaches(*he, again));
  for (const std::string& entry : {layers, mirror})
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(entry)))
        << entry;
  EXPECT_TRUE(layerBytes == bytesOf(layers));
  EXPECT_TRUE(mirrorBytes == bytesOf(mirror));
  // The file the link pointed to is unchanged, and the dangling link's target was never created.
  EXPECT_TRUE(layerBytes == bytesOf(user + "/notes.bin"));
  EXPECT_FALSE(std::filesystem::exists(user + "/not_there.bin"));
  std::filesystem::remove_all(user);
}

} // namespace cachefiles
