// Tiles of a debug context that were saved and loaded back work with fresh
// ones exactly as fresh ones do, whichever backends the debug context joins.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/PTile.h"
#include "hebase/mockup/DebugContext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksContext.h"

using namespace vantelis;

namespace {

struct Pair
{
  std::string name;
  // These make the debug context's two backends, in the order they are passed to its constructor.
  // The cases cover both orders of SEAL CKKS and mockup.
  std::function<std::shared_ptr<HeContext>()> first;
  std::function<std::shared_ptr<HeContext>()> second;
};

template <typename Tile>
Tile reloaded(const HeContext& he, const Tile& tile)
{
  // One stringstream takes the save and then feeds the load, so the reloaded tile is read from
  // exactly the bytes just written.
  std::stringstream stream;
  tile.save(stream);
  Tile back(he);
  back.load(stream);
  return back;
}

void expectValues(const std::vector<double>& expected,
                  const std::vector<double>& actual, const std::string& what)
{
  // The decryption may return more slots than were encoded. Only the first expected.size() are
  // compared, and the ASSERT makes sure those indices exist.
  ASSERT_GE(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(expected[i], actual[i], 1e-4) << what << ", slot " << i;
}

} // namespace

TEST(DebugLoadedTile, LoadedTilesCombineWithFreshOnes)
{
  const auto mockup = [] { return std::make_shared<MockupContext>(); };
  const auto seal = [] { return std::make_shared<SealCkksContext>(); };
  const std::vector<Pair> pairs = {
      {"two mockups", mockup, mockup},
      {"SEAL CKKS and mockup", seal, mockup},
      {"mockup and SEAL CKKS", mockup, seal},
  };
  const std::vector<double> a{0.5, -1.25, 2};
  const std::vector<double> b{3, 0.5, -0.75};
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    std::shared_ptr<HeContext> h1 = pair.first();
    std::shared_ptr<HeContext> h2 = pair.second();
    DebugContext debug(*h1, *h2, 1e-3, false);
    debug.init(HeConfigRequirement::insecure(512, 2, 40, 10));
    Encoder encoder(debug);

    CTile freshA(debug);
    CTile freshB(debug);
    PTile freshP(debug);
    encoder.encodeEncrypt(freshA, a);
    encoder.encodeEncrypt(freshB, b);
    encoder.encode(freshP, b);
    // Only A and P are reloaded. B stays fresh, so every operation below mixes a loaded tile with
    // a fresh one, or a loaded ciphertext with a loaded plaintext.
    const CTile loadedA = reloaded(debug, freshA);
    const PTile loadedP = reloaded(debug, freshP);
    // The loaded tiles must come back on the same device as the fresh ones they were saved from.
    EXPECT_EQ(freshA.getCurrentDevice(), loadedA.getCurrentDevice());
    EXPECT_EQ(freshP.getCurrentDevice(), loadedP.getCurrentDevice());

    CTile sum = loadedA;
    sum.add(freshB);
    // Adding a and b slot by slot: 0.5 + 3 = 3.5, -1.25 + 0.5 = -0.75, and 2 - 0.75 = 1.25.
    expectValues({3.5, -0.75, 1.25}, encoder.decryptDecodeDouble(sum),
                 "loaded + fresh");
    CTile other = freshB;
    // The same sum with the operands swapped, so the fresh tile is the one that is changed.
    other.add(loadedA);
    expectValues({3.5, -0.75, 1.25}, encoder.decryptDecodeDouble(other),
                 "fresh + loaded");
    CTile withPlain = freshA;
    withPlain.multiplyPlain(loadedP);
    // Multiplying a by b slot by slot: 0.5 * 3 = 1.5, -1.25 * 0.5 = -0.625, and 2 * -0.75 = -1.5.
    expectValues({1.5, -0.625, -1.5}, encoder.decryptDecodeDouble(withPlain),
                 "fresh * loaded plain");
    CTile bothLoaded = loadedA;
    bothLoaded.addPlain(loadedP);
    // Adding plaintext b to a gives the same values as the ciphertext sum, with both operands
    // loaded.
    expectValues({3.5, -0.75, 1.25}, encoder.decryptDecodeDouble(bothLoaded),
                 "loaded + loaded plain");
  }
}
