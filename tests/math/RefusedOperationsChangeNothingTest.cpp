// An in-place operation of a tile tensor, a tile evaluator or a tensor
// evaluator that is refused, whatever the reason (keys, chain index, scale,
// context, arguments), leaves what it was given byte for byte as it was.
// Every case runs on a tensor of eight tiles, so that a refusal found at one
// tile after others have changed shows. One that runs out of memory on the
// way leaves its target partly computed, to be dropped: the error reaches
// the caller and every other object is as it was.
#include "hebase/CTile.h"
#include "hebase/PublicFunctions.h"
#include "hebase/mockup/DebugContext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/utils/Loaders.h"
#include "math/CIBasedReducer.h"
#include "math/CTileReducer.h"
#include "math/CTileTensor.h"
#include "math/FunctionEvaluator.h"
#include "math/MinMaxEvaluator.h"
#include "math/PTileTensor.h"
#include "math/SortNetwork.h"
#include "math/TTEncoder.h"
#include "math/TTFunctionEvaluator.h"
#include "tests/math/MemoryBudget.h"
#include "tests/math/TileTensorTestUtils.h"


#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace vantelis {
namespace {

/// The bytes a save writes, or the refusal of the save: a tensor whose grid
/// no longer matches its shape cannot be saved, which a comparison must see
/// as a change too.
std::string bytesOf(const Saveable& object)
{
  // A save that throws becomes a string naming its error instead of escaping, so a tensor that
  // saved before the operation and cannot save after it compares unequal, while two refusals with
  // the same message compare equal.
  try {
    return tttest::savedBytes(object);
  } catch (const std::exception& e) {
    return std::string("<save refused: ") + e.what() + ">";
  }
}

// The fixture builds its contexts once for the whole suite and shares them among every test. Each
// test makes fresh tensors and tiles from them, so no case sees what an earlier case did.
class RefusedOperationsChangeNothing : public ::testing::Test
{
protected:
  // The context with every key. The three restricted contexts below are derived from it, and every
  // tensor made by eightTiles starts here.
  static std::unique_ptr<SealCkksContext> he;
  // Derived with only the encryption flag set, so it lacks both relinearization and rotation keys.
  static std::shared_ptr<HeContext> noRelin;
  // Derived with encryption and relinearization set but no rotations, so products succeed and the
  // first rotation is refused.
  static std::shared_ptr<HeContext> noRotations;
  // Derived with relinearization but without encryption, for operations that must encrypt
  // something new on the way.
  static std::shared_ptr<HeContext> noEncrypt;
  // A second context built from the same requirement as he but initialized on its own. Its tiles
  // serve as operands from another context.
  static std::unique_ptr<SealCkksContext> other;

  // he must be initialized before any withKeys call, because each restricted context is derived
  // from *he.
  static void SetUpTestSuite()
  {
    he = std::make_unique<SealCkksContext>();
    he->init(HeConfigRequirement::insecure(512, 2, 40, 10));
    PublicFunctions encryptOnly;
    // clear() comes first so that the derived context carries only the flags set right after it,
    // whatever a default PublicFunctions holds.
    encryptOnly.clear();
    encryptOnly.setEncrypt(true);
    noRelin = tttest::withKeys(*he, encryptOnly);
    PublicFunctions relinOnly;
    relinOnly.clear();
    relinOnly.setEncrypt(true);
    relinOnly.setRelinearize(true);
    noRotations = tttest::withKeys(*he, relinOnly);
    PublicFunctions evaluationOnly;
    evaluationOnly.clear();
    // Encryption is left unset here, unlike the two sets above.
    evaluationOnly.setRelinearize(true);
    noEncrypt = tttest::withKeys(*he, evaluationOnly);
    other = std::make_unique<SealCkksContext>();
    other->init(HeConfigRequirement::insecure(512, 2, 40, 10));
  }

  // Released in the reverse of creation order, so the contexts derived from he go before he
  // itself.
  static void TearDownTestSuite()
  {
    other.reset();
    noEncrypt.reset();
    noRotations.reset();
    noRelin.reset();
    he.reset();
  }

  /// 128 x 30 values in tiles of 16 x 32: eight tiles along dim 0, two
  /// unused slots in each row of dim 1. Made in he and loaded into ctx.
  static CTileTensor eightTiles(const HeContext& ctx, double shift = 0)
  {
    // Every tensor is first encrypted in he, whatever ctx is asked for.
    const CTileTensor made = tttest::encryptTensor(
        *he, TTShape({16, 32}), tttest::sampleTensor({128, 30}, shift));
    // This compares addresses, not parameters: only he itself returns the tensor as made, while
    // other and the derived contexts go through the save and load below.
    if (&ctx == he.get())
      return made;
    // A save into ctx's tensor and a load back give a tensor whose tiles belong to ctx. This is
    // how a tensor reaches a context that has no encryption key.
    std::stringstream stream;
    made.save(stream);
    CTileTensor loaded(ctx);
    loaded.load(stream);
    return loaded;
  }

  static CTile tileOf(const HeContext& ctx)
  {
    // Tile 0 of the eight, that is rows 0 to 15 of the sample, in ctx.
    return eightTiles(ctx).getTileByFlatIndex(0);
  }

  /// A plaintext of eightTiles' shape, encoded in ctx (on demand when
  /// lazy) at the top chain index, whose first element in tile `tile` is
  /// value.
  static PTileTensor plainWith(const HeContext& ctx, int tile, double value,
                               LazyMode lazy = NONE)
  {
    // The shift of 0.5 keeps the plaintext apart from the ciphertext sample, which has shift 0.
    // Only one element is then overwritten.
    DoubleTensor values = tttest::sampleTensor({128, 30}, 0.5);
    // Tiles are 16 rows high along dim 0, so row tile * 16, column 0, is the first element of that
    // tile. For tile 7 that is row 112, for tile 5 row 80.
    values.at(tile * 16, 0) = value;
    PTileTensor p(ctx);
    // The encoder is given no chain index, so the plaintext sits at the top one. An operation
    // against a lowered tile must bring it down, and that is where the value can become too large.
    TTEncoder(ctx, lazy).encode(p, TTShape({16, 32}), values);
    return p;
  }
};

// Out-of-class definitions of the static members. They stay empty until SetUpTestSuite runs.
std::unique_ptr<SealCkksContext> RefusedOperationsChangeNothing::he;
std::shared_ptr<HeContext> RefusedOperationsChangeNothing::noRelin;
std::shared_ptr<HeContext> RefusedOperationsChangeNothing::noRotations;
std::shared_ptr<HeContext> RefusedOperationsChangeNothing::noEncrypt;
std::unique_ptr<SealCkksContext> RefusedOperationsChangeNothing::other;

using TensorOp = std::function<void(CTileTensor&)>;

/// A row of a table: the context the target (a tensor, a tile) lives in,
/// how it is made ready for the refusal (nothing, a raw square, one tile
/// lowered...), the operation, and pieces of the message that name the
/// reason, one of which the message holds ("a|b").
template <class Target>
struct RefusalCase
{
  // Printed with each failure and used as the scoped trace.
  std::string name;
  // Not owned: it points at he, a derived context, other or a local DebugContext, each of which
  // outlives the loop that uses it.
  const HeContext* context;
  // May be null, and then the target is used as it was made. When set, it runs before the
  // snapshot, so its own changes are part of the baseline.
  std::function<void(Target&)> prepare;
  std::function<void(Target&)> operation;
  // One or more substrings separated by '|'. The refusal passes if its message contains any one of
  // them.
  std::string reason;
};

using TensorCase = RefusalCase<CTileTensor>;
using TileCase = RefusalCase<CTile>;

// Splits reasons on '|' and returns true on the first piece found in message. With an empty
// reasons string nothing is read and the result is false. An empty piece, as in "a||b", matches
// every message, because find("") returns 0.
bool namesReason(const std::string& message, const std::string& reasons)
{
  std::istringstream in(reasons);
  std::string reason;
  while (std::getline(in, reason, '|'))
    if (message.find(reason) != std::string::npos)
      return true;
  return false;
}

/// Runs the refused operation on target, prepared as the case says, and
/// expects the refusal for the case's reason and target's bytes unchanged.
template <class Target>
void expectRefusedUnchanged(const RefusalCase<Target>& c, Target& target)
{
  // Preparation comes before the snapshot, so only the operation itself is judged, even when the
  // preparation changes the target.
  if (c.prepare)
    c.prepare(target);
  // Taken through bytesOf, so a target that could not be saved before is compared by its refusal
  // text.
  const std::string before = bytesOf(target);
  const std::string message =
      testutil::messageOf([&] { c.operation(target); });
  // The reason and the bytes are checked as two separate expectations, so a refusal for the wrong
  // reason still has its bytes compared.
  EXPECT_TRUE(namesReason(message, c.reason))
      << c.name << ": refused for another reason: " << message;
  // A string comparison of the full saved form: one changed byte in any of the eight tiles fails
  // the case.
  EXPECT_TRUE(bytesOf(target) == before)
      << c.name << ": the refusal (" << message << ") changed "
      << (std::is_same_v<Target, CTile> ? "the tile" : "the tensor");
}

// Each row refuses for one cause. Wherever the preparation allows, the offending tile is the last
// one (tile 7) or a late one (tile 5), so an operation that works tile by tile and refuses late
// would already have changed the earlier tiles.
TEST_F(RefusedOperationsChangeNothing, TensorOperationsTable)
{
  // Rows that need every key point here. Rows in the restricted contexts name those contexts.
  const HeContext* full = he.get();
  // These evaluators belong to he and are used only by rows whose context is full. Rows in
  // restricted contexts build their own from the tensor's context, so the keys they consult are
  // that context's keys.
  const TTFunctionEvaluator tfe(*he);
  const FunctionEvaluator fe(*he);
  MinMaxEvaluator mm(*he, fe);
  mm.setSignParameters(1, 1);
  // Each operand is built by a lambda that is called at once, so it can be const and is made once
  // for all rows that share it.
  const CTileTensor lowered = [&] {
    CTileTensor t = eightTiles(*he, 0.5);
    // Only the last tile is lowered, so a multiply against this operand meets chain index 0 after
    // seven tiles that could be multiplied.
    t.getTileByFlatIndexImpl(7).setChainIndex(0);
    return t;
  }();
  // An operand whose tile 5 carries the square of the scale, and one whose
  // tile 6 comes from another context.
  const CTileTensor oddScale = [&] {
    CTileTensor t = eightTiles(*he, 0.25);
    // A raw multiply by 1 leaves the values unchanged and only moves the scale. The sum can then
    // be refused for its scale and for nothing else.
    t.getTileByFlatIndexImpl(5).multiplyScalarRaw(1.0);
    return t;
  }();
  const CTileTensor foreign = [&] {
    CTileTensor t = eightTiles(*he, 0.25);
    // The tile comes from a tensor encrypted in other and replaces tile 6, so the tensor's shape
    // and every other tile stay those of he.
    t.getTileByFlatIndexImpl(6) = tttest::encryptTensor(
        *other, TTShape({16, 32}), tttest::sampleTensor({16, 30}))
                                      .getTileByFlatIndex(0);
    return t;
  }();
  // A plaintext that makes its tiles when they are read, tile 5 of which
  // cannot be encoded.
  const PTileTensor onDemand = [&] {
    // Same sample as the target, so only the NaN sets the two apart.
    DoubleTensor values = tttest::sampleTensor({128, 30});
    // The flat index is row-major over 30 columns: 5 * 16 * 30 = 2400, which is row 80, column 0,
    // the first element of tile 5.
    values.at(5 * 16 * 30) = std::numeric_limits<double>::quiet_NaN();
    PTileTensor p(*he);
    // With lazy encoding the NaN is met only when tile 5 is read, after tiles 0 to 4 have already
    // been combined.
    TTEncoder(*he, LAZY_ENCODING).encode(p, TTShape({16, 32}), values);
    return p;
  }();
  const auto lowerTileSeven = [](CTileTensor& t) {
    t.getTileByFlatIndexImpl(7).setChainIndex(0);
  };
  // These texts are matched as substrings of the library's messages, exactly as written here.
  const char* noRelinKeys = "doesn't have reliniarization keys";
  const char* noRotationKeys = "does not support rotations";
  // Held at the top chain index, not at chain index 0.
  const double tooLargeAtChainIndexZero =
      (he->getMaxAllowedValue(0) + he->getMaxAllowedValue(he->getTopChainIndex())) / 2;
  // Stops the test before any row runs if the two limits are equal or the midpoint does not exceed
  // the lower one, since the rows that use this value would then prove nothing.
  ASSERT_LT(he->getMaxAllowedValue(0), tooLargeAtChainIndexZero);
  // Chain index 1 keeps a level for a product.
  const auto lowerTileSevenToOne = [](CTileTensor& t) {
    t.getTileByFlatIndexImpl(7).setChainIndex(1);
  };
  // The same midpoint taken against chain index 1, for rows whose operation needs a product's
  // level.
  const double tooLargeAtChainIndexOne =
      (he->getMaxAllowedValue(1) + he->getMaxAllowedValue(he->getTopChainIndex())) / 2;
  ASSERT_LT(he->getMaxAllowedValue(1), tooLargeAtChainIndexOne);
  // Plaintexts at the top chain index, which a tile below brings down to
  // its own: one whose element in tile 7 a tile lowered to 0 (1 for a
  // product) cannot hold, and one whose element in tile 5 no tile holds
  // once all are lowered.
  const PTileTensor largeInSeven = plainWith(*he, 7, tooLargeAtChainIndexZero);
  const PTileTensor largeInSevenForProducts =
      plainWith(*he, 7, tooLargeAtChainIndexOne);
  const PTileTensor largeInFive = plainWith(*he, 5, tooLargeAtChainIndexZero);
  const PTileTensor largeInFiveForProducts =
      plainWith(*he, 5, tooLargeAtChainIndexOne);
  // Lazy as well, so the size problem shows only when tile 7 is encoded, last of all.
  const PTileTensor largeInSevenOnDemand =
      plainWith(*he, 7, tooLargeAtChainIndexZero, LAZY_ENCODING);
  // Returns a preparation that lowers every tile, so that the element in tile 5 fails with no tile
  // left at the top.
  const auto lowerEveryTileTo = [](int chainIndex) {
    return [chainIndex](CTileTensor& t) { t.setChainIndex(chainIndex); };
  };
  const char* tooLarge = "too large|largest magnitude";

  const std::vector<TensorCase> cases = {
      // ---- missing relinearisation keys ----
      {"square", noRelin.get(), nullptr, [](CTileTensor& t) { t.square(); },
       noRelinKeys},
      {"multiply", noRelin.get(), nullptr,
       [](CTileTensor& t) { t.multiply(CTileTensor(t)); }, noRelinKeys},
      {"relinearize", noRelin.get(), [](CTileTensor& t) { t.squareRaw(); },
       [](CTileTensor& t) { t.relinearize(); }, noRelinKeys},
      {"relinearizeAndRescale", noRelin.get(),
       [](CTileTensor& t) { t.squareRaw(); },
       [](CTileTensor& t) { t.relinearizeAndRescale(); }, noRelinKeys},
      {"multiplyOverDim", noRelin.get(), nullptr,
       [](CTileTensor& t) { t.multiplyOverDim(0); }, noRelinKeys},
      {"multiplyAndSum", noRelin.get(), nullptr,
       [](CTileTensor& t) { t.multiplyAndSum(CTileTensor(t), 0); },
       noRelinKeys},
      {"TTFunctionEvaluator::powInPlace", noRelin.get(), nullptr,
       [&](CTileTensor& t) { TTFunctionEvaluator(t.getHeContext()).powInPlace(t, 3); },
       noRelinKeys},
      {"TTFunctionEvaluator::signInPlace", noRelin.get(), nullptr,
       [&](CTileTensor& t) {
         // Built on the tensor's own context, noRelin, not on the suite's tfe, whose context has
         // every key.
         TTFunctionEvaluator(t.getHeContext()).signInPlace(t, 1, 1, 4.0);
       },
       noRelinKeys},
      {"TTFunctionEvaluator::inverse", noRelin.get(), nullptr,
       [&](CTileTensor& t) {
         TTFunctionEvaluator(t.getHeContext()).inverse(t, 80.0, 2);
       },
       noRelinKeys},
      // ---- missing rotation keys ----
      {"sumOverDim", noRotations.get(), nullptr,
       [](CTileTensor& t) { t.sumOverDim(0); }, noRotationKeys},
      {"rotateAlongDim", noRotations.get(), nullptr,
       [](CTileTensor& t) { t.rotateAlongDim(0, 3); }, noRotationKeys},
      {"duplicateOverDim", noRotations.get(),
       [](CTileTensor& t) {
         // Summing the tiles along dim 0, resizing it to one element and clearing the unknown
         // slots leave dim 0 in the form duplicateOverDim expects. The only thing it can then be
         // refused for is the missing rotation keys.
         t.sumTilesOverDim(0);
         t.resizeOriginalDim(0, 1);
         t.clearUnknowns();
       },
       [](CTileTensor& t) { t.duplicateOverDim(0); }, noRotationKeys},
      {"rotateAlongDim of a dim behind another", noRotations.get(),
       [](CTileTensor& t) { t.resizeOriginalDim(1, 32); },
       [](CTileTensor& t) { t.rotateAlongDim(1, 3); }, noRotationKeys},
      {"multiplyAndSum with relinearization keys only", noRotations.get(),
       nullptr, [](CTileTensor& t) { t.multiplyAndSum(CTileTensor(t), 0); },
       noRotationKeys},
      {"rotateTilesAlongDim", noRotations.get(), nullptr,
       [](CTileTensor& t) { t.rotateTilesAlongDim(1, 1); }, noRotationKeys},
      {"conjugate", noRotations.get(), nullptr,
       [](CTileTensor& t) { t.conjugate(); }, "galois keys"},
      {"nullifyImaginaryPart", noRotations.get(), nullptr,
       [](CTileTensor& t) { t.nullifyImaginaryPart(); }, "galois keys"},
      {"MinMaxEvaluator::maxOverDim", noRotations.get(), nullptr,
       [&](CTileTensor& t) {
         // Evaluators of noRotations, built per call, because mm belongs to he and would bring
         // he's keys.
         const FunctionEvaluator localFe(t.getHeContext());
         MinMaxEvaluator local(t.getHeContext(), localFe);
         local.setSignParameters(1, 1);
         CTileTensor indicators(t.getHeContext());
         // Dim 1 is the one packed inside each tile's rows, so reducing over it needs rotations.
         local.maxOverDim(t, indicators, 1, 64.0, -64.0);
       },
       noRotationKeys},
      // ---- chain index 0 ----
      {"square with a tile at chain index 0", full, lowerTileSeven,
       [](CTileTensor& t) { t.square(); }, "chain index 0"},
      {"multiply by an operand with a tile at chain index 0", full, nullptr,
       [&](CTileTensor& t) { t.multiply(lowered); }, "chain index 0"},
      {"reduceChainIndex with a tile at chain index 0", full, lowerTileSeven,
       [](CTileTensor& t) { t.reduceChainIndex(); }, "chain index"},
      {"TTFunctionEvaluator::signInPlace with a tile at chain index 0", full,
       lowerTileSeven,
       [&](CTileTensor& t) { tfe.signInPlace(t, 1, 1, 4.0); }, "chain index"},
      // ---- mismatched scale or chain index ----
      {"add with a tile of another scale", full, nullptr,
       [&](CTileTensor& t) { t.add(oddScale); }, "scale mismatch"},
      {"sub with a tile of another scale", full, nullptr,
       [&](CTileTensor& t) { t.sub(oddScale); }, "scale mismatch"},
      {"setChainIndex above a tile", full, lowerTileSeven,
       [](CTileTensor& t) { t.setChainIndex(1); },
       "can only set the chain index down"},
      {"multiplyOverDim with more products than levels left", full, nullptr,
       [](CTileTensor& t) { t.multiplyOverDim(0); }, "chain index"},
      {"addScalar of a value too large for a lowered tile", full,
       lowerTileSeven,
       [&](CTileTensor& t) { t.addScalar(tooLargeAtChainIndexZero); },
       "largest magnitude"},
      {"addScalar through a mask of a value too large for a lowered tile",
       full, lowerTileSevenToOne,
       [&](CTileTensor& t) { t.addScalar(tooLargeAtChainIndexOne, true); },
       "too large"},
      {"multiplyScalar by a value too large for a lowered tile", full,
       lowerTileSevenToOne,
       [&](CTileTensor& t) { t.multiplyScalar(tooLargeAtChainIndexOne); },
       "too large"},
      {"multiplyScalarRaw by a value too large for a lowered tile", full,
       lowerTileSevenToOne,
       [&](CTileTensor& t) { t.multiplyScalarRaw(tooLargeAtChainIndexOne); },
       "too large"},
      // An integer factor is encoded at scale 1 at each tile's chain index:
      // held at the top one, not at chain index 0.
      {"multiplyScalar by an integer too large for a lowered tile", full,
       lowerTileSeven,
       [](CTileTensor& t) { t.multiplyScalar(long{1} << 62); }, "too large"},
      {"multiplyScalar by the smallest such integer", full, lowerTileSeven,
       [](CTileTensor& t) { t.multiplyScalar(long{1} << 50); }, "too large"},
      // ---- another context ----
      {"add with a tile of another context", full, nullptr,
       [&](CTileTensor& t) { t.add(foreign); }, "context"},
      {"multiply with a tile of another context", full, nullptr,
       [&](CTileTensor& t) { t.multiply(foreign); }, "context"},
      // ---- an operand that fails while it is read ----
      {"addPlain of a plaintext encoded on demand", full, nullptr,
       [&](CTileTensor& t) { t.addPlain(onDemand); }, "NaN|largest magnitude"},
      {"multiplyPlain of a plaintext encoded on demand", full, nullptr,
       [&](CTileTensor& t) { t.multiplyPlain(onDemand); },
       "NaN|largest magnitude"},
      // ---- a plaintext brought down to a tile's chain index ----
      {"addPlain of a plaintext too large for a lowered tile", full,
       lowerTileSeven, [&](CTileTensor& t) { t.addPlain(largeInSeven); },
       tooLarge},
      {"subPlain of a plaintext too large for a lowered tile", full,
       lowerTileSeven, [&](CTileTensor& t) { t.subPlain(largeInSeven); },
       tooLarge},
      {"addPlainRaw of a plaintext too large for a lowered tile", full,
       lowerTileSeven, [&](CTileTensor& t) { t.addPlainRaw(largeInSeven); },
       tooLarge},
      {"subPlainRaw of a plaintext too large for a lowered tile", full,
       lowerTileSeven, [&](CTileTensor& t) { t.subPlainRaw(largeInSeven); },
       tooLarge},
      {"addTileTensor of a plaintext too large for a lowered tile", full,
       lowerTileSeven,
       [&](CTileTensor& t) { t.addTileTensor(largeInSeven); }, tooLarge},
      {"multiplyPlain by a plaintext too large for a lowered tile", full,
       lowerTileSevenToOne,
       [&](CTileTensor& t) { t.multiplyPlain(largeInSevenForProducts); },
       tooLarge},
      {"multiplyPlainRaw by a plaintext too large for a lowered tile", full,
       lowerTileSevenToOne,
       [&](CTileTensor& t) { t.multiplyPlainRaw(largeInSevenForProducts); },
       tooLarge},
      {"multiplyPlainAndSum by a plaintext too large for a lowered tile", full,
       lowerTileSevenToOne,
       [&](CTileTensor& t) {
         // The products come first and the sum over dim 0 after them, so tile 7 is refused while
         // the product is still being taken.
         t.multiplyPlainAndSum(largeInSevenForProducts, 0);
       },
       tooLarge},
      {"addPlain with every tile lowered, of a plaintext too large in tile 5",
       full, lowerEveryTileTo(0),
       [&](CTileTensor& t) { t.addPlain(largeInFive); }, tooLarge},
      {"multiplyPlain with every tile lowered, by a plaintext too large in "
       "tile 5",
       full, lowerEveryTileTo(1),
       [&](CTileTensor& t) { t.multiplyPlain(largeInFiveForProducts); },
       tooLarge},
      {"addPlain of a plaintext encoded on demand, too large for a lowered "
       "tile",
       full, lowerTileSeven,
       [&](CTileTensor& t) { t.addPlain(largeInSevenOnDemand); }, tooLarge},
      {"fillUnusedSlotsWithVal of a value too large for a lowered tile", full,
       lowerTileSeven,
       [&](CTileTensor& t) {
         // Dim 1 has 30 values in 32 slots, so there are unused slots to fill, and tile 7's own
         // can't hold the value.
         t.fillUnusedSlotsWithVal(1, tooLargeAtChainIndexZero);
       },
       tooLarge},
      // ---- missing encryption key ----
      {"a difference to encrypt anew", noEncrypt.get(), nullptr,
       [](CTileTensor& t) { t.sub(CTileTensor(t)); }, "encryptor"},
      {"resizeOriginalDim adding tiles", noEncrypt.get(), nullptr,
       [](CTileTensor& t) { t.resizeOriginalDim(0, 200); }, "encryptor"},
      {"bootstrap on a context that cannot", full, nullptr,
       [](CTileTensor& t) { t.bootstrap(); }, "ootstrap"},
      // ---- bad arguments ----
      {"addScalar of NaN", full, nullptr,
       [](CTileTensor& t) {
         // Either text is accepted, as the NaN may be refused as such or by its magnitude.
         t.addScalar(std::numeric_limits<double>::quiet_NaN());
       },
       "NaN|largest magnitude"},
      {"multiplyScalar by infinity", full, nullptr,
       [](CTileTensor& t) {
         // Only "inf" is matched, so any message naming infinity in that form passes.
         t.multiplyScalar(std::numeric_limits<double>::infinity());
       },
       "inf"},
      {"sumOverDim of a dim that is not there", full, nullptr,
       [](CTileTensor& t) { t.sumOverDim(5); }, "imension"},
      {"rotateAlongDim of a dim with unused slots", full, nullptr,
       [](CTileTensor& t) { t.rotateAlongDim(1, 1); }, "unused slots"},
      {"fillUnusedSlotsWithVal of NaN", full, nullptr,
       [](CTileTensor& t) {
         t.fillUnusedSlotsWithVal(1, std::numeric_limits<double>::quiet_NaN());
       },
       "NaN|largest magnitude"},
      {"pseudoRotateAlongDim of a tiled basic dim", full, nullptr,
       [](CTileTensor& t) { t.pseudoRotateAlongDim(0, 3); }, "external size"},
      {"add of another shape", full, nullptr,
       [&](CTileTensor& t) {
         // 48 rows make three tiles along dim 0 against the target's eight, so the shapes can't be
         // combined.
         t.add(tttest::encryptTensor(*he, TTShape({16, 32}),
                                     tttest::sampleTensor({48, 30})));
       },
       "incompatible shape"},
      {"TTFunctionEvaluator::inversePositive with bounds out of order", full,
       nullptr,
       [&](CTileTensor& t) { tfe.inversePositive(t, 2.0, 1.0, 3); }, "ound"},
      {"MinMaxEvaluator::maxOverDim with a negative maxDiff", full, nullptr,
       [&](CTileTensor& t) {
         // Built in he like t, so the refusal comes from maxDiff alone and not from the contexts.
         CTileTensor indicators(*he);
         // The third argument, -1.0, is the maxDiff the row refuses. The same argument is 64.0 in
         // the row that succeeds as far as the keys.
         mm.maxOverDim(t, indicators, 0, -1.0, 0.0);
       },
       "maxDiff"},
  };
  // Each row gets a new eight-tile tensor in its own context, so no row starts from what an
  // earlier row left.
  for (const TensorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // For a restricted context the tensor arrives through save and load, since several of those
    // contexts can't encrypt.
    CTileTensor t = eightTiles(*c.context);
    expectRefusedUnchanged(c, t);
  }
}

// Single tiles instead of tensors: the same check applied to FunctionEvaluator, MinMaxEvaluator
// and the reducers.
TEST_F(RefusedOperationsChangeNothing, TileEvaluatorTable)
{
  const char* noRelinKeys = "doesn't have reliniarization keys";
  // Returns an evaluator of the tile's own context, so a tile of noRelin is evaluated with
  // noRelin's keys.
  const auto evaluator = [](const CTile& t) {
    return FunctionEvaluator(t.getHeContext());
  };
  // Leaves one level, fewer than signInPlace and inversePositive need.
  const auto atChainIndexOne = [](CTile& t) { t.setChainIndex(1); };
  const std::vector<TileCase> cases = {
      {"signInPlace", noRelin.get(), nullptr,
       [&](CTile& t) { evaluator(t).signInPlace(t, 1, 1, 4.0); }, noRelinKeys},
      {"sigmoid3InPlace", noRelin.get(), nullptr,
       [&](CTile& t) { evaluator(t).sigmoid3InPlace(t); }, noRelinKeys},
      {"inverse", noRelin.get(), nullptr,
       [&](CTile& t) { evaluator(t).inverse(t, 80.0, 2); }, noRelinKeys},
      {"powInPlace", noRelin.get(), nullptr,
       [&](CTile& t) { evaluator(t).powInPlace(t, 5); }, noRelinKeys},
      {"geluBySigmoid", noRelin.get(), nullptr,
       [&](CTile& t) { evaluator(t).geluBySigmoid(t, 8.0); }, noRelinKeys},
      {"sqrt", noRelin.get(), nullptr,
       [&](CTile& t) { evaluator(t).sqrt(t, 2); }, noRelinKeys},
      {"MinMaxEvaluator::argmax", noRelin.get(), nullptr,
       [&](CTile& t) {
         // noRelin lacks rotation keys as well. The expected reason shows that argmax is refused
         // for a rotation before any product.
         const FunctionEvaluator fe(t.getHeContext());
         MinMaxEvaluator(t.getHeContext(), fe).argmax(t, 2, 1, 80.0);
       },
       "does not support rotations"},
      {"MinMaxEvaluator::tournamentArgmax", noRelin.get(), nullptr,
       [&](CTile& t) {
         const FunctionEvaluator fe(t.getHeContext());
         MinMaxEvaluator(t.getHeContext(), fe).tournamentArgmax(t, 80.0);
       },
       "does not support rotations"},
      {"LeveledCTileReducer::push", noRelin.get(), nullptr,
       [](CTile& t) {
         // factor is a copy taken before the pushes, so the reducer multiplies values equal to t
         // without its operand being t itself.
         LeveledCTileReducer reducer(t, &CTile::multiply);
         const CTile factor = t;
         reducer.push(factor);
         reducer.push(factor);
       },
       noRelinKeys},
      {"signInPlace short of levels", he.get(), atChainIndexOne,
       [&](CTile& t) { evaluator(t).signInPlace(t, 1, 1, 4.0); },
       "chain index"},
      {"inversePositive short of levels", he.get(), atChainIndexOne,
       [&](CTile& t) { evaluator(t).inversePositive(t, 0.5, 1.5, 3); },
       "chain index"},
      {"signInPlace of bad repetitions", he.get(), nullptr,
       [&](CTile& t) { evaluator(t).signInPlace(t, -1, 1, 4.0); }, "Rep"},
      {"sqrt short of levels for its second iteration", he.get(), nullptr,
       [&](CTile& t) { evaluator(t).sqrt(t, 2); }, "chain index"},
      {"polyEvalInPlace short of levels", he.get(), nullptr,
       [&](CTile& t) {
         // Six coefficients, degree 5, evaluated at minimal depth, still need more levels than the
         // tile has.
         evaluator(t).polyEvalInPlace(t, {0.5, 1, 0, 1, 0, 1}, MIN_DEPTH);
       },
       "chain index"},
      {"reluBySign15 short of levels", he.get(), nullptr,
       [&](CTile& t) { evaluator(t).reluBySign15(t, 4.0); }, "chain index"},
      // Each of these changes its tile (a scaling, a square) before the
      // first step that has no level left.
      {"MinMaxEvaluator::tournamentArgmax short of levels", he.get(), nullptr,
       [&](CTile& t) {
         const FunctionEvaluator fe(t.getHeContext());
         MinMaxEvaluator mm(t.getHeContext(), fe);
         // A second sign parameter of 0, as in the other MinMax rows that run short of levels.
         mm.setSignParameters(1, 0);
         mm.tournamentArgmax(t, 80.0);
       },
       "chain index"},
      {"MinMaxEvaluator::approxArgmax short of levels", he.get(), nullptr,
       [&](CTile& t) {
         const FunctionEvaluator fe(t.getHeContext());
         MinMaxEvaluator mm(t.getHeContext(), fe);
         mm.setSignParameters(1, 0);
         mm.approxArgmax(t, 0, 80.0);
       },
       "chain index"},
      {"MinMaxEvaluator::argmax short of levels", he.get(), nullptr,
       [&](CTile& t) {
         const FunctionEvaluator fe(t.getHeContext());
         MinMaxEvaluator(t.getHeContext(), fe).argmax(t, 2, 1, 80.0);
       },
       "chain index"},
      {"numericalStabilityPolyEvalInPlace short of levels", he.get(), nullptr,
       [&](CTile& t) {
         // Nine coefficients, degree 8. The row expects a refusal for chain index on a tile at the
         // top of he.
         evaluator(t).numericalStabilityPolyEvalInPlace(
             t, {0.5, 0, 1, 0, 0.25, 0, 0.125, 0, 1.5});
       },
       "chain index"},
      {"compareInPlace with a tile of another context", he.get(), nullptr,
       [&](CTile& t) { evaluator(t).compareInPlace(t, tileOf(*other), 1, 1, 4.0); },
       "context"},
      {"polyEvalInPlace with coefficients of another context", he.get(),
       nullptr,
       [&](CTile& t) {
         // Both coefficients are tiles of other, while the tile being evaluated is of he.
         evaluator(t).polyEvalInPlace(t, {tileOf(*other), tileOf(*other)},
                                      false, false);
       },
       "context"},
      {"CIBasedReducer::push of a tile of another context", he.get(), nullptr,
       [](CTile& t) {
         // The first push takes a tile of t's context. The second brings one of other, which must
         // be refused without touching t.
         CIBasedReducer reducer(t, &CTile::multiply);
         const CTile factor = t;
         reducer.push(factor);
         reducer.push(tileOf(*other));
       },
       "context"},
  };
  // A new tile 0 in each case's context, so no row starts from what an earlier row left.
  for (const TileCase& c : cases) {
    SCOPED_TRACE(c.name);
    CTile t = tileOf(*c.context);
    expectRefusedUnchanged(c, t);
  }
}

// The same check for the tensor-level evaluators, each started at the top chain index of he.
TEST_F(RefusedOperationsChangeNothing, TensorEvaluatorTable)
{
  // Each evaluation changes its tensor (a scaling, the values put into the
  // unused slots) before the first step that has no level left.
  const FunctionEvaluator fe(*he);
  MinMaxEvaluator mm(*he, fe);
  // A second sign parameter of 0, as in the tile rows that run short of levels.
  mm.setSignParameters(1, 0);
  const TTFunctionEvaluator tfe(*he);
  // Tiles of 16 x 32 holding 2 x 30 values: one tile, two unused slots in
  // each row of dim 1.
  const auto oneTile = [](CTileTensor& t) {
    // Replaces the eight-tile tensor outright: 2 rows and 30 columns in one 16 x 32 tile, with two
    // unused slots per row. The snapshot is then taken of this tensor.
    t = tttest::encryptTensor(*he, TTShape({16, 32}),
                              tttest::sampleTensor({2, 30}));
  };
  const std::vector<TensorCase> cases = {
      {"MinMaxEvaluator::maxOverDim short of levels", he.get(), oneTile,
       [&](CTileTensor& t) {
         CTileTensor indicators(*he);
         mm.maxOverDim(t, indicators, 1, 64.0, -64.0);
       },
       "chain index"},
      {"MinMaxEvaluator::hierarchicalArgmaxOverDim short of levels", he.get(),
       [](CTileTensor& t) {
         // Four rows of 100 values in 4 x 128 tiles, a single tile with 28 unused slots in each
         // row.
         t = tttest::encryptTensor(*he, TTShape({4, 128}),
                                   tttest::sampleTensor({4, 100}, 0.5));
       },
       [&](CTileTensor& t) {
         CTileTensor res(*he);
         mm.hierarchicalArgmaxOverDim(t, res, 0, 4.0, 0.0);
       },
       "chain index"},
      {"TTFunctionEvaluator::sortAlongDim short of levels", he.get(),
       [](CTileTensor& t) {
         t = tttest::encryptTensor(*he, TTShape({16, 32}),
                                   tttest::sampleTensor({4, 30}));
       },
       [&](CTileTensor& t) {
         // A Batcher network of size 2 sorting along dim 0 of the four-row tensor.
         tfe.sortAlongDim(t, SortNetwork::createBatcherSort(2), 0, 1, 0, 4.0);
       },
       "chain index"},
      {"TTFunctionEvaluator::relu short of levels", he.get(), nullptr,
       [&](CTileTensor& t) { tfe.relu(t, -4.0, 4.0); }, "chain index"},
  };
  for (const TensorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows without a preparation keep the eight tiles. The other rows replace them before the
    // snapshot.
    CTileTensor t = eightTiles(*c.context);
    expectRefusedUnchanged(c, t);
  }
}

TEST_F(RefusedOperationsChangeNothing, DebugTensorTable)
{
  // A debug context over a mockup, which has every key and never runs out
  // of levels, and a SEAL context that lacks keys or levels: the tensor
  // refuses what either half would refuse before either half changes.
  MockupContext mockup;
  // The same requirement as he, so that the mockup half and the SEAL half agree on their
  // parameters.
  mockup.init(HeConfigRequirement::insecure(512, 2, 40, 10));
  // Constructor order sets the halves: the mockup comes first, the SEAL context second.
  DebugContext withoutRotations(mockup, *noRotations, 1e-3, false);
  DebugContext withoutRelin(mockup, *noRelin, 1e-3, false);
  DebugContext withAllKeys(mockup, *he, 1e-3, false);
  // Encoded in the tensor's own debug context, so both halves have a plaintext.
  const auto plainOf = [](const CTileTensor& t) {
    PTileTensor p(t.getHeContext());
    TTEncoder(t.getHeContext())
        .encode(p, TTShape({16, 32}), tttest::sampleTensor({128, 30}, 0.5));
    return p;
  };
  const std::vector<TensorCase> cases = {
      {"sumOverDim without the rotation keys of the second half",
       &withoutRotations, nullptr, [](CTileTensor& t) { t.sumOverDim(0); },
       "does not support rotations"},
      {"multiplyAndSum without the relinearization keys of the second half",
       &withoutRelin, nullptr,
       [](CTileTensor& t) { t.multiplyAndSum(CTileTensor(t), 0); },
       "reliniarization keys"},
      {"multiplyAndSum without the rotation keys of the second half",
       &withoutRotations, nullptr,
       [](CTileTensor& t) { t.multiplyAndSum(CTileTensor(t), 0); },
       "does not support rotations"},
      {"multiplyPlainAndSum without the rotation keys of the second half",
       &withoutRotations, nullptr,
       [&](CTileTensor& t) { t.multiplyPlainAndSum(plainOf(t), 0); },
       "does not support rotations"},
      {"multiplyOverDim with more products than the second half has levels",
       &withAllKeys, nullptr, [](CTileTensor& t) { t.multiplyOverDim(0); },
       "chain index"},
  };
  // Values and scales are decided by both halves too, whichever is first:
  // each half encodes at its own tiles' chain indices and keeps its own
  // scales. Put the SEAL half first, the rows stay as they always were.
  DebugContext sealFirst(*he, mockup, 1e-3, false);
  const double tooLargeAtChainIndexZero =
      (he->getMaxAllowedValue(0) + he->getMaxAllowedValue(he->getTopChainIndex())) / 2;
  const double tooLargeAtChainIndexOne =
      (he->getMaxAllowedValue(1) + he->getMaxAllowedValue(he->getTopChainIndex())) / 2;
  // Returns a preparation that lowers tile 7 to the given chain index in both halves.
  const auto lowerTileSevenTo = [](int chainIndex) {
    return [chainIndex](CTileTensor& t) {
      t.getTileByFlatIndexImpl(7).setChainIndex(chainIndex);
    };
  };
  // The other operand of a sum, whose tile 5 carries the square of the
  // scale in both halves.
  const auto oddScaleFor = [](const CTileTensor& t) {
    // Encrypted in the target's debug context, so each half gets its own operand. The raw multiply
    // by 1 then moves tile 5's scale in both.
    CTileTensor odd = tttest::encryptTensor(t.getHeContext(), TTShape({16, 32}),
                                            tttest::sampleTensor({128, 30}, 0.25));
    odd.getTileByFlatIndexImpl(5).multiplyScalarRaw(1.0);
    return odd;
  };
  // Each value row runs once with each half first, and the name records the order.
  for (const DebugContext* debug : {&withAllKeys, &sealFirst}) {
    const std::string order =
        debug == &sealFirst ? " (SEAL half first)" : " (mockup half first)";
    // Plaintexts encoded in the debug context at hand, so both of its halves hold them.
    const PTileTensor largeInSeven =
        plainWith(*debug, 7, tooLargeAtChainIndexZero);
    const PTileTensor largeInSevenForProducts =
        plainWith(*debug, 7, tooLargeAtChainIndexOne);
    const PTileTensor largeInFive =
        plainWith(*debug, 5, tooLargeAtChainIndexZero);
    const std::vector<TensorCase> valueCases = {
        {"addScalar of a value too large for a lowered tile", debug,
         lowerTileSevenTo(0),
         [&](CTileTensor& t) { t.addScalar(tooLargeAtChainIndexZero); },
         "largest magnitude"},
        {"addScalar through a mask of a value too large for a lowered tile",
         debug, lowerTileSevenTo(1),
         [&](CTileTensor& t) { t.addScalar(tooLargeAtChainIndexOne, true); },
         "too large"},
        {"multiplyScalar by a value too large for a lowered tile", debug,
         lowerTileSevenTo(1),
         [&](CTileTensor& t) { t.multiplyScalar(tooLargeAtChainIndexOne); },
         "too large"},
        {"multiplyScalarRaw by a value too large for a lowered tile", debug,
         lowerTileSevenTo(1),
         [&](CTileTensor& t) { t.multiplyScalarRaw(tooLargeAtChainIndexOne); },
         "too large"},
        {"multiplyScalar by an integer too large for a lowered tile", debug,
         lowerTileSevenTo(0),
         [](CTileTensor& t) { t.multiplyScalar(long{1} << 55); }, "too large"},
        {"add with a tile of another scale", debug, nullptr,
         [&](CTileTensor& t) { t.add(oddScaleFor(t)); }, "scale mismatch"},
        {"sub with a tile of another scale", debug, nullptr,
         [&](CTileTensor& t) { t.sub(oddScaleFor(t)); }, "scale mismatch"},
        {"addPlain of a plaintext too large for a lowered tile", debug,
         lowerTileSevenTo(0),
         [&](CTileTensor& t) { t.addPlain(largeInSeven); }, "too large"},
        {"multiplyPlain by a plaintext too large for a lowered tile", debug,
         lowerTileSevenTo(1),
         [&](CTileTensor& t) { t.multiplyPlain(largeInSevenForProducts); },
         "too large"},
        {"addPlain with every tile lowered, of a plaintext too large in tile "
         "5",
         debug, [](CTileTensor& t) { t.setChainIndex(0); },
         [&](CTileTensor& t) { t.addPlain(largeInFive); }, "too large"},
    };
    // The loop takes a copy of each row, so the order can be appended to the name without changing
    // the table.
    for (TensorCase c : valueCases) {
      c.name += order;
      SCOPED_TRACE(c.name);
      // Encrypted directly in the debug context, which has encryption keys in both halves. No save
      // and load are needed.
      CTileTensor t = tttest::encryptTensor(*c.context, TTShape({16, 32}),
                                            tttest::sampleTensor({128, 30}));
      expectRefusedUnchanged(c, t);
    }
  }
}

TEST_F(RefusedOperationsChangeNothing, TheMockupAloneTakesWhatTheSealHalfRefuses)
{
  // The mockup simulates: with a tile lowered (to chain index 0, or 1 for a
  // product, which needs a level) it takes values and factors of any size,
  // NaN and infinities included (its watch only notes magnitudes), and sums
  // of tiles at other scales.
  MockupContext mockup;
  mockup.init(HeConfigRequirement::insecure(512, 2, 40, 10));
  // NaN and infinity as inputs. The check below handles each of them with its own comparison.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The mockup counterpart of the odd-scale operand. Tile 5's scale is moved, but its values are
  // the sample shifted by 0.25.
  const auto oddScale = [&] {
    CTileTensor odd = tttest::encryptTensor(mockup, TTShape({16, 32}),
                                            tttest::sampleTensor({128, 30}, 0.25));
    odd.getTileByFlatIndexImpl(5).multiplyScalarRaw(1.0);
    return odd;
  }();
  // A plaintext holding value in every element, encoded in the mockup at its default chain index.
  const auto everywhere = [&](double value) {
    DoubleTensor values({128, 30});
    values.init({128, 30}, value);
    return tttest::encodeTensor(mockup, TTShape({16, 32}), values);
  };
  const PTileTensor thousands = everywhere(2000);
  const PTileTensor huge = everywhere(1e20);
  // A row that must succeed: the operation, the value each element should hold afterwards, and the
  // chain index given to tile 7 before the operation.
  struct Taken
  {
    std::string name;
    std::function<void(CTileTensor&)> operation;
    /// The element that was v afterwards.
    std::function<double(double)> expected;
    // 0 by default. The two products set 1, so a level is left for them.
    int lowered = 0;
  };
  const std::vector<Taken> cases = {
      {"addScalar(2000)", [](CTileTensor& t) { t.addScalar(2000.0); },
       [](double v) { return v + 2000; }},
      {"addScalar(2000) through a mask",
       [](CTileTensor& t) { t.addScalar(2000.0, true); },
       [](double v) { return v + 2000; }},
      {"addScalar(NaN)", [&](CTileTensor& t) { t.addScalar(nan); },
       [&](double) { return nan; }},
      {"addScalar(inf)", [&](CTileTensor& t) { t.addScalar(inf); },
       [&](double) { return inf; }},
      {"multiplyScalar(2^62)",
       [](CTileTensor& t) { t.multiplyScalar(long{1} << 62); },
       [](double v) { return v * std::ldexp(1.0, 62); }},
      {"multiplyScalarRaw(1e20)",
       [](CTileTensor& t) { t.multiplyScalarRaw(1e20); },
       [](double v) { return v * 1e20; }, 1},
      {"add of a tile at another scale",
       [&](CTileTensor& t) { t.add(oddScale); },
       [](double v) { return 2 * v + 0.25; }},
      {"addPlain of 2000 at the top chain index",
       [&](CTileTensor& t) { t.addPlain(thousands); },
       [](double v) { return v + 2000; }},
      {"multiplyPlain by 1e20 at the top chain index",
       [&](CTileTensor& t) { t.multiplyPlain(huge); },
       [](double v) { return v * 1e20; }, 1},
  };
  // Shared by every row, so each expected value is computed from the same inputs that were
  // encrypted.
  const DoubleTensor values = tttest::sampleTensor({128, 30});
  for (const Taken& c : cases) {
    SCOPED_TRACE(c.name);
    CTileTensor t =
        tttest::encryptTensor(mockup, TTShape({16, 32}), values);
    // Every row lowers tile 7, to 0 or 1, which is where the SEAL half refuses.
    t.getTileByFlatIndexImpl(7).setChainIndex(c.lowered);
    // A throw here ends the row, since there would be nothing to decrypt.
    ASSERT_NO_THROW(c.operation(t));
    const DoubleTensor out = tttest::decryptTensor(mockup, t);
    // Row 0 in tile 0 and row 127 in the lowered tile 7, column 0.
    for (int flat : {0, 127}) {
      // The same flat index reads the input and the decrypted output.
      const double want = c.expected(values.at(flat));
      const double got = out.at(flat);
      // NaN is never equal to itself, so it is tested with isnan. An infinity must match exactly,
      // as a relative tolerance has no meaning there. Other values may differ by a millionth of
      // their size: for 2000.5 that is about 0.002.
      if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << flat << ": " << got;
      else if (std::isinf(want))
        EXPECT_EQ(got, want) << flat;
      else
        EXPECT_NEAR(got, want, 1e-6 * std::abs(want)) << flat;
    }
  }
}

// Four threads, each on its own tensor, repeat a refused operation and count the rounds after
// which that tensor's bytes differ from its snapshot.
TEST_F(RefusedOperationsChangeNothing, RefusalsOnSeveralThreadsAtOnceEachChangeNothing)
{
  // Refusals running side by side, on their own tensors, each leave their
  // tensor as it was.
  const std::vector<TensorOp> operations = {
      [](CTileTensor& t) { t.square(); },
      [](CTileTensor& t) { TTFunctionEvaluator(t.getHeContext()).powInPlace(t, 3); },
      [](CTileTensor& t) { t.multiply(CTileTensor(t)); },
      [](CTileTensor& t) { t.sumOverDim(0); },
  };
  std::vector<CTileTensor> tensors;
  std::vector<std::string> before;
  // Shift k makes each tensor's values, and so its snapshot, its own.
  for (size_t k = 0; k < operations.size(); ++k) {
    // In noRelin the three products are refused for relinearization keys and sumOverDim for
    // rotation keys.
    tensors.push_back(eightTiles(*noRelin, static_cast<double>(k)));
    before.push_back(bytesOf(tensors.back()));
  }
  // One counter per thread, each written only by its own thread and read only after the joins.
  std::vector<int> changed(operations.size(), 0);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < operations.size(); ++k)
    threads.emplace_back([&, k] {
      for (int round = 0; round < 20; ++round) {
        // The refusal itself is not checked here. Only the bytes matter.
        try {
          operations[k](tensors[k]);
        } catch (const std::exception&) {
        }
        if (bytesOf(tensors[k]) != before[k])
          ++changed[k];
      }
    });
  // Every thread is joined before any counter is read.
  for (std::thread& t : threads)
    t.join();
  for (size_t k = 0; k < operations.size(); ++k)
    EXPECT_EQ(changed[k], 0) << "operation " << k;
}

TEST_F(RefusedOperationsChangeNothing, MemoryRunningOutReachesTheCallerAndSparesOtherObjects)
{
#if VANTELIS_TESTS_SANITIZED
  // With sanitizers the address space can't be limited, so the test is skipped there.
  GTEST_SKIP() << "the sanitizers' own mappings need the address space limited here";
#else
  // Both objects are passed below as objects that must come out unchanged. Only operand takes part
  // in the operation.
  const CTileTensor operand = eightTiles(*he, 0.5);
  const CTileTensor bystander = eightTiles(*he, 0.75);
  // A row of one tile grows to the eight tiles of the operand.
  const CTileTensor row = tttest::encryptTensor(
      *he, tttest::shapeOf({TTDim(1, 16, 16), TTDim(30, 32)}),
      tttest::sampleTensor({1, 30}));
  // Memory that runs out may surface as another refusal on the way (a
  // message that cannot be built), but some must surface as itself.
  memtest::expectMemoryFailuresReachTheCaller<CTileTensor>(
      "broadcast add", row, {&operand, &bystander},
      [&](CTileTensor& t) { t.add(operand); }, memtest::OtherRefusal::Tolerated);

  // A single starting tensor, shared by every operation below.
  const CTileTensor pristine = eightTiles(*he);
  const std::vector<std::pair<std::string, TensorOp>> ops = {
      {"add", [&](CTileTensor& t) { t.add(operand); }},
      {"addScalar", [](CTileTensor& t) { t.addScalar(0.5); }},
      {"negate", [](CTileTensor& t) { t.negate(); }},
      {"square", [](CTileTensor& t) { t.square(); }},
      {"multiply", [&](CTileTensor& t) { t.multiply(operand); }},
      {"rotateAlongDim", [](CTileTensor& t) { t.rotateAlongDim(0, 3); }},
      {"sumOverDim", [](CTileTensor& t) { t.sumOverDim(0); }},
  };
  // Each operation goes through the same check, starting from pristine, with operand and bystander
  // as the objects to be spared.
  for (const auto& op : ops)
    memtest::expectMemoryFailuresReachTheCaller<CTileTensor>(
        op.first, pristine, {&operand, &bystander}, op.second,
        memtest::OtherRefusal::Tolerated);
#endif
}

} // namespace
} // namespace vantelis
