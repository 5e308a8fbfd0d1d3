// multiplyByChangingScale with factors that would leave a tile no backend
// can use again: refused on every backend, with the tile as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksContext.h"
#include "tests/TestUtils.h"

namespace vantelis {
namespace {

std::vector<std::unique_ptr<HeContext>> changingScaleContexts()
{
  std::vector<std::unique_ptr<HeContext>> res;
  auto mockup = std::make_unique<MockupContext>();
  mockup->init(HeConfigRequirement::insecure(16, 2, 40, 10));
  res.push_back(std::move(mockup));
  auto seal = std::make_unique<SealCkksContext>();
  seal->init(HeConfigRequirement::insecure(512, 2, 40, 10));
  res.push_back(std::move(seal));
  return res;
}

TEST(ChangingScaleRefusal, FactorsThatBreakTheScaleAreRefusedAndTheTileStaysUsable)
{
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& he : changingScaleContexts()) {
    SCOPED_TRACE(he->getLibraryName());
    const Encoder encoder(*he);
    CTile tile(*he);
    encoder.encodeEncrypt(tile, std::vector<double>{0.5, -0.25});
    const double scale = tile.getScale();
    for (double factor : {nan, inf, -inf, 0.0}) {
      SCOPED_TRACE(factor);
      EXPECT_THROW(tile.multiplyByChangingScale(factor), std::invalid_argument);
      EXPECT_EQ(scale, tile.getScale());
    }
    // Still saved and loaded whole, and still the same values.
    std::stringstream bytes;
    tile.save(bytes);
    CTile loaded(*he);
    loaded.load(bytes);
    const std::vector<double> got = encoder.decryptDecodeDouble(loaded);
    EXPECT_NEAR(0.5, got[0], 1e-4);
    EXPECT_NEAR(-0.25, got[1], 1e-4);

    // A usable factor still multiplies.
    tile.multiplyByChangingScale(2);
    EXPECT_NEAR(1.0, encoder.decryptDecodeDouble(tile)[0], 1e-4);
  }
}

TEST(ChangingScaleRefusal, ScaleChangedByTheFactorIsCheckedAsSetScaleChecksIt)
{
  // Finite factors that still leave the scale unusable where the backend
  // keeps its values and changes the scale.
  SealCkksContext he;
  he.init(HeConfigRequirement::insecure(512, 2, 40, 10));
  CTile tile(he);
  Encoder(he).encodeEncrypt(tile, std::vector<double>{0.5});
  const double scale = tile.getScale();
  for (double factor : {-2.0, 1e-300}) {
    SCOPED_TRACE(factor);
    EXPECT_THROW_MSG(tile.multiplyByChangingScale(factor), std::invalid_argument,
                     "scale must be a finite, positive and normal number");
    EXPECT_EQ(scale, tile.getScale());
  }
}

} // namespace
} // namespace vantelis
