#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "hebase/HeConfigRequirement.h"
#include "hebase/impl/AbstractEncoder.h"
#include "hebase/seal/SealCkksCiphertext.h"
#include "hebase/seal/SealCkksContext.h"
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

TEST(SealLoadChecks, AccurateScalesATileCannotCarryAreRefused)
{
  SealCkksContext he;
  he.setUseAccurateScaling(true);
  he.init(HeConfigRequirement::insecure(512, 2, 30, 10));
  std::ostringstream out;
  he.save(out);
  const std::string bytes = out.str();
  // The table of the three chain indexes ends the stream.
  const std::size_t tableAt = bytes.size() - 3 * sizeof(double);
  for (int i = 0; i <= 2; ++i) {
    double stored = 0;
    std::memcpy(&stored, &bytes[tableAt + i * sizeof(double)], sizeof(double));
    ASSERT_EQ(he.getAccurateScale(i), stored);
  }
  struct Case
  {
    int index;
    double scale;
    std::string expected;
  };
  const std::string prefix =
      "Cannot load a SEAL CKKS context: its accurate scale at chain index ";
  const Case cases[] = {
      {0, std::numeric_limits<double>::quiet_NaN(), prefix + "0: the saved scale nan"},
      {1, std::numeric_limits<double>::infinity(), prefix + "1: the saved scale inf"},
      {2, 0.0, prefix + "2: the saved scale 0"},
      {1, -1.0, prefix + "1: the saved scale -1"},
      {0, 1e308, prefix + "0 is 1e+308, which does not fit below the 41-bit modulus"},
      // The chain index 2 has primes of 41, 30 and 30 bits.
      {2, std::ldexp(1.0, 100), prefix + "2 is 1.2676506002282294e+30, which does not fit below the 101-bit modulus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string forged = bytes;
    std::memcpy(&forged[tableAt + c.index * sizeof(double)], &c.scale, sizeof(double));
    SealCkksContext target;
    std::istringstream in(forged);
    const std::string message = messageOf([&] { target.load(in); });
    EXPECT_EQ(0u, message.find(c.expected)) << message;
    EXPECT_FALSE(target.isInitialized());
  }
  SealCkksContext target;
  std::istringstream in(bytes);
  target.load(in);
  EXPECT_EQ(he.getAccurateScale(0), target.getAccurateScale(0));
}

TEST(SealLoadChecks, CiphertextWithoutNttFormIsRefusedAndLeavesTheTarget)
{
  SealCkksContext he;
  he.init(HeConfigRequirement::insecure(512, 2, 30, 10));
  std::shared_ptr<AbstractCiphertext> made = he.createAbstractCipher();
  he.getEncoder()->encodeEncrypt(*made, std::vector<double>{1.5, -2.0}, 2);
  auto& cipher = dynamic_cast<SealCkksCiphertext&>(*made);
  ASSERT_TRUE(cipher.getCiphertext().is_ntt_form());
  std::ostringstream good;
  cipher.save(good);
  // The flag follows the 16-byte serialization header and the parameter id.
  std::string cleared = good.str();
  const std::size_t flagAt = 16 + 32;
  ASSERT_EQ(1, cleared[flagAt]);
  cleared[flagAt] = 0;

  std::shared_ptr<AbstractCiphertext> loaded = he.createAbstractCipher();
  auto& target = dynamic_cast<SealCkksCiphertext&>(*loaded);
  {
    std::istringstream in(good.str());
    target.load(in);
  }
  std::istringstream in(cleared);
  EXPECT_EQ("Cannot load a SEAL CKKS ciphertext: it is not in NTT form, which "
            "every ciphertext of this context is",
            messageOf([&] { target.load(in); }));
  EXPECT_TRUE(target.getCiphertext().is_ntt_form());
  const std::vector<double> values = he.getEncoder()->decryptDecodeDouble(target);
  EXPECT_NEAR(1.5, values[0], 1e-3);
}
