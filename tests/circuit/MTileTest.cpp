/*
 * Exercises MTile, a tile holding plain message values on a mockup context. Its slot count follows
 * the values set, and writes by index are range checked. Device moves take effect, the listed tile
 * operations throw, and the Encoder turns the tile into a plaintext at a chosen chain index.
 */
#include "circuit/MTile.h"

#include <functional>
#include <sstream>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/PTile.h"
#include "hebase/mockup/MockupContext.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

namespace vantelis {
namespace {

class MTileTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    he.init(HeConfigRequirement::insecure(8, 2, 40, 10));
  }
  MockupContext he;
};

TEST_F(MTileTest, SlotCountFollowsTheValuesSet)
{
  MTile empty(he);
  EXPECT_EQ(empty.slotCount(), 0);
  // With no slots, even index 0 is refused.
  EXPECT_THROW_MSG(empty.set(0, {1, 0}), std::invalid_argument,
                   "MTile::set - invalid index");
  MTile four(he, 4);
  EXPECT_EQ(four.slotCount(), 4);
  four.set(3, {1, 2});
  EXPECT_THROW_MSG(four.set(4, {1, 2}), std::invalid_argument,
                   "MTile::set - invalid index");
  // Setting a whole vector replaces the slot count, so 4 becomes 2.
  four.set(std::vector<std::complex<double>>{{1, 0}, {2, 0}});
  EXPECT_EQ(four.slotCount(), 2);
  EXPECT_FALSE(four.isEncrypted());
  EXPECT_EQ(four.getClassNameImpl(), "MTile");
}

TEST_F(MTileTest, DeviceMovesReachTheMessage)
{
  MTile tile(he, 2);
  tile.toDevice(DEVICE_GPU, 1);
  EXPECT_EQ(tile.getCurrentDevice(), Device(DEVICE_GPU, 1));
}

TEST_F(MTileTest, EveryOtherTileOperationIsNotImplemented)
{
  MTile tile(he, 2);
  CTile target(he);
  std::ostringstream out;
  // Each listed call must throw with the message "not implemented"; the name tags any failure with
  // the call that broke.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"clone", [&] { tile.clone(); }},
      {"cloneSharedPtr", [&] { tile.cloneSharedPtr(); }},
      {"getChainIndex", [&] { tile.getChainIndex(); }},
      {"setChainIndex", [&] { tile.setChainIndex(1); }},
      {"reduceChainIndex", [&] { tile.reduceChainIndex(); }},
      {"getScale", [&] { tile.getScale(); }},
      {"setScale", [&] { tile.setScale(2); }},
      {"getEstimatedMemoryUsageBytes",
       [&] { tile.getEstimatedMemoryUsageBytes(); }},
      {"addTo", [&] { tile.addTo(target); }},
      {"multiplyTo", [&] { tile.multiplyTo(target); }},
      {"rotate", [&] { tile.rotate(1); }},
      {"save", [&] { tile.save(out); }},
  };
  for (const auto& [name, call] : cases)
    EXPECT_EQ(testutil::messageOf(call), "not implemented") << name;
}

TEST_F(MTileTest, EncodesIntoAPlaintextOfItsValues)
{
  MTile tile(he);
  tile.set(std::vector<std::complex<double>>{{1.5, 0}, {-2, 0}, {3, 0}});
  PTile plain(he);
  // The last argument sets the plaintext's chain index, which is checked below as 1.
  Encoder(he).encode(plain, tile, 1);
  std::vector<double> decoded = Encoder(he).decodeDouble(plain);
  EXPECT_EQ(plain.getChainIndex(), 1);
  EXPECT_NEAR(decoded[0], 1.5, 1e-9);
  EXPECT_NEAR(decoded[1], -2, 1e-9);
  EXPECT_NEAR(decoded[2], 3, 1e-9);
}

} // namespace
} // namespace vantelis
