// A saved tile whose backend object holds nothing (a ciphertext never
// encrypted, a plaintext never encoded) is refused at load through every door
// that loads a tile, and the refused load leaves its target as it was. No
// tile saves such a form; one that loaded would neither save nor decrypt.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "circuit/Circuit.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/PTile.h"
#include "hebase/mockup/CircuitContext.h"
#include "hebase/mockup/DebugContext.h"
#include "hebase/mockup/EmptyContext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksCiphertext.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/utils/SaveableHeader.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/PTileTensor.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"
#include "tests/TestUtils.h"
#include "tests/fuzz/FuzzContexts.h"
#include "tests/hebase/HeTestBackend.h"

using namespace vantelis;
using testutil::le32;
using testutil::messageOf;
using testutil::savedForm;

namespace emptytileload {

const std::string CTILE_REFUSAL =
    "Cannot load a CTile: the stream holds a ciphertext that was never "
    "encrypted";
const std::string PTILE_REFUSAL =
    "Cannot load a PTile: the stream holds a plaintext with no encoded values";

const std::vector<double> VALUES{0.5, -1.25, 2};

std::string headerOf(const std::string& className, const HeContext& he)
{
  std::ostringstream out;
  SaveableHeader(className, he.getContextId()).save(out);
  return out.str();
}

/// The saved form of an object, or why its save refuses: a tile that loaded
/// empty shows as a failed comparison, not as an exception.
template <typename T>
std::string stateOf(const T& object)
{
  std::string saved;
  const std::string refusal =
      messageOf([&] { saved = savedForm(object); }, "");
  return refusal.empty() ? saved : "save refused: " + refusal;
}

/// The backend's part of a saved tile: what follows the header.
template <typename Tile>
std::string bodyOf(const Tile& tile, const std::string& className)
{
  const std::string frame = savedForm(tile);
  const std::string header = headerOf(className, tile.getHeContext());
  EXPECT_EQ(header, frame.substr(0, header.size()));
  return frame.substr(header.size());
}

std::string encryptedBody(const HeContext& he)
{
  CTile tile(he);
  Encoder(he).encodeEncrypt(tile, VALUES);
  return bodyOf(tile, "CTile");
}

std::string encodedBody(const HeContext& he)
{
  PTile tile(he);
  Encoder(he).encode(tile, VALUES);
  return bodyOf(tile, "PTile");
}

/// A SEAL ciphertext of no polynomials at the level of the one saved in
/// full, in NTT form and at its scale: only its emptiness is wrong.
std::string sealEmptyCipher(const HeContext& he, const std::string& full)
{
  const auto& seal = dynamic_cast<const SealCkksContext&>(he);
  SealCkksCiphertext cipher(seal);
  std::istringstream in(full);
  cipher.load(in);
  seal::Ciphertext empty(*seal.getSealContext(),
                         cipher.getCiphertext().parms_id());
  empty.is_ntt_form() = true;
  empty.scale() = cipher.getScale();
  EXPECT_EQ(0u, empty.size());
  // As the tile's backend saves its ciphertext.
  std::ostringstream out;
  empty.save(out, seal::compr_mode_type::none);
  return out.str();
}

/// A SEAL plaintext as a tile never encoded holds it.
std::string sealEmptyPlain(const HeContext& he, const std::string&)
{
  return savedForm(*he.createAbstractPlain());
}

/// The saved form with its count of complex values (an int32, at
/// countFromEnd bytes before the end) set to none and the values cut.
std::string withoutComplexValues(const std::string& full, std::size_t count,
                                 std::size_t countFromEnd)
{
  const std::size_t countAt = full.size() - countFromEnd;
  EXPECT_EQ(le32(static_cast<std::int32_t>(count)), full.substr(countAt, 4));
  return full.substr(0, countAt) + le32(0) +
         full.substr(countAt + 4 + 16 * count);
}

using Forge = std::function<std::string(const HeContext&, const std::string&)>;

struct EmptyCase
{
  std::string name;
  /// Makes the context with the contexts it uses; the first is the one
  /// the tiles live in.
  std::function<std::vector<std::shared_ptr<HeContext>>()> make;
  /// The body of a tile never encrypted, from the body of an encrypted one.
  Forge emptyCipher;
  /// Likewise for a plaintext; none when the backend has no empty one.
  Forge emptyPlain = nullptr;
  /// What the refusal of each says.
  std::string cipherRefusal = CTILE_REFUSAL;
  std::string plainRefusal = PTILE_REFUSAL;
};

HeConfigRequirement requirement()
{
  return HeConfigRequirement::insecure(16, 2, 40, 10);
}

std::vector<std::shared_ptr<HeContext>> sealContexts()
{
  return {HeContext::create("SEAL_CKKS", requirement())};
}

/// A debug context over a SEAL half and a mockup half, in the given order,
/// whose SEAL half is saved empty.
EmptyCase debugOverSeal(bool sealFirst)
{
  EmptyCase res;
  res.name = sealFirst ? "debug, SEAL half first" : "debug, SEAL half second";
  res.make = [sealFirst] {
    std::shared_ptr<HeContext> seal = std::make_shared<SealCkksContext>();
    std::shared_ptr<HeContext> mockup = std::make_shared<MockupContext>();
    std::shared_ptr<HeContext> h1 = sealFirst ? seal : mockup;
    std::shared_ptr<HeContext> h2 = sealFirst ? mockup : seal;
    auto debug = std::make_shared<DebugContext>(*h1, *h2, 1e-3, false);
    debug->init(requirement());
    return std::vector<std::shared_ptr<HeContext>>{debug, h1, h2};
  };
  // The halves are saved one after the other, each as its own context's
  // tile saves it.
  const auto halves = [sealFirst](const HeContext& he, Forge emptySeal,
                                  std::function<std::string(const HeContext&)>
                                      full) {
    const auto& debug = dynamic_cast<const DebugContext&>(he);
    const HeContext& seal =
        sealFirst ? debug.getFirstContext() : debug.getSecondContext();
    const HeContext& mockup =
        sealFirst ? debug.getSecondContext() : debug.getFirstContext();
    const std::string empty = emptySeal(seal, full(seal));
    return sealFirst ? empty + full(mockup) : full(mockup) + empty;
  };
  res.emptyCipher = [halves](const HeContext& he, const std::string&) {
    return halves(he, sealEmptyCipher, encryptedBody);
  };
  res.emptyPlain = [halves](const HeContext& he, const std::string&) {
    return halves(he, sealEmptyPlain, encodedBody);
  };
  const std::string half = sealFirst ? "first" : "second";
  res.cipherRefusal =
      "Cannot load a debug ciphertext: its " + half + " half was never encrypted";
  res.plainRefusal = "Cannot load a debug plaintext: its " + half +
                     " half holds no encoded values";
  return res;
}

std::vector<EmptyCase> emptyCases()
{
  std::vector<EmptyCase> res;
  res.push_back({"SEAL", sealContexts, sealEmptyCipher, sealEmptyPlain});
  // The flag that says whether it was encrypted closes its saved form.
  res.push_back({"empty backend",
                 [] {
                   auto he = std::make_shared<EmptyContext>();
                   he->init(requirement());
                   return std::vector<std::shared_ptr<HeContext>>{he};
                 },
                 [](const HeContext&, const std::string& full) {
                   std::string res = full;
                   EXPECT_EQ('\1', res.back());
                   res.back() = '\0';
                   return res;
                 }});
  // Its values close the ciphertext; a flag follows them in a plaintext.
  res.push_back(
      {"circuit",
       [] {
         auto he = std::make_shared<CircuitContext>();
         he->init(requirement());
         return std::vector<std::shared_ptr<HeContext>>{he};
       },
       [](const HeContext& he, const std::string& full) {
         const std::size_t slots = he.slotCount();
         return withoutComplexValues(full, slots, 4 + 16 * slots);
       },
       [](const HeContext& he, const std::string& full) {
         const std::size_t slots = he.slotCount();
         return withoutComplexValues(full, slots, 4 + 16 * slots + 1);
       },
       "CircuitCiphertext::load: the stream holds a ciphertext that was never "
       "encrypted"});
  // A backend of the tests, whose load takes whatever it is given: the
  // tile's own check refuses the empty ciphertext. Its flag follows the
  // chain index and the scale.
  res.push_back({"test backend",
                 [] {
                   return std::vector<std::shared_ptr<HeContext>>{
                       vantelis::testing::makeTestContext(16, 2)};
                 },
                 [](const HeContext&, const std::string& full) {
                   std::string res = full;
                   EXPECT_EQ('\0', res[12]);
                   res[12] = '\1';
                   return res;
                 }});
  res.push_back(debugOverSeal(true));
  res.push_back(debugOverSeal(false));
  return res;
}

/// Every door of a tile, each given the frame of an empty one and a
/// target that holds values: each must refuse with the message and leave
/// its target as it was.
template <typename Tile, typename Tensor>
void expectEveryDoorRefuses(const HeContext& he, const std::string& className,
                            const std::string& emptyFrame,
                            const std::string& refusal)
{
  Tile target(he);
  TTEncoder encoder(he);
  if constexpr (std::is_same_v<Tile, CTile>)
    Encoder(he).encodeEncrypt(target, std::vector<double>{7});
  else
    Encoder(he).encode(target, std::vector<double>{7});
  const std::string before = stateOf(target);
  {
    SCOPED_TRACE(className + " load");
    std::istringstream in(emptyFrame);
    EXPECT_EQ(refusal, messageOf([&] { target.load(in); }));
    EXPECT_EQ(before, stateOf(target));
  }
  {
    SCOPED_TRACE(className + " load in place (a buffer, a file)");
    std::istringstream in(emptyFrame);
    EXPECT_EQ(refusal,
              messageOf([&] { target.loadInPlace(in, "The buffer"); }));
    EXPECT_EQ(before, stateOf(target));
  }
  {
    SCOPED_TRACE(className + " loaded by its class name");
    std::istringstream in(emptyFrame);
    EXPECT_EQ(refusal, messageOf([&] { Saveable::load(he, in); }));
  }
  {
    SCOPED_TRACE("a tensor of one " + className);
    // Its tiles close its saved form.
    const TTShape shape({he.slotCount()});
    Tensor full(he), tensorTarget(he);
    DoubleTensor values({he.slotCount()});
    if constexpr (std::is_same_v<Tile, CTile>) {
      encoder.encodeEncrypt(full, shape, values);
      encoder.encodeEncrypt(tensorTarget, shape, values);
    } else {
      encoder.encode(full, shape, values);
      encoder.encode(tensorTarget, shape, values);
    }
    const std::string fullFrame = savedForm(full);
    const std::string tileFrame = savedForm(full.getTileByFlatIndex(0));
    ASSERT_EQ(tileFrame,
              fullFrame.substr(fullFrame.size() - tileFrame.size()));
    std::istringstream in(
        fullFrame.substr(0, fullFrame.size() - tileFrame.size()) + emptyFrame);
    const std::string tensorBefore = stateOf(tensorTarget);
    EXPECT_EQ(refusal, messageOf([&] { tensorTarget.load(in); }));
    EXPECT_EQ(tensorBefore, stateOf(tensorTarget));
  }
}

} // namespace emptytileload

using namespace emptytileload;

TEST(EmptyTileLoad, AnEmptyTileIsRefusedThroughEveryDoorOfEveryBackend)
{
  for (const EmptyCase& backend : emptyCases()) {
    SCOPED_TRACE(backend.name);
    const std::vector<std::shared_ptr<HeContext>> contexts = backend.make();
    const HeContext& he = *contexts.front();
    const std::string full = encryptedBody(he);
    expectEveryDoorRefuses<CTile, CTileTensor>(
        he, "CTile", headerOf("CTile", he) + backend.emptyCipher(he, full),
        backend.cipherRefusal);
    if (backend.emptyPlain)
      expectEveryDoorRefuses<PTile, PTileTensor>(
          he, "PTile",
          headerOf("PTile", he) + backend.emptyPlain(he, encodedBody(he)),
          backend.plainRefusal);
  }
}

TEST(EmptyTileLoad, ARefusedCircuitTileRecordsNoInput)
{
  CircuitContext he;
  he.init(requirement());
  const std::string full = encryptedBody(he);
  const std::size_t slots = he.slotCount();
  const std::string empty = headerOf("CTile", he) +
                            withoutComplexValues(full, slots, 4 + 16 * slots);
  const auto recorded = [&he] {
    he.getCircuit().uniteNodeMaps();
    return he.getCircuit().getNumNodes();
  };
  const int nodes = recorded();
  CTile target(he);
  std::istringstream in(empty);
  EXPECT_ANY_THROW(target.load(in));
  EXPECT_EQ(nodes, recorded());
  // The same tile in full records its input (and its move to a device).
  std::istringstream whole(headerOf("CTile", he) + full);
  target.load(whole);
  EXPECT_LT(nodes, recorded());
}

TEST(EmptyTileLoad, TheFoundSealInputIsRefusedAndLeavesTheTarget)
{
  // A fuzzed CTile of the fuzz targets' SEAL context whose ciphertext
  // declares no polynomials (byte 71), with an odd scale.
  const unsigned char found[] = {
      0x4c, 0x54, 0x4e, 0x56, 0x04, 0x05, 0x05, 0x01, 0x06, 0x00, 0x00, 0x00,
      0x43, 0x54, 0x69, 0x6c, 0x65, 0x00, 0x5a, 0x5a, 0x55, 0x46, 0x5e, 0xa1,
      0x10, 0x03, 0x06, 0x00, 0x00, 0x00, 0x69, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x11, 0x18, 0x03, 0xcb, 0x9f, 0xb1, 0xda, 0x94, 0x58, 0xa2,
      0xf5, 0x36, 0x2a, 0x3b, 0xa0, 0x27, 0x95, 0x9f, 0xd3, 0x1d, 0x3b, 0x44,
      0x65, 0x6a, 0x2f, 0xef, 0x5c, 0xa3, 0xdd, 0x5b, 0x9c, 0xd5, 0x01, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x20, 0x00, 0xf0, 0xff, 0xff, 0x6f, 0x42, 0x5e, 0xa1, 0x10, 0x03, 0x06,
      0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x03, 0x06, 0x00, 0x00, 0x00, 0x69, 0x80, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x11, 0x18, 0x03, 0xcb, 0x9f, 0xb1, 0xda, 0x94, 0x58,
      0xa2, 0xf5, 0x36, 0x2a, 0x3b, 0xa0, 0x27, 0x95, 0x9f, 0xd3, 0x1d, 0x3b,
      0x44, 0x65, 0x6a, 0x2f, 0xef, 0x5c, 0xa3, 0x7c, 0x00};
  ASSERT_EQ(177u, sizeof(found));
  ASSERT_EQ(0, found[71]);
  const std::string bytes(reinterpret_cast<const char*>(found), sizeof(found));
  const std::shared_ptr<HeContext> he = fuzz::fuzzSealContext();
  CTile target(*he);
  Encoder(*he).encodeEncrypt(target, std::vector<double>{7});
  const std::string before = stateOf(target);
  std::istringstream in(bytes);
  EXPECT_EQ(CTILE_REFUSAL, messageOf([&] { target.load(in); }));
  EXPECT_EQ(before, stateOf(target));
  EXPECT_NEAR(7, Encoder(*he).decryptDecodeDouble(target)[0], 1e-3);
}
