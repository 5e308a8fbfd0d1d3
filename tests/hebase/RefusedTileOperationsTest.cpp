// A refused in-place operation of a tile changes nothing: whatever the
// backend and whatever the reason (missing keys, no level left, mismatched
// scales, another context, bad arguments, a result that cannot be hidden),
// the tile's saved form is the same byte for byte after the refusal, and the
// refusal is the one the operation has always given. Memory running out part
// way reaches the caller and leaves everything but the tile as it was.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/PTile.h"
#include "hebase/impl/AbstractCiphertext.h"
#include "hebase/mockup/DebugContext.h"
#include "hebase/mockup/EmptyContext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksContext.h"
#include "seal/util/scratch.h"
#include "tests/TestUtils.h"
#include "tests/math/MemoryBudget.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

namespace {

const int SLOTS = 512;

HeConfigRequirement sealRequirement()
{
  return HeConfigRequirement::insecure(SLOTS, 2, 30, 10);
}

// Contexts are made once: key generation is the slow part.
template <typename Context>
std::unique_ptr<HeContext> initialised(const HeConfigRequirement& requirement)
{
  std::unique_ptr<HeContext> he = std::make_unique<Context>();
  he->init(requirement);
  return he;
}

// What a user who asked only for encryption has (PublicFunctions with
// nothing but encrypt).
HeConfigRequirement encryptionOnly()
{
  HeConfigRequirement req = sealRequirement();
  req.publicFunctions.clear();
  req.publicFunctions.setEncrypt(true);
  return req;
}

// Rotation keys of the step 2 only, and no conjugation key.
HeConfigRequirement stepTwoOnly()
{
  HeConfigRequirement req = sealRequirement();
  req.publicFunctions.setRotate(CUSTOM_ROTATIONS);
  req.publicFunctions.setRotationSteps({2});
  req.publicFunctions.setConjugate(ConjugationSupport::FALSE);
  return req;
}

// Bootstraps a tile at chain index 0 before a product.
HeConfigRequirement automaticBootstrapping()
{
  HeConfigRequirement req = HeConfigRequirement::insecure(16, 6, 40, 10);
  req.bootstrappable = true;
  req.bootstrapConfig = BootstrapConfig();
  req.automaticBootstrapping = true;
  return req;
}

HeContext& sealWithAllKeys()
{
  static const auto he = initialised<SealCkksContext>(sealRequirement());
  return *he;
}

HeContext& sealWithEncryptionOnly()
{
  static const auto he = initialised<SealCkksContext>(encryptionOnly());
  return *he;
}

HeContext& sealWithStepTwo()
{
  static const auto he = initialised<SealCkksContext>(stepTwoOnly());
  return *he;
}

HeContext& mockup()
{
  static const auto he = initialised<MockupContext>(sealRequirement());
  return *he;
}

HeContext& mockupBootstrapping()
{
  static const auto he = initialised<MockupContext>(automaticBootstrapping());
  return *he;
}

HeContext& emptyBackend()
{
  static const auto he = initialised<EmptyContext>(sealRequirement());
  return *he;
}

// The mockup computes every product; the second half, a SEAL context
// without relinearization keys, refuses it after the first has made it.
HeContext& debugOverMockupAndSeal()
{
  static const auto first = initialised<MockupContext>(sealRequirement());
  static DebugContext he(*first, sealWithEncryptionOnly(), 1e-3, false);
  return he;
}

// Both halves with every key: what the second refuses is a value or a
// scale, which the first, a mockup, takes.
HeContext& debugOverMockupAndSealWithAllKeys()
{
  static const auto first = initialised<MockupContext>(sealRequirement());
  static DebugContext he(*first, sealWithAllKeys(), 1e-3, false);
  return he;
}

// A first half with every key beside a second without relinearization
// keys: the first relinearizes what the second then refuses to.
HeContext& debugOverSealAndSealWithoutKeys()
{
  static DebugContext he(sealWithAllKeys(), sealWithEncryptionOnly(), 1e-3,
                         false);
  return he;
}

std::vector<double> values(const HeContext& he)
{
  std::vector<double> v(he.slotCount());
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = std::sin(0.37 * static_cast<double>(i));
  return v;
}

CTile encrypted(const HeContext& he, int chainIndex)
{
  CTile c(he);
  Encoder(he).encodeEncrypt(c, values(he), chainIndex);
  return c;
}

PTile encoded(const HeContext& he, int chainIndex)
{
  PTile p(he);
  Encoder(he).encode(p, values(he), chainIndex);
  return p;
}

// The backend's saved form: the tile's own adds only the header, and
// refuses a tile never encrypted.
std::string bytesOf(const CTile& c)
{
  std::ostringstream out;
  c.getImpl().save(out);
  return out.str();
}

std::string noLevelLeft()
{
  return messageOf([] { AbstractCiphertext::throwNoLevelLeft(); });
}

const char* const PRODUCT_AT_CHAIN_INDEX_ZERO =
    "SealCkksCiphertext::multiplyRaw - 'this' ciphertext is at chain index "
    "0. Can't multiply ciphertexts once they reach chain index 0.";
const char* const NO_RELINEARIZATION_KEYS =
    "This SealCkksContext doesn't have reliniarization keys";

std::string otherContextText(const HeContext& mine, const HeContext& theirs)
{
  return "Objects of different HE contexts cannot be combined: a tile of "
         "context id " +
         std::to_string(theirs.getContextId()) +
         " was given to an object of context id " +
         std::to_string(mine.getContextId());
}

struct RefusalCase
{
  std::string name;
  std::function<CTile()> tile;
  std::function<void(CTile&)> op;
  const std::type_info* type;
  std::string message;
};

void expectRefusalsChangeNothing(const std::vector<RefusalCase>& cases)
{
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    CTile tile = c.tile();
    const std::string before = bytesOf(tile);
    try {
      c.op(tile);
      ADD_FAILURE() << "not refused";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(c.type->name()), typeid(e).name());
      EXPECT_EQ(c.message, e.what());
    }
    EXPECT_TRUE(bytesOf(tile) == before) << "the tile changed";
  }
}

} // namespace

TEST(RefusedTileOperations, MissingKeysAreFoundBeforeTheTileChanges)
{
  HeContext& bare = sealWithEncryptionOnly();
  HeContext& stepTwo = sealWithStepTwo();
  const auto at = [](HeContext& he, int chainIndex) {
    return [&he, chainIndex] { return encrypted(he, chainIndex); };
  };
  const std::type_info& runtime = typeid(std::runtime_error);
  const std::vector<RefusalCase> cases = {
      {"multiply", at(bare, 2),
       [&](CTile& c) { c.multiply(encrypted(bare, 2)); }, &runtime,
       NO_RELINEARIZATION_KEYS},
      {"square", at(bare, 2), [](CTile& c) { c.square(); }, &runtime,
       NO_RELINEARIZATION_KEYS},
      // The tile is first brought down to the operand's chain index.
      {"multiply after matching chain indices", at(bare, 2),
       [&](CTile& c) { c.multiply(encrypted(bare, 1)); }, &runtime,
       NO_RELINEARIZATION_KEYS},
      {"relinearize a raw product",
       [&] {
         CTile c = encrypted(bare, 2);
         c.multiplyRaw(encrypted(bare, 2));
         return c;
       },
       [](CTile& c) { c.relinearize(); }, &runtime, NO_RELINEARIZATION_KEYS},
      {"rotate", at(bare, 2), [](CTile& c) { c.rotate(1); }, &runtime,
       "This SealCkksContext does not support rotations"},
      {"conjugate", at(bare, 2), [](CTile& c) { c.conjugate(); }, &runtime,
       "This SealCkksContext doesn't have galois keys"},
      {"nullifyImaginaryPart", at(bare, 2),
       [](CTile& c) { c.nullifyImaginaryPart(); }, &runtime,
       "This SealCkksContext doesn't have galois keys"},
      {"innerSum", at(bare, 2), [](CTile& c) { c.innerSum(1, 8); }, &runtime,
       "This SealCkksContext does not support rotations"},
      {"rotate by a step no key composes", at(stepTwo, 2),
       [](CTile& c) { c.rotate(1); }, &runtime,
       "The used SealCKKSContext does not support the required rotation."},
      {"conjugate without its key", at(stepTwo, 2),
       [](CTile& c) { c.conjugate(); }, &typeid(std::invalid_argument),
       "Galois key not present"},
      // Both halves of a debug tile: the first computes the product, the
      // second refuses it.
      {"multiply of a debug tile", at(debugOverMockupAndSeal(), 2),
       [](CTile& c) { c.multiply(encrypted(debugOverMockupAndSeal(), 2)); },
       &runtime, NO_RELINEARIZATION_KEYS},
      {"square of a debug tile", at(debugOverMockupAndSeal(), 2),
       [](CTile& c) { c.square(); }, &runtime, NO_RELINEARIZATION_KEYS},
      {"rotate of a debug tile", at(debugOverMockupAndSeal(), 2),
       [](CTile& c) { c.rotate(1); }, &runtime,
       "This SealCkksContext does not support rotations"},
      {"conjugate of a debug tile", at(debugOverMockupAndSeal(), 2),
       [](CTile& c) { c.conjugate(); }, &runtime,
       "This SealCkksContext doesn't have galois keys"},
  };
  expectRefusalsChangeNothing(cases);
}

// A context loaded with the keys of another but without the key to encrypt
// (what a party that only computes may be given).
HeContext& sealWithoutEncryption()
{
  static const std::unique_ptr<HeContext> he = [] {
    PublicFunctions withoutEncryption;
    withoutEncryption.setEncrypt(false);
    std::stringstream saved;
    sealWithAllKeys().save(saved, withoutEncryption);
    auto loaded = std::make_unique<SealCkksContext>();
    loaded->load(saved);
    return loaded;
  }();
  return *he;
}

// The same ciphertext as a tile of the context without encryption.
CTile movedWithoutEncryption(const CTile& c)
{
  std::stringstream bytes;
  c.save(bytes);
  CTile moved(sealWithoutEncryption());
  moved.load(bytes);
  return moved;
}

TEST(RefusedTileOperations, AResultThatCannotBeHiddenIsRefusedFirst)
{
  // A result that comes out transparent would show its value to anyone who
  // reads it, and a context without the key to encrypt cannot hide it: the
  // operation is refused before it changes the tile.
  HeContext& seal = sealWithAllKeys();
  const CTile fresh = encrypted(seal, 2);
  CTile negated = fresh;
  negated.negate();
  const CTile same = movedWithoutEncryption(fresh);
  const CTile opposite = movedWithoutEncryption(negated);
  // The same value a level lower, where a sum with it is made once the
  // higher of the two is brought down.
  CTile sameLower = same;
  sameLower.setChainIndex(1);
  PTile zero(sealWithoutEncryption());
  Encoder(sealWithoutEncryption())
      .encode(zero, std::vector<double>(SLOTS, 0.0), 2);
  const auto tile = [&] { return same; };
  const std::type_info& runtime = typeid(std::runtime_error);
  const std::string noEncryptor =
      "This SealCkksContext doesn't have an encryptor";
  const std::vector<RefusalCase> cases = {
      {"sub", tile, [&](CTile& c) { c.sub(same); }, &runtime, noEncryptor},
      {"subRaw", tile, [&](CTile& c) { c.subRaw(same); }, &runtime,
       noEncryptor},
      {"sub of the tile itself", tile, [](CTile& c) { c.sub(c); }, &runtime,
       noEncryptor},
      {"sub of the tile brought a level down", tile,
       [&](CTile& c) { c.sub(sameLower); }, &runtime, noEncryptor},
      {"sub from the tile brought a level down",
       [&] { return sameLower; }, [&](CTile& c) { c.sub(same); }, &runtime,
       noEncryptor},
      {"add", tile, [&](CTile& c) { c.add(opposite); }, &runtime, noEncryptor},
      {"addRaw", tile, [&](CTile& c) { c.addRaw(opposite); }, &runtime,
       noEncryptor},
      {"multiplyPlain by zero", tile, [&](CTile& c) { c.multiplyPlain(zero); },
       &runtime, noEncryptor},
      {"multiplyPlainRaw by zero", tile,
       [&](CTile& c) { c.multiplyPlainRaw(zero); }, &runtime, noEncryptor},
  };
  expectRefusalsChangeNothing(cases);

  // What does not cancel goes on as before: a sum, a difference that
  // leaves a part, a product by a plaintext that is zero but in one slot.
  CTile sum = same;
  sum.add(same);
  EXPECT_FALSE(sum.getImpl().isTransparent());
  CTile difference = same;
  difference.sub(opposite);
  EXPECT_FALSE(difference.getImpl().isTransparent());
  std::vector<double> oneSlot(SLOTS, 0.0);
  oneSlot[SLOTS - 1] = 1.0;
  PTile almostZero(sealWithoutEncryption());
  Encoder(sealWithoutEncryption()).encode(almostZero, oneSlot, 2);
  CTile product = same;
  product.multiplyPlain(almostZero);
  EXPECT_FALSE(product.getImpl().isTransparent());
}

TEST(RefusedTileOperations, NoLevelLeftIsFoundBeforeTheTileChanges)
{
  const std::type_info& invalid = typeid(std::invalid_argument);
  std::vector<RefusalCase> cases;
  for (HeContext* he : {&sealWithAllKeys(), &mockup()}) {
    const bool seal = he == &sealWithAllKeys();
    const std::string product = seal ? PRODUCT_AT_CHAIN_INDEX_ZERO : noLevelLeft();
    const std::string name = seal ? "seal " : "mockup ";
    const auto at = [he](int chainIndex) {
      return [he, chainIndex] { return encrypted(*he, chainIndex); };
    };
    const std::vector<RefusalCase> backendCases = {
        {name + "multiply", at(0),
         [he](CTile& c) { c.multiply(encrypted(*he, 0)); }, &invalid, product},
        // The tile is brought down to chain index 0 first.
        {name + "multiply after matching chain indices", at(2),
         [he](CTile& c) { c.multiply(encrypted(*he, 0)); }, &invalid, product},
        {name + "square", at(0), [](CTile& c) { c.square(); }, &invalid,
         noLevelLeft()},
        {name + "multiplyPlain", at(0),
         [he](CTile& c) { c.multiplyPlain(encoded(*he, 0)); }, &invalid,
         noLevelLeft()},
        {name + "multiplyScalar", at(0),
         [](CTile& c) { c.multiplyScalar(0.5); }, &invalid, noLevelLeft()},
        {name + "rescaleRaw", at(0), [](CTile& c) { c.rescaleRaw(); }, &invalid,
         noLevelLeft()},
        {name + "reduceChainIndex", at(0),
         [](CTile& c) { c.reduceChainIndex(); }, &invalid, noLevelLeft()},
        // The halving that ends it needs a level; the sum before it is
        // made on the tile itself.
        {name + "nullifyImaginaryPart", at(0),
         [](CTile& c) { c.nullifyImaginaryPart(); }, &invalid, noLevelLeft()},
        // The first round's product takes the last level; the second round
        // has none left.
        {name + "multiplySlots", at(1),
         [](CTile& c) { c.multiplySlots(1, 4); }, &invalid, product},
    };
    cases.insert(cases.end(), backendCases.begin(), backendCases.end());
  }
  expectRefusalsChangeNothing(cases);
}

TEST(RefusedTileOperations, MismatchesOtherContextsAndBadArgumentsChangeNothing)
{
  HeContext& seal = sealWithAllKeys();
  HeContext& other = sealWithEncryptionOnly();
  const auto at = [](HeContext& he, int chainIndex) {
    return [&he, chainIndex] { return encrypted(he, chainIndex); };
  };
  const std::type_info& invalid = typeid(std::invalid_argument);
  // An operand of another scale, at a lower chain index: the tile is
  // brought down to it before the scales are compared.
  const auto doubledScale = [&](int chainIndex) {
    CTile c = encrypted(seal, chainIndex);
    c.setScale(2 * c.getScale());
    return c;
  };
  Encoder encoder(seal);
  PTile tooLarge(seal);
  const std::string tooLargeText =
      messageOf([&] { encoder.encode(tooLarge, 1e300, 2); });
  const std::vector<RefusalCase> cases = {
      {"add of another scale", at(seal, 1),
       [&](CTile& c) { c.add(doubledScale(1)); }, &invalid, "scale mismatch"},
      {"add of another scale after matching chain indices", at(seal, 2),
       [&](CTile& c) { c.add(doubledScale(1)); }, &invalid, "scale mismatch"},
      {"sub of another scale after matching chain indices", at(seal, 2),
       [&](CTile& c) { c.sub(doubledScale(1)); }, &invalid, "scale mismatch"},
      {"add of another context", at(seal, 2),
       [&](CTile& c) { c.add(encrypted(other, 2)); }, &invalid,
       otherContextText(seal, other)},
      {"multiply of another context", at(seal, 2),
       [&](CTile& c) { c.multiply(encrypted(other, 2)); }, &invalid,
       otherContextText(seal, other)},
      {"multiplyPlain of another context", at(seal, 2),
       [&](CTile& c) { c.multiplyPlain(encoded(other, 2)); }, &invalid,
       otherContextText(seal, other)},
      {"innerSum by offset 0", at(seal, 2),
       [](CTile& c) { c.innerSum(0, 8); }, &invalid,
       "Rotation offsets should be positive."},
      {"multiplySlots by offset 0", at(seal, 2),
       [](CTile& c) { c.multiplySlots(0, 8); }, &invalid,
       "Rotation offsets should be positive."},
      {"clearLastNSlots(-1)", at(seal, 2),
       [](CTile& c) { c.clearLastNSlots(-1); }, &invalid,
       "The number of slots to clear must be in the range [0, 512], while "
       "the given number is -1"},
      {"multiplyByChangingScale(0)", at(seal, 2),
       [](CTile& c) { c.multiplyByChangingScale(0); }, &invalid,
       "multiplyByChangingScale: the factor must be a finite, non-zero "
       "number, while the given factor is 0.000000."},
      {"setScale(NaN)", at(seal, 2),
       [](CTile& c) { c.setScale(std::nan("")); }, &invalid,
       "scale must be a finite, positive and normal number"},
      {"setChainIndex up the chain", at(seal, 1),
       [](CTile& c) { c.setChainIndex(2); }, &typeid(std::runtime_error),
       "can only set the chain index down the prime chain, and asked to go "
       "from 1 to 2"},
      {"multiplyScalar by a value too large", at(seal, 2),
       [](CTile& c) { c.multiplyScalar(1e300); }, &invalid, tooLargeText},
      // Bootstrapped first, then refused: the product's scale is no
      // number.
      {"square after automatic bootstrapping",
       [] {
         CTile c = encrypted(mockupBootstrapping(), 0);
         c.setScale(std::ldexp(1.0, 600));
         return c;
       },
       [](CTile& c) { c.square(); }, &invalid,
       "scale must be a finite, positive and normal number"},
      // A tile never encrypted stays empty when a chain index is refused.
      {"setChainIndex of an empty tile out of range",
       [] { return CTile(emptyBackend()); },
       [](CTile& c) { c.setChainIndex(7); }, &invalid,
       "Given chain index is out of range. Given chain index: 7, allowed "
       "range: [0, 2]"},
  };
  expectRefusalsChangeNothing(cases);
}

TEST(RefusedTileOperations, WhatEitherHalfOfADebugTileRefusesChangesNeither)
{
  // The mockup half takes any value and any scale, NaN included; the SEAL
  // half refuses them in its own words, which a SEAL tile gives alone.
  HeContext& debug = debugOverMockupAndSealWithAllKeys();
  const auto sealRefusalOf = [](const std::function<CTile()>& tile,
                                const std::function<void(CTile&)>& op) {
    return messageOf([&] {
      CTile c = tile();
      op(c);
    });
  };
  const auto sealRefusal = [&](int chainIndex,
                               const std::function<void(CTile&)>& op) {
    return sealRefusalOf([=] { return encrypted(sealWithAllKeys(), chainIndex); },
                         op);
  };
  // A raw product keeps the square of the scale, which a sum of something
  // encoded at the scale its chain index expects does not match.
  const auto rawProductOf = [](HeContext& he) {
    return [&he] {
      CTile c = encrypted(he, 2);
      c.multiplyRaw(encrypted(he, 2));
      return c;
    };
  };
  const auto at = [](HeContext& he, int chainIndex) {
    return [&he, chainIndex] { return encrypted(he, chainIndex); };
  };
  const std::type_info& invalid = typeid(std::invalid_argument);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<RefusalCase> cases;
  for (double v : {nan, inf, 1e300, 1.5e30}) {
    const auto op = [v](CTile& c) { c.multiplyScalar(v); };
    cases.push_back({"multiplyScalar(" + std::to_string(v) + ")",
                     at(debug, 2), op, &invalid, sealRefusal(2, op)});
  }
  for (double v : {nan, 1e300}) {
    const auto op = [v](CTile& c) { c.addScalar(v); };
    cases.push_back({"addScalar(" + std::to_string(v) + ")", at(debug, 2), op,
                     &invalid, sealRefusal(2, op)});
  }
  // An integer factor is encoded at scale 1, at the tile's chain index.
  const auto largeInteger = [](CTile& c) {
    c.multiplyScalar(static_cast<long>(1) << 62);
  };
  const auto byChangingScale = [](CTile& c) {
    c.multiplyByChangingScale(1e300);
  };
  const auto setScale = [](CTile& c) { c.setScale(1e300); };
  cases.push_back({"multiplyScalar(2^62) at chain index 0", at(debug, 0),
                   largeInteger, &invalid, sealRefusal(0, largeInteger)});
  cases.push_back({"multiplyByChangingScale(1e300)", at(debug, 2),
                   byChangingScale, &invalid, sealRefusal(2, byChangingScale)});
  cases.push_back({"setScale(1e300)", at(debug, 2), setScale, &invalid,
                   sealRefusal(2, setScale)});
  const auto addHalf = [](CTile& c) { c.addScalar(0.5); };
  const auto subPlain = [](CTile& c) {
    c.subPlain(encoded(c.getHeContext(), 2));
  };
  cases.push_back({"addScalar to a raw product", rawProductOf(debug), addHalf,
                   &invalid,
                   sealRefusalOf(rawProductOf(sealWithAllKeys()), addHalf)});
  cases.push_back({"subPlain from a raw product", rawProductOf(debug),
                   subPlain, &invalid,
                   sealRefusalOf(rawProductOf(sealWithAllKeys()), subPlain)});
  cases.push_back({"relinearize a raw product",
                   rawProductOf(debugOverSealAndSealWithoutKeys()),
                   [](CTile& c) { c.relinearize(); },
                   &typeid(std::runtime_error), NO_RELINEARIZATION_KEYS});
  expectRefusalsChangeNothing(cases);

  // The mockup alone still takes NaN: it only watches magnitudes.
  CTile alone = encrypted(mockup(), 2);
  alone.multiplyScalar(nan);
  alone.addScalar(nan);
  EXPECT_TRUE(std::isnan(Encoder(mockup()).decryptDecodeDouble(alone)[0]));
}

#if VANTELIS_TESTS_SANITIZED
TEST(RefusedTileOperations, MemoryRunningOutPartWayReachesTheCaller)
{
  GTEST_SKIP() << "the sanitizers' own mappings need the address space limited here";
}
#else

namespace {

// Bounds the address space to what is mapped plus margin, after taking,
// for good, all the room the heap has left (freed memory included): every
// allocation then needs address space of its own, which the bound refuses.
void boundAddressSpace(long margin)
{
  static std::vector<void*> fillers;
  fillers.reserve(1 << 20);
  memtest::limitAddressSpace(memtest::addressSpaceNow());
  for (std::size_t size = 1 << 20; size >= 16; size /= 2)
    while (fillers.size() < fillers.capacity())
      if (void* taken = std::malloc(size))
        fillers.push_back(taken);
      else
        break;
  memtest::limitAddressSpace(memtest::addressSpaceNow() + static_cast<rlim_t>(margin));
}

// Runs op with the address space bounded. The engine keeps a few scratch
// buffers per thread for the next operation; they are held aside meanwhile,
// so that the operation asks for its own as it goes, as the first operation
// of a thread does.
void runBounded(const std::function<void()>& op, long margin)
{
  std::vector<std::unique_ptr<seal::util::ScratchWords>> heldAside;
  for (int i = 0; i < 16; ++i)
    heldAside.push_back(std::make_unique<seal::util::ScratchWords>(1));
  boundAddressSpace(margin);
  try {
    op();
  } catch (...) {
    memtest::limitAddressSpace(RLIM_INFINITY);
    throw;
  }
  memtest::limitAddressSpace(RLIM_INFINITY);
}

struct MemoryCase
{
  std::string name;
  std::function<CTile()> tile;
  std::function<void(CTile&)> op;
  // Its result is hidden by a fresh encryption, different each time.
  bool hidden = false;
};

// In the child: runs each operation with the address space bounded to what
// is mapped already plus a margin that grows page by page, until the
// operation succeeds; so that a failed allocation is met at every point of
// the operation. Every failure must reach the caller as std::bad_alloc, and
// leave a tile that can still be saved (or refused at its save) and thrown
// away; the operands, and every other tile, must stay as they were; and the
// process must go on: the operation made afterwards on fresh tiles gives
// what it gave before the sweep. Returns what did not hold, and the cases
// that never failed or never succeeded.
std::string sweepMemoryFailures(const std::vector<MemoryCase>& cases,
                                const std::vector<const CTile*>& others)
{
  // Every buffer of a page or more is mapped on its own, and the heap grows
  // by what is asked only, so that the bound is met where the operation
  // asks for memory.
  mallopt(M_MMAP_THRESHOLD, 4096);
  mallopt(M_TOP_PAD, 0);
  std::vector<std::string> othersBefore;
  for (const CTile* other : others)
    othersBefore.push_back(bytesOf(*other));
  std::string report;
  for (const MemoryCase& c : cases) {
    CTile unbounded = c.tile();
    c.op(unbounded);
    const std::string expected = bytesOf(unbounded);
    int failures = 0;
    bool succeeded = false;
    std::string wrong;
    for (long margin = 0; margin <= (8L << 20) && !succeeded && wrong.empty();
         margin += 4096) {
      CTile tile = c.tile();
      try {
        runBounded([&] { c.op(tile); }, margin);
        succeeded = true;
      } catch (const std::bad_alloc&) {
        ++failures;
      } catch (const std::exception& e) {
        wrong = "failed at margin " + std::to_string(margin) + " with " +
                typeid(e).name() + ": " + e.what();
      }
      if (!succeeded) {
        // Partly computed: saved, or refused at its save, but no crash.
        std::ostringstream saved;
        try {
          tile.save(saved);
        } catch (const std::exception&) {
        }
      }
    }
    if (!wrong.empty())
      report += c.name + ": " + wrong + "\n";
    else if (failures == 0 || !succeeded)
      report += c.name + ": " + std::to_string(failures) +
                " failures, succeeded " + std::to_string(succeeded) + "\n";
    for (std::size_t i = 0; i < others.size(); ++i)
      if (bytesOf(*others[i]) != othersBefore[i])
        report += c.name + ": another tile changed\n";
    CTile after = c.tile();
    c.op(after);
    if (!c.hidden && bytesOf(after) != expected)
      report += c.name + ": the operation after the sweep gave another "
                "result\n";
  }
  return report;
}

// Runs body in a forked child with an alarm; returns what it wrote, or how
// it ended when it did not end normally.
std::string inChild(const std::function<std::string()>& body)
{
  int channel[2];
  if (pipe(channel) != 0)
    return "pipe failed";
  const pid_t pid = fork();
  if (pid == -1)
    return "fork failed";
  if (pid == 0) {
    close(channel[0]);
    alarm(300);
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("child threw: ") + e.what();
    }
    const ssize_t written = write(channel[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(channel[1]);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(channel[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  close(channel[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status))
    return text + "child killed by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0)
    return text + "child exit " + std::to_string(WEXITSTATUS(status));
  return text;
}

} // namespace

TEST(RefusedTileOperations, MemoryRunningOutPartWayReachesTheCaller)
{
  HeContext& seal = sealWithAllKeys();
  HeContext& mock = mockup();
  // Made here, so that the child inherits the keys and operands.
  const CTile fresh = encrypted(seal, 2);
  const CTile lower = encrypted(seal, 1);
  const PTile plain = encoded(seal, 2);
  CTile rawProduct = encrypted(seal, 2);
  rawProduct.multiplyRaw(fresh);
  CTile relinearized = rawProduct;
  relinearized.relinearize();
  const CTile mockFresh = encrypted(mock, 2);
  CTile negated = fresh;
  negated.negate();
  PTile zeroPlain(seal);
  Encoder(seal).encode(zeroPlain, std::vector<double>(SLOTS, 0.0), 2);
  const auto copyOf = [](const CTile& c) { return [&c] { return c; }; };
  const std::vector<MemoryCase> cases = {
      {"multiply", copyOf(fresh), [&](CTile& c) { c.multiply(fresh); }},
      {"multiply after matching chain indices", copyOf(fresh),
       [&](CTile& c) { c.multiply(lower); }},
      {"square", copyOf(fresh), [](CTile& c) { c.square(); }},
      {"multiplyPlain", copyOf(fresh),
       [&](CTile& c) { c.multiplyPlain(plain); }},
      {"multiplyScalar", copyOf(fresh),
       [](CTile& c) { c.multiplyScalar(0.5); }},
      {"multiplyScalar by 3", copyOf(fresh),
       [](CTile& c) { c.multiplyScalar(3); }},
      {"relinearize", copyOf(rawProduct), [](CTile& c) { c.relinearize(); }},
      {"rescale", copyOf(relinearized), [](CTile& c) { c.rescale(); }},
      {"rotate", copyOf(fresh), [](CTile& c) { c.rotate(1); }},
      {"rotate by a composed step", copyOf(fresh),
       [](CTile& c) { c.rotate(3); }},
      {"conjugate", copyOf(fresh), [](CTile& c) { c.conjugate(); }},
      {"setChainIndex", copyOf(fresh), [](CTile& c) { c.setChainIndex(1); }},
      {"add after matching chain indices", copyOf(fresh),
       [&](CTile& c) { c.add(lower); }},
      // The difference is transparent, and the encryption of zero that
      // hides it is what runs out of memory.
      {"sub that cancels", copyOf(fresh), [&](CTile& c) { c.sub(fresh); },
       true},
      {"sub of the tile itself", copyOf(fresh), [](CTile& c) { c.sub(c); },
       true},
      {"subRaw that cancels", copyOf(fresh),
       [&](CTile& c) { c.subRaw(fresh); }, true},
      {"add that cancels", copyOf(fresh), [&](CTile& c) { c.add(negated); },
       true},
      {"multiplyPlain by zero", copyOf(fresh),
       [&](CTile& c) { c.multiplyPlain(zeroPlain); }, true},
      {"innerSum", copyOf(fresh), [](CTile& c) { c.innerSum(1, 8); }},
      {"sumExpBySquaringLeftToRight", copyOf(fresh),
       [](CTile& c) { c.sumExpBySquaringLeftToRight(5); }},
      {"multiplySlots", copyOf(fresh),
       [](CTile& c) { c.multiplySlots(1, 4); }},
      {"nullifyImaginaryPart", copyOf(fresh),
       [](CTile& c) { c.nullifyImaginaryPart(); }},
      {"mockup multiply", copyOf(mockFresh),
       [&](CTile& c) { c.multiply(mockFresh); }},
      {"mockup square", copyOf(mockFresh), [](CTile& c) { c.square(); }},
      {"mockup rotate", copyOf(mockFresh), [](CTile& c) { c.rotate(1); }},
      {"mockup innerSum", copyOf(mockFresh),
       [](CTile& c) { c.innerSum(1, 8); }},
  };
  const std::vector<const CTile*> others = {&fresh,       &lower,
                                            &rawProduct,  &relinearized,
                                            &mockFresh,   &negated};
  EXPECT_EQ("", inChild([&] { return sweepMemoryFailures(cases, others); }));
}
#endif
