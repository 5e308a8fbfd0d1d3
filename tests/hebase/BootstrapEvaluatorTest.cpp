/*
 * Tests BootstrapEvaluator and the default NativeFunctionEvaluator against the test backend. The
 * BootstrapEvaluator constructor must refuse a context without CKKS bootstrapping and the one
 * Fourier flag combination it does not accept. A constructed evaluator hands bootstrap to the
 * backend and throws for bootstrapReal and bootstrapMockup. TestBootstrapEvaluator exposes the
 * device moves made around bootstrapping when CPU and GPU are used together. The native
 * evaluator's operations must throw and leave their input untouched.
 */
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "HeTestBackend.h"
#include "hebase/BootstrapEvaluator.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/NativeFunctionEvaluator.h"
#include "hebase/utils/Assert.h"

using namespace vantelis;
using namespace vantelis::testing;

TEST(BootstrapEvaluatorTest, RefusesContextWithoutCkksBootstrapping)
{
  std::shared_ptr<TestContext> he = makeTestContext();
  // Only this trait is switched off, so the refusal must come from the bootstrapping check.
  he->setTrait("supportsCKKSBootstrapping", false);
  BootstrapConfig config;
  config.coef2slot_fft = false; // never looked at
  try {
    BootstrapEvaluator evaluator(*he, config);
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Expecting HeContext that supports CKKS Bootstrapping, and "
                 "given Test-Test",
                 e.what());
  }
}

TEST(BootstrapEvaluatorTest, FourierFlagCombinations)
{
  std::shared_ptr<TestContext> he = makeTestContext();
  // Of the four combinations, only coef2slot without FFT together with slot2coef through FFT is
  // refused.
  struct Case
  {
    bool coef2slot, slot2coef, accepted;
  } cases[] = {{true, true, true},
               {true, false, true},
               {false, false, true},
               {false, true, false}};
  for (const Case& c : cases) {
    BootstrapConfig config;
    config.coef2slot_fft = c.coef2slot;
    config.slot2coef_fft = c.slot2coef;
    if (c.accepted) {
      EXPECT_NO_THROW(BootstrapEvaluator(*he, config));
    } else {
      try {
        BootstrapEvaluator evaluator(*he, config);
        FAIL() << "expected a refusal";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ("!coef2slotViaFFT & slot2coefViaFFT not supported together",
                     e.what());
      }
    }
  }
}

TEST(BootstrapEvaluatorTest, ForwardsToTheBackendEvaluator)
{
  std::shared_ptr<TestContext> he = makeTestContext();
  BootstrapEvaluator evaluator(*he, BootstrapConfig());
  CTile tile(*he);
  // Encrypted at chain index 0; bootstrapping must raise it to 5 through exactly one backend
  // bootstrap.
  Encoder(*he).encodeEncrypt(tile, 2.0, 0);
  evaluator.bootstrap(tile);
  EXPECT_EQ(5, tile.getChainIndex());
  EXPECT_EQ(1, he->log().bootstraps);
  try {
    evaluator.bootstrapReal(tile, tile);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("bootstrapReal not implemented", e.what());
  }
  try {
    evaluator.bootstrapMockup(tile);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("bootstrapMockup not implemented", e.what());
  }
}

TEST(BootstrapEvaluatorTest, HybridDeviceMoves)
{
  std::shared_ptr<TestContext> he = makeTestContext();
  TestBootstrapEvaluator evaluator(*he, BootstrapConfig());
  // An evaluator built from a default BootstrapConfig reports a minimum chain index of 1.
  EXPECT_EQ(1, evaluator.getMinChainIndexForBootstrapping());
  CTile tile(*he);
  Encoder(*he).encodeEncrypt(tile, 2.0);

  // No hybrid use: the tile stays where it is.
  EXPECT_EQ(Device(DEVICE_CPU, 0), evaluator.moveToGpuIfHybrid(tile));
  EXPECT_EQ(Device(DEVICE_CPU, 0), tile.getCurrentDevice());

  tile.toDevice(DEVICE_GPU, 2);
  // Switching back with a GPU target while the tile sits on GPU 2 leaves the tile where it is.
  evaluator.switchBackFromGpuIfHybrid(tile, Device(DEVICE_GPU, 0));
  EXPECT_EQ(Device(DEVICE_GPU, 2), tile.getCurrentDevice());
  // Returning to the CPU without hybrid utilization trips an assertion whose message names the
  // source file, a line number, the method and the failed condition.
  try {
    evaluator.switchBackFromGpuIfHybrid(tile, Device(DEVICE_CPU, 0));
    FAIL() << "expected an assertion failure";
  } catch (const assert_error& e) {
    EXPECT_TRUE(std::regex_match(
        e.what(),
        std::regex("math/bootstrap/impl/AbstractBootstrapEvaluator(\\.cpp)?:"
                   "[0-9]+: switchBackFromGpuIfHybrid: Assertion failed: "
                   "he\\.getHybridDeviceUtilization\\(\\)")))
        << e.what();
  }

  // After this call the hybrid utilization assertion holds, and the switch back moves the tile to
  // CPU 0.
  he->setDefaultDevice(DEVICE_CPU, 0, true);
  evaluator.switchBackFromGpuIfHybrid(tile, Device(DEVICE_CPU, 0));
  EXPECT_EQ(Device(DEVICE_CPU, 0), tile.getCurrentDevice());
}

TEST(NativeFunctionEvaluatorTest, DefaultEvaluatorReportsNotImplemented)
{
  std::shared_ptr<TestContext> he = makeTestContext();
  NativeFunctionEvaluator evaluator(*he);
  CTile tile(*he);
  Encoder(*he).encodeEncrypt(tile, 3.0);
  const std::vector<CTile> tiles{tile, tile};
  try {
    evaluator.powerInPlace(tile, 2);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("not implemented", e.what());
  }
  try {
    evaluator.totalProduct(tile, tiles);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("not implemented", e.what());
  }
  // An empty operand list throws runtime_error as well.
  EXPECT_THROW(evaluator.totalProduct(tile, {}), std::runtime_error);
  // None of the failed calls changed the tile's value of 3.
  EXPECT_EQ(3.0, decrypt(tile)[0].real());
}
