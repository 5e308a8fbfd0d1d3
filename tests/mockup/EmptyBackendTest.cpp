/*
 * Tests the empty backend. Its ciphertexts save only a chain index and a flag, and its operations
 * move chain indices and record counts in the run stats without computing values, so decoding
 * yields zeros. Saving the context, its signature and its feasibility check throw "Not
 * implemented". The abort mechanism raises a flag once a ciphertext or plaintext reaches a chosen
 * chain index, and followAbortBehaviour copies that setting only from another EmptyContext.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "tests/mockup/RunStatsTestUtils.h"
#include "hebase/mockup/EmptyCiphertext.h"
#include "hebase/mockup/EmptyContext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/utils/BinIoUtils.h"
#include "tests/mockup/MockupTestUtils.h"

using namespace vantelis;
using testutil::operationCount;
using namespace vantelis::testing_mockup;

namespace {

std::unique_ptr<EmptyContext> emptyContext(int slots, int depth,
                                           bool automaticBootstrapping = false)
{
  auto he = std::make_unique<EmptyContext>();
  HeConfigRequirement req = insecureRequirement(slots, depth);
  // Automatic bootstrapping also makes the requirement bootstrappable with a default bootstrap
  // configuration.
  if (automaticBootstrapping) {
    req.bootstrappable = true;
    req.automaticBootstrapping = true;
    req.bootstrapConfig = BootstrapConfig();
  }
  he->init(req);
  return he;
}

} // namespace

TEST(EmptyBackend, CiphertextHoldsDataOnceItHasAChainIndex)
{
  auto he = emptyContext(8, 10);
  auto fresh = he->createAbstractCipher();
  // A fresh ciphertext and its clone are empty until an encryption gives them a chain index.
  EXPECT_TRUE(fresh->isEmpty());
  EXPECT_TRUE(fresh->doClone()->isEmpty());

  auto c = encryptValues(*he, {1, 2}, 7);
  EXPECT_FALSE(c->isEmpty());
  EXPECT_EQ(c->getChainIndex(), 7);
  EXPECT_FALSE(c->doClone()->isEmpty());

  std::stringstream stream;
  // The 5 bytes are a 4-byte int32 chain index (7) followed by a 1-byte bool (true).
  EXPECT_EQ(c->save(stream), 5);
  std::stringstream expected;
  BinIoUtils::writeInt32(expected, 7);
  BinIoUtils::writeBool(expected, true);
  EXPECT_EQ(stream.str(), expected.str());

  auto loaded = he->createAbstractCipher();
  EXPECT_EQ(loaded->load(stream), 5);
  EXPECT_FALSE(loaded->isEmpty());
  EXPECT_EQ(loaded->getChainIndex(), 7);
}

TEST(EmptyBackend, OperationsMoveChainIndicesAndCount)
{
  struct Case
  {
    const char* name;
    std::function<void(AbstractCiphertext&, const AbstractCiphertext&,
                       const AbstractPlaintext&)>
        op;
    int chainIndex;
    std::vector<std::pair<RunStats::OperationType, int>> counts;
  };
  // Every case starts from ciphertexts at index 5. Multiply, multiplyPlain and square drop to 4;
  // the raw and scalar forms, add, subPlain, conjugate and negate stay at 5.
  const Case cases[] = {
      {"multiply", [](auto& a, auto& b, auto&) { a.multiply(b); }, 4,
       {{RunStats::OP_MULTIPLY_RAW, 1},
        {RunStats::OP_RELINEARIZE, 1},
        {RunStats::OP_RESCALE_RAW, 1}}},
      {"multiplyRaw", [](auto& a, auto& b, auto&) { a.multiplyRaw(b); }, 5,
       {{RunStats::OP_MULTIPLY_RAW, 1}, {RunStats::OP_RESCALE_RAW, 0}}},
      {"multiplyScalar", [](auto& a, auto&, auto&) { a.multiplyScalar(3L); },
       5, {{RunStats::OP_MULTIPLY_PLAIN_RAW, 1}}},
      {"multiplyPlain", [](auto& a, auto&, auto& p) { a.multiplyPlain(p); },
       4, {{RunStats::OP_MULTIPLY_PLAIN_RAW, 1}, {RunStats::OP_RESCALE_RAW, 1}}},
      {"square", [](auto& a, auto&, auto&) { a.square(); }, 4,
       {{RunStats::OP_SQUARE_RAW, 1}, {RunStats::OP_RELINEARIZE, 1}}},
      {"add", [](auto& a, auto& b, auto&) { a.add(b); }, 5,
       {{RunStats::OP_ADD_RAW, 1}}},
      {"subPlain", [](auto& a, auto&, auto& p) { a.subPlain(p); }, 5,
       {{RunStats::OP_SUB_PLAIN_RAW, 1}}},
      {"conjugate", [](auto& a, auto&, auto&) { a.conjugate(); }, 5,
       {{RunStats::OP_CONJUGATE, 1}}},
      {"negate", [](auto& a, auto&, auto&) { a.negate(); }, 5,
       {{RunStats::OP_NEGATE, 1}}},
  };
  for (const Case& tc : cases) {
    // A fresh context for each case keeps counts from adding up across cases.
    auto he = emptyContext(8, 10);
    he->startOperationCountTrack();
    auto a = encryptValues(*he, {1}, 5);
    auto b = encryptValues(*he, {2}, 5);
    auto p = encodeValues(*he, {3}, 5);
    tc.op(*a, *b, *p);
    EXPECT_EQ(a->getChainIndex(), tc.chainIndex) << tc.name;
    for (const auto& expected : tc.counts)
      EXPECT_EQ(operationCount(*he, expected.first, 5), expected.second)
          << tc.name << " " << RunStats::operationTypeStrs[expected.first];
    // Only the two encryptions are counted as encrypts. The plaintext comes from encoding.
    EXPECT_EQ(operationCount(*he, RunStats::OP_ENCRYPT, 5), 2) << tc.name;
  }
}

TEST(EmptyBackend, DecodingGivesZeros)
{
  auto he = emptyContext(4, 3);
  he->startOperationCountTrack();
  auto encoder = he->getEncoder();
  auto p = encodeValues(*he, {1, 2, 3}, 2);
  EXPECT_EQ(p->getChainIndex(), 2);
  EXPECT_EQ(encoder->decodeDouble(*p), std::vector<double>(4, 0.0));
  EXPECT_EQ(encoder->decodeComplex(*p),
            std::vector<std::complex<double>>(4));
  // decodeComplex is counted as a DECODE_DOUBLE as well, so the two decodes make 2.
  EXPECT_EQ(operationCount(*he, RunStats::OP_DECODE_DOUBLE, 2), 2);
  EXPECT_EQ(operationCount(*he, RunStats::OP_ENCODE, 2), 1);
  auto c = he->createAbstractCipher();
  encoder->encrypt(*c, *p);
  auto out = he->createAbstractPlain();
  encoder->decrypt(*out, *c);
  EXPECT_EQ(out->getChainIndex(), 2);
  EXPECT_EQ(out->getCurrentDevice(), Device(DEVICE_CPU, 0));
  EXPECT_EQ(operationCount(*he, RunStats::OP_DECRYPT, 2), 1);
}

TEST(EmptyBackend, InnerSumClonesRotatesAndAdds)
{
  auto he = emptyContext(8, 3);
  he->startOperationCountTrack();
  auto c = encryptValues(*he, {1}, 3);
  c->innerSum(1, 8, false);
  // innerSum(1, 8) rotates by 1, 2 and 4, each on a copy that is then added: 3 copies and 3 adds.
  EXPECT_EQ(operationCount(*he, RunStats::OP_C_COPY, 3), 3);
  EXPECT_EQ(operationCount(*he, RunStats::OP_ADD_RAW, 3), 3);
  EXPECT_EQ(he->getRunStats()->getRotations(), (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(messageOf([&] { c->innerSum(0, 8, false); }),
            "Rotation offsets should be positive.");
}

TEST(EmptyBackend, AbortFlagIsRaisedAtTheAbortLevel)
{
  auto he = emptyContext(4, 60);
  he->enableAbort();
  // A depth of 60 gives an abort index of 10. A rescale from 12 to 11 leaves the flag down, and
  // the next rescale to 10 raises it.
  EXPECT_EQ(he->getChainIndexToAbort(), 10);
  auto c = encryptValues(*he, {1}, 12);
  c->rescale();
  EXPECT_EQ(c->getChainIndex(), 11);
  EXPECT_FALSE(he->wasAbortFlagRaised());
  c->rescale();
  EXPECT_EQ(c->getChainIndex(), 10);
  EXPECT_TRUE(he->wasAbortFlagRaised());

  auto plainAbort = emptyContext(4, 60);
  plainAbort->setChainIndexToAbort(20);
  auto p = encodeValues(*plainAbort, {1}, 20);
  // Encoding a plaintext at the abort index raises the flag as well.
  EXPECT_TRUE(plainAbort->wasAbortFlagRaised());
}

TEST(EmptyBackend, AbortStaysOffWhenItCannotBeReached)
{
  struct Case
  {
    int depth;
    bool automaticBootstrapping;
  };
  // Depth 49, or automatic bootstrapping at depth 60, leaves the abort index at -1 and the flag
  // never rises.
  const Case cases[] = {{49, false}, {60, true}};
  for (const Case& tc : cases) {
    auto he = emptyContext(4, tc.depth, tc.automaticBootstrapping);
    he->enableAbort();
    EXPECT_EQ(he->getChainIndexToAbort(), -1) << tc.depth;
    auto c = encryptValues(*he, {1}, 2);
    c->rescale();
    c->rescale();
    EXPECT_FALSE(he->wasAbortFlagRaised()) << tc.depth;
  }
  auto he = emptyContext(4, 60);
  // The abort index must lie below the top chain index. The refused call leaves it at -1.
  expectAssertion([&] { he->setChainIndexToAbort(60); },
                  "hebase/mockup/EmptyContext", "setChainIndexToAbort",
                  "chainIndex < getTopChainIndex()");
  EXPECT_EQ(he->getChainIndexToAbort(), -1);
}

TEST(EmptyBackend, AbortBehaviourIsCopiedOnlyFromEmptyContexts)
{
  auto source = emptyContext(4, 60);
  source->enableAbort();
  auto follower = emptyContext(4, 60);
  MockupContext mockup;
  mockup.init(insecureRequirement(4, 3));
  // Following a mockup context changes nothing. Following an EmptyContext copies its index of 10.
  follower->followAbortBehaviour(mockup);
  EXPECT_EQ(follower->getChainIndexToAbort(), -1);
  follower->followAbortBehaviour(*source);
  EXPECT_EQ(follower->getChainIndexToAbort(), 10);

  MockupContext impostor;
  impostor.imitateTraits(source->getTraits());
  // Traits imitated from an empty context make the mockup pass the trait check, but the cast to
  // EmptyContext throws.
  EXPECT_THROW(follower->followAbortBehaviour(impostor), std::bad_cast);
}

TEST(EmptyBackend, BootstrapChainIndicesDefault)
{
  auto he = std::make_unique<EmptyContext>();
  HeConfigRequirement req = insecureRequirement(4, 10);
  req.bootstrappable = true;
  req.bootstrapConfig = BootstrapConfig();
  he->init(req);
  // At depth 10 the defaults give chain index 4 after bootstrapping and a minimum of 0 before it.
  EXPECT_EQ(he->getChainIndexAfterBootstrapping(), 4);
  EXPECT_EQ(he->getMinChainIndexForBootstrapping(), 0);

  auto plain = emptyContext(4, 10);
  // These queries assert on a non-bootstrappable context and throw on an uninitialised one.
  expectAssertion([&] { plain->getChainIndexAfterBootstrapping(); },
                  "hebase/mockup/EmptyContext",
                  "getChainIndexAfterBootstrapping", "getBootstrappable()");
  EmptyContext uninitialised;
  EXPECT_EQ(messageOf([&] { uninitialised.getMinChainIndexForBootstrapping(); }),
            "HE context has not been initialized yet");
}

TEST(EmptyBackend, ContextCannotBeSaved)
{
  auto he = emptyContext(4, 3);
  std::stringstream out;
  EXPECT_EQ(messageOf([&] { he->save(out); }), "Not implemented");
  EXPECT_EQ(messageOf([&] { he->saveSecretKey(out, false); }),
            "Not implemented");
  EXPECT_EQ(messageOf([&] { he->getSignature(); }), "Not implemented");
  EXPECT_EQ(messageOf([&] {
              he->isConfigRequirementFeasible(insecureRequirement(4, 3));
            }),
            "Not implemented");
  auto c = encryptValues(*he, {1}, 2);
  EXPECT_EQ(messageOf([&] { c->multiplyByChangingScale(2.0); }),
            "Not implemented");
}

TEST(EmptyBackend, ImitatedTraitsStayEmpty)
{
  HeTraits traits;
  traits.setBool("supportsScaleReporting", true);
  traits.setBool("supportsExplicitRescale", true);
  EmptyContext he;
  he.imitateTraits(traits);
  // The empty trait is kept and scale reporting stays off even though it was imitated, while
  // explicit rescale is taken over. A secret key is reported without any init.
  EXPECT_TRUE(he.getTraits().isDebugEmpty());
  EXPECT_FALSE(he.getTraits().supportsScaleReporting());
  EXPECT_TRUE(he.getTraits().supportsExplicitRescale());
  EXPECT_EQ(he.getLibraryName(), "Empty");
  EXPECT_EQ(he.getSchemeName(), "Empty");
  EXPECT_TRUE(he.hasSecretKey());
}
