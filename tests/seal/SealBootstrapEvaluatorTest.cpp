/*
 * Tests the bootstrap cost figures and how a SEAL CKKS context without the bootstrapping trait
 * refuses bootstrapping. The cost test sweeps all four pairings of FFT layers and matrices.
 * commonPart rebuilds the leading fields of a saved context stream. One test uses it to splice a
 * requirement marked bootstrappable into an otherwise unchanged stream, then checks that loading
 * it fails and leaves the target uninitialized. The same object then loads the untouched stream.
 */
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "hebase/HeConfigRequirement.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/utils/BinIoUtils.h"
#include "math/bootstrap/seal/SealBootstrapEvaluator.h"
#include "math/bootstrap/seal/SealBootstrapUtils.h"
#include "tests/seal/SealTestUtils.h"

using namespace vantelis;

namespace {

// Passed to EXPECT_THROW_ASSERT together with the function name "SealBootstrapEvaluator" to match
// the failing assertion in both refusal checks.
const char* const evaluatorUnit = "math/bootstrap/seal/SealBootstrapEvaluator";
const char* const traitAssertion =
    "getHeContext().getTraits().supportsCKKSBootstrapping()";

/// The common part of a context stream as the core writes it, with the
/// given requirement.
std::string commonPart(const HeContext& he, const HeConfigRequirement& req)
{
  // Fields are written in a fixed order: header, header code, default scale, two zero int32
  // values, false, then the requirement. The splice test asserts this equals the prefix of a real
  // save, so the order must track the context's own save.
  std::ostringstream out;
  he.saveHeader(out);
  BinIoUtils::writeString(out, he.getContextFileHeaderCode());
  BinIoUtils::writeDouble(out, he.getDefaultScale());
  BinIoUtils::writeInt32(out, 0);
  BinIoUtils::writeInt32(out, 0);
  BinIoUtils::writeBool(out, false);
  req.save(out);
  return out.str();
}

} // namespace

TEST(SealBootstrapEvaluatorTest, ExpectedCostCountsFftLayers)
{
  struct Case { bool coef2slot, slot2coef; int cost; };
  // Each side that uses FFT layers adds one level over matrices: 14 with none, 15 with either one,
  // 16 with both.
  const Case cases[] = {{true, true, 16}, {true, false, 15}, {false, true, 15},
                        {false, false, 14}};
  for (const Case& c : cases) {
    BootstrapConfig config;
    config.coef2slot_fft = c.coef2slot;
    config.slot2coef_fft = c.slot2coef;
    EXPECT_EQ(c.cost, SealBootstrapUtils::getExpectedBSCost(config, 4096))
        << c.coef2slot << " " << c.slot2coef;
  }
  // The default cost matches the both-FFT case, 16.
  EXPECT_EQ(16, SealBootstrapUtils::getDefaultExpectedBSCost());
  EXPECT_EQ(72, SealBootstrapUtils::computeR(16384));
}

TEST(SealBootstrapEvaluatorTest, RefusesContextWithoutBootstrappingTrait)
{
  HeConfigRequirement req = HeConfigRequirement::insecure(512, 1, 30, 10);
  // Clearing every public function drops the bootstrapping trait. Both direct construction and the
  // context's factory must then hit the same assertion.
  req.publicFunctions.clear();
  SealCkksContext he;
  he.init(req);
  EXPECT_THROW_ASSERT(SealBootstrapEvaluator(he, BootstrapConfig()), evaluatorUnit,
                      "SealBootstrapEvaluator", traitAssertion);
  EXPECT_THROW_ASSERT(he.createAbstractBootstrapEvaluator(BootstrapConfig()),
                      evaluatorUnit, "SealBootstrapEvaluator", traitAssertion);
}

TEST(SealBootstrapEvaluatorTest, BootstrappableContextStreamIsRefusedWithoutChange)
{
  HeConfigRequirement req = HeConfigRequirement::insecure(512, 1, 30, 10);
  req.publicFunctions.clear();
  // Encryption alone is enabled so the context can be saved and reloaded.
  req.publicFunctions.setEncrypt(true);
  SealCkksContext he;
  he.init(req);
  std::stringstream saved;
  he.save(saved);
  const std::string bytes = saved.str();
  const std::string common = commonPart(he, he.getHeConfigRequirement());
  // ASSERT rather than EXPECT, because the splice below relies on this prefix length being exactly
  // the common part.
  ASSERT_EQ(common, bytes.substr(0, common.size()));

  HeConfigRequirement bootstrappable = he.getHeConfigRequirement();
  bootstrappable.bootstrappable = true;
  bootstrappable.bootstrapConfig = BootstrapConfig();
  // New prefix with bootstrappable set, followed by the original bytes after the old prefix.
  std::stringstream stream(commonPart(he, bootstrappable) +
                           bytes.substr(common.size()));
  SealCkksContext target;
  EXPECT_EQ(testutil::messageOf([&] { target.load(stream); }),
            "Cannot load a SEAL_CKKS context: its requirement is "
            "bootstrappable, which this context does not support");
  // The refused load must leave the object reusable: it then loads the unmodified stream
  // successfully.
  EXPECT_FALSE(target.isInitialized());

  std::stringstream plain(bytes);
  target.load(plain);
  EXPECT_TRUE(target.isInitialized());
}
