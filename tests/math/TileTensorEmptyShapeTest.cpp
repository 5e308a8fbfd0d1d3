// Tile tensors built from given tiles refuse a shape without dimensions.
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/PTile.h"
#include "math/CTileTensor.h"
#include "math/PTileTensor.h"
#include "tests/math/TileTensorTestUtils.h"

#include <functional>
#include <string>
#include <vector>

namespace vantelis {
namespace {

// Each of the five builders gets an empty TTShape as shape and as original shape and must throw
// invalid_argument with the same message; the no-tile cases show the refusal comes from the shape,
// not from a tile count that fails to match.
TEST(TileTensorEmptyShape, ConstructionFromTilesRefusesAShapeWithoutDims)
{
  const std::unique_ptr<MockupContext> he = tttest::makeMockup();
  const Encoder encoder(*he);
  CTile c(*he);
  PTile p(*he);
  // Both tiles hold real values, so in the one-tile cases only the shape is at fault.
  encoder.encodeEncrypt(c, std::vector<double>{1, 2});
  encoder.encode(p, std::vector<double>{1, 2});
  const TTShape empty;

  struct Case
  {
    std::string name;
    std::function<void()> build;
  };
  const std::vector<Case> cases = {
      {"createSingleTile", [&] { CTileTensor::createSingleTile(*he, empty, c, empty); }},
      {"ciphertext vector of one tile",
       [&] { CTileTensor::internalCreateFromCTileVector(*he, empty, {c}, empty); }},
      {"ciphertext vector of no tile",
       [&] { CTileTensor::internalCreateFromCTileVector(*he, empty, {}, empty); }},
      {"plaintext vector of one tile",
       [&] { PTileTensor::internalCreateFromPTileVector(*he, empty, {p}, empty); }},
      {"plaintext vector of no tile",
       [&] { PTileTensor::internalCreateFromPTileVector(*he, empty, {}, empty); }},
  };
  for (const Case& k : cases) {
    // The trace names the failing builder, and the library's error print is captured and dropped.
    SCOPED_TRACE(k.name);
    ::testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(k.build(), std::invalid_argument,
                     "A tile tensor needs a shape of at least one dimension");
    ::testing::internal::GetCapturedStderr();
  }
}

// Three values in one 16-slot tile under a one-dimension shape give a packed tensor of one tile
// whose third slot reads back 3.0.
TEST(TileTensorEmptyShape, SingleTileOfAOneDimShapeStillWorks)
{
  const std::unique_ptr<MockupContext> he = tttest::makeMockup();
  const Encoder encoder(*he);
  CTile c(*he);
  encoder.encodeEncrypt(c, std::vector<double>{1, 2, 3});
  const CTileTensor t = CTileTensor::createSingleTile(*he, TTShape({16}), c, TTShape({16}));
  EXPECT_TRUE(t.getIsPacked());
  EXPECT_EQ(1, t.getNumUsedTiles());
  EXPECT_EQ(3.0, encoder.decryptDecodeDouble(t.getTileByFlatIndex(0))[2]);
}

} // namespace
} // namespace vantelis
