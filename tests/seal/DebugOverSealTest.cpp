// The debug backend's purpose: run every operation on the real CKKS backend
// and on the exact mockup, and stop at the first operation where the CKKS
// result drifts from the exact one.
#include <gtest/gtest.h>

#include <vector>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/DebugCiphertext.h"
#include "hebase/mockup/DebugContext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksContext.h"
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

TEST(DebugOverSeal, CkksAgreesWithMockupUntilOneSideIsAltered)
{
  SealCkksContext ckks;
  MockupContext exact;
  DebugContext debug(ckks, exact, 1e-3, false);
  debug.init(HeConfigRequirement::insecure(512, 2, 40, 10));
  Encoder encoder(debug);
  CTile a(debug);
  CTile b(debug);
  encoder.encodeEncrypt(a, std::vector<double>{0.5, -1.25, 2});
  encoder.encodeEncrypt(b, std::vector<double>{3, 0.5, -0.75});

  // Ordinary CKKS noise stays far below the threshold.
  EXPECT_NO_THROW(a.multiply(b));
  EXPECT_NO_THROW(a.add(b));
  std::vector<double> values = encoder.decryptDecodeDouble(a);
  EXPECT_NEAR(values[0], 4.5, 1e-4);
  EXPECT_NEAR(values[1], -0.125, 1e-4);
  EXPECT_NEAR(values[2], -2.25, 1e-4);

  auto& cipher = dynamic_cast<DebugCiphertext&>(a.getImpl());
  cipher.getSecond()->multiplyScalar(2L);
  testing::internal::CaptureStdout();
  std::string message = messageOf([&] { a.add(b); });
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(message, "DebugCiphertext verification error");
}
