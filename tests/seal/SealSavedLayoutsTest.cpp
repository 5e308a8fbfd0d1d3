// Contexts saved by earlier commits (tests/data/saved-by-<commit>/) were made
// with other prime layouts: a first prime of I + F bits, or a special prime
// smaller than the first one. They load by the parameters they hold and
// advertise the range those primes give, which comes back at every chain
// index.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/utils/EnvironmentDirs.h"
#include "hebase/utils/Loaders.h"

using namespace vantelis;

namespace {

// The resources folder lies beside tests/ in the checkout (the build's
// resources is a link to it).
std::string savedLayoutsFolder(const std::string& commit)
{
  return getResourcesDir() + "/../tests/data/saved-by-" + commit + "/";
}

} // namespace

TEST(SealSavedLayouts, ContextsOfEarlierLayoutsLoadAndKeepTheirOwnRange)
{
  struct Case
  {
    std::string commit;
    std::string name;
    // The largest value at chain index 0: 2^(I-1) - 1 when the first prime
    // holds I + F bits, 2^I - 1 when it holds I + F + 1.
    double atChainIndexZero;
  };
  const Case cases[] = {
      {"1bb465c", "seal_4096_2_40_20", std::pow(2.0, 19) - 1},
      {"1bb465c", "seal_4096_2_49_11", 1023},
      {"1bb465c", "seal_8192_2_50_10", 511},
      {"1bb465c", "seal_insecure_16_2_40_20", std::pow(2.0, 19) - 1},
      {"b8d142c", "seal_4096_2_40_19", std::pow(2.0, 19) - 1},
      {"b8d142c", "seal_2048_1_34_3", 7},
      {"b8d142c", "seal_insecure_16_2_40_19", std::pow(2.0, 19) - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commit + "/" + c.name);
    const std::string path = savedLayoutsFolder(c.commit) + c.name;
    const std::shared_ptr<HeContext> he = loadHeContextFromFile(path + ".context");
    he->loadSecretKeyFromFile(path + ".secret_key", true);
    const std::vector<double> limits = he->getMaxAllowedValues();
    EXPECT_EQ(c.atChainIndexZero, limits.at(0));
    const Encoder encoder(*he);
    for (int i = 0; i <= he->getTopChainIndex(); ++i)
      for (double sign : {1.0, -1.0}) {
        SCOPED_TRACE("chain index " + std::to_string(i));
        const double value = sign * limits[i];
        CTile tile(*he);
        encoder.encodeEncrypt(tile, std::vector<double>(he->slotCount(), value), i);
        const std::vector<double> back = encoder.decryptDecodeDouble(tile);
        EXPECT_NEAR(value, back[0], 1e-6 * std::fabs(value) + 1e-3);
        EXPECT_NEAR(value, back.back(), 1e-6 * std::fabs(value) + 1e-3);
      }
  }
}
