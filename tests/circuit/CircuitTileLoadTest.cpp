// A saved circuit tile holds one value per slot, as every circuit tile the
// encoder makes does; decryption and the slot-wise operations read that
// many. A saved form with another count is refused at load, and the refused
// load leaves its target as it was.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/PTile.h"
#include "hebase/mockup/CircuitContext.h"
#include "tests/TestUtils.h"

namespace vantelis {
namespace {

using testutil::le32;
using testutil::messageOf;
using testutil::savedForm;

/// The saved form with its count of complex values (an int32, at
/// countFromEnd bytes before the end) set to kept and the values past the
/// first kept cut.
std::string withValuesKept(const std::string& full, std::size_t count,
                           std::size_t countFromEnd, std::size_t kept)
{
  const std::size_t countAt = full.size() - countFromEnd;
  EXPECT_EQ(le32(static_cast<std::int32_t>(count)), full.substr(countAt, 4));
  return full.substr(0, countAt) + le32(static_cast<std::int32_t>(kept)) +
         full.substr(countAt + 4, 16 * kept) +
         full.substr(countAt + 4 + 16 * count);
}

TEST(CircuitTileLoad, ATileHoldingFewerValuesThanSlotsIsRefused)
{
  CircuitContext he;
  he.init(HeConfigRequirement::insecure(16, 2, 40, 10));
  const std::size_t slots = he.slotCount();
  const std::vector<double> values{0.5, -1.25, 2};

  CTile encrypted(he);
  Encoder(he).encodeEncrypt(encrypted, values);
  PTile encoded(he);
  Encoder(he).encode(encoded, values);
  // Values close a ciphertext's saved form; a flag follows them in a
  // plaintext's.
  const std::string cipherFull = savedForm(encrypted);
  const std::string plainFull = savedForm(encoded);

  for (std::size_t kept : {std::size_t(1), slots - 1}) {
    SCOPED_TRACE(std::to_string(kept) + " values kept");
    CTile cipherTarget(he);
    Encoder(he).encodeEncrypt(cipherTarget, std::vector<double>{7});
    const std::string cipherBefore = savedForm(cipherTarget);
    std::istringstream cipherIn(
        withValuesKept(cipherFull, slots, 4 + 16 * slots, kept));
    EXPECT_EQ("CircuitCiphertext::load: the stream holds " +
                  std::to_string(kept) + " values while the context has " +
                  std::to_string(slots) + " slots",
              messageOf([&] { cipherTarget.load(cipherIn); }));
    EXPECT_EQ(cipherBefore, savedForm(cipherTarget));

    PTile plainTarget(he);
    Encoder(he).encode(plainTarget, std::vector<double>{7});
    const std::string plainBefore = savedForm(plainTarget);
    std::istringstream plainIn(
        withValuesKept(plainFull, slots, 4 + 16 * slots + 1, kept));
    EXPECT_EQ("CircuitPlaintext::load: the stream holds " +
                  std::to_string(kept) + " values while the context has " +
                  std::to_string(slots) + " slots",
              messageOf([&] { plainTarget.load(plainIn); }));
    EXPECT_EQ(plainBefore, savedForm(plainTarget));
  }

  // Whole, both load and decode to what they hold.
  std::istringstream cipherIn(cipherFull);
  CTile cipherLoaded(he);
  cipherLoaded.load(cipherIn);
  const std::vector<double> decrypted =
      Encoder(he).decryptDecodeDouble(cipherLoaded);
  ASSERT_EQ(slots, decrypted.size());
  EXPECT_EQ(values, std::vector<double>(decrypted.begin(), decrypted.begin() + 3));
  std::istringstream plainIn(plainFull);
  PTile plainLoaded(he);
  plainLoaded.load(plainIn);
  EXPECT_EQ(slots, Encoder(he).decodeDouble(plainLoaded).size());
}

} // namespace
} // namespace vantelis
