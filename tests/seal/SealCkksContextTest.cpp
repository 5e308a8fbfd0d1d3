/*
 * Exercises the SEAL CKKS context through gtest: its registry entry, the security table that
 * bounds coefficient-modulus bits per ring degree, feasibility checks and best-fit searches, prime
 * layout, initialisation and its failure paths, keys, chain-index queries, scaling, reports and
 * bootstrapping budgets. Each test builds its own contexts, mostly through the local requirement
 * helper. The one state they share is the resources-directory environment variable, which one test
 * sets and then restores. The ring degree is twice the slot count. The coefficient modulus is a
 * first prime of I + F + 1 bits, then depth primes of F bits, then a special prime as wide as the
 * first.
 */
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/HeContext.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/utils/Assert.h"
#include "tests/seal/SealTestUtils.h"

using namespace vantelis;

namespace {

// Builds an insecure requirement and then overwrites its security level. This lets a case ask for
// 0, a level between table rows, or one above 256.
HeConfigRequirement requirement(int slots, int depth, int fractional,
                                int integer, int security)
{
  HeConfigRequirement req = HeConfigRequirement::insecure(slots, depth,
                                                          fractional, integer);
  req.securityLevel = security;
  return req;
}

} // namespace

// A context looked up by this key is a SealCkksContext that starts uninitialised. Its traits deny
// CKKS bootstrapping, which is why BootstrappingSealContext further down switches that trait on.
TEST(SealCkksContextTest, RegisteredUnderLibraryAndSchemeKey)
{
  ASSERT_TRUE(HeContext::isRegisteredHeContext("SEAL_CKKS"));
  std::shared_ptr<HeContext> he = HeContext::getRegisteredHeContext("SEAL_CKKS");
  ASSERT_NE(nullptr, dynamic_cast<SealCkksContext*>(he.get()));
  EXPECT_FALSE(he->isInitialized());
  EXPECT_EQ("SEAL_CKKS", he->getContextFileHeaderCode());
  EXPECT_FALSE(he->getTraits().supportsCKKSBootstrapping());
  EXPECT_TRUE(he->getTraits().supportsExplicitChainIndices());
}

TEST(SealCkksContextTest, MaxPolyModulusLengthFollowsSecurityTable)
{
  SealCkksContext he;
  struct Case { int security; int degree; int expected; };
  // The cases show how the level is chosen. Security 0 is unbounded at any degree. The negative
  // level -5 reads the 128 row (218 bits at degree 8192). Levels between rows round up: 100 reads
  // the 128 row, 129 the 192 row and 193 the 256 row. Degrees outside the table, such as 6000 or
  // 65536, give a bound of 0.
  const Case cases[] = {
      {0, 8192, 2147483647}, {0, 6000, 2147483647}, {-5, 8192, 218},
      {100, 4096, 109},      {128, 32768, 881},     {129, 8192, 152},
      {192, 16384, 305},     {193, 1024, 14},       {256, 2048, 29},
      {128, 6000, 0},        {256, 65536, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, he.getMaxPolyModulusLength(c.security, c.degree))
        << "security " << c.security << ", degree " << c.degree;
  // A level above 256 throws instead of returning a bound.
  EXPECT_THROW_MSG(he.getMaxPolyModulusLength(257, 8192), std::runtime_error,
                   "Security level above 256 not supported");
}

TEST(SealCkksContextTest, FeasibilityFollowsModulusBudget)
{
  SealCkksContext he;
  struct Case { int slots, depth, fractional, integer, security; bool feasible; };
  // Each case sums a first prime of I + F + 1 bits, one prime of F bits per depth level, and a
  // special prime as wide as the first. For 4096 slots, depth 3, F 40 and I 10 that is 51 + 120 +
  // 51 = 222 bits, above the 218 allowed at degree 8192; at depth 2 it is 182. A second, separate
  // limit keeps the first prime at 60 bits or fewer.
  const Case cases[] = {
      {4096, 3, 40, 10, 128, false}, // 222 bits > 218
      {4096, 2, 40, 10, 128, true},  // 182 bits
      {4096, 1, 20, 40, 0, false},   // a first prime of 61 bits
      {4096, 1, 19, 40, 128, true},  // a 60-bit first prime passes
      {4096, 2, 49, 11, 128, false}, // a first prime of 61 bits
      {4096, 2, 49, 10, 128, true},  // 60 + 49 * 2 + 60 = 218 bits
      // One bit over, as the special prime has the first prime's I + F + 1.
      {4096, 3, 41, 6, 128, false},
      {2048, 1, 34, 3, 128, false},
      {4096, 40, 40, 10, 0, true},   // no bound without security
      {3000, 1, 1, 0, 128, false},   // degree outside the table
      {1 << 30, 1, 1, 0, 128, false}, // degree beyond the int range
      {4096, 2, 40, 10, 100, true},  // 128 row
      {4096, 2, 40, 10, 129, false}, // 192 row: 152 bits
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.feasible, he.isConfigRequirementFeasible(requirement(
                              c.slots, c.depth, c.fractional, c.integer,
                              c.security)))
        << c.slots << " slots, depth " << c.depth << ", F " << c.fractional
        << ", I " << c.integer << ", security " << c.security;
  // The feasibility query throws for an unsupported level instead of answering false.
  EXPECT_THROW_MSG(
      he.isConfigRequirementFeasible(requirement(4096, 2, 40, 10, 257)),
      std::runtime_error, "Security level above 256 not supported");
}

TEST(SealCkksContextTest, InfeasibleRequirementsNameWhatTheyNeedAndWhatFits)
{
  struct Case
  {
    int slots, depth, fractional, integer, security;
    std::string reason;
  };
  const Case cases[] = {
      {8192, 2, 50, 10, 128,
       "integerPartPrecision 10 and fractionalPartPrecision 50 need a first "
       "prime of 61 bits, above the 60 bits of the largest prime; together "
       "they fit in 59 bits, such as fractionalPartPrecision 49 with "
       "integerPartPrecision 10"},
      {4096, 1, 40, 20, 0,
       "integerPartPrecision 20 and fractionalPartPrecision 40 need a first "
       "prime of 61 bits, above the 60 bits of the largest prime; together "
       "they fit in 59 bits, such as fractionalPartPrecision 39 with "
       "integerPartPrecision 20"},
      {4096, 1, 2, 59, 0,
       "integerPartPrecision 59 and fractionalPartPrecision 2 need a first "
       "prime of 62 bits, above the 60 bits of the largest prime; together "
       "they fit in 59 bits"},
      {4096, 3, 41, 6, 128,
       "the coefficient modulus needs 219 bits (a first prime of 48, 3 primes "
       "of 41 and a special prime of 48) while security level 128 allows 218 "
       "bits at 4096 slots (ring degree 8192); what fits: multiplicationDepth "
       "2, or fractionalPartPrecision 40, or 8192 slots"},
      {2048, 1, 34, 3, 100,
       "the coefficient modulus needs 110 bits (a first prime of 38, 1 prime "
       "of 34 and a special prime of 38) while security level 128 allows 109 "
       "bits at 2048 slots (ring degree 4096); what fits: multiplicationDepth "
       "0, or fractionalPartPrecision 33, or 4096 slots"},
      {4096, 2, 40, 9, 192,
       "the coefficient modulus needs 180 bits (a first prime of 50, 2 primes "
       "of 40 and a special prime of 50) while security level 192 allows 152 "
       "bits at 4096 slots (ring degree 8192); what fits: multiplicationDepth "
       "1, or fractionalPartPrecision 33, or 8192 slots"},
      {512, 0, 20, 10, 128,
       "the coefficient modulus needs 62 bits (a first prime of 31 and a "
       "special prime of 31) while security level 128 allows 27 bits at 512 "
       "slots (ring degree 1024); what fits: fractionalPartPrecision 2, or "
       "2048 slots"},
      {512, 100, 10, 20, 128,
       "the coefficient modulus needs 1062 bits (a first prime of 31, 100 "
       "primes of 10 and a special prime of 31) while security level 128 "
       "allows 27 bits at 512 slots (ring degree 1024); what fits: no change "
       "of the depth, the fractional precision or the slot count alone"},
      {3000, 1, 20, 10, 128,
       "security level 128 has no modulus bound for 3000 slots (ring degree "
       "6000): the slot count must be a power of two from 512 to 16384"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const HeConfigRequirement req =
        requirement(c.slots, c.depth, c.fractional, c.integer, c.security);
    SealCkksContext he;
    // The message passed to init is the same reason the feasibility check uses, behind a fixed
    // prefix. Failing leaves the context uninitialised.
    EXPECT_FALSE(he.isConfigRequirementFeasible(req));
    EXPECT_THROW_MSG(he.init(req), std::runtime_error,
                     "Given configuration requirement is not feasible: " +
                         c.reason);
    EXPECT_FALSE(he.isInitialized());
  }
}

TEST(SealCkksContextTest, BootstrappableRequirementIsInfeasible)
{
  SealCkksContext he;
  // Security 0 and depth 30 are within budget, so the refusal comes only from the bootstrappable
  // flag, which the base context's traits reject.
  HeConfigRequirement req = requirement(4096, 30, 40, 10, 0);
  req.bootstrappable = true;
  EXPECT_FALSE(he.isConfigRequirementFeasible(req));
  EXPECT_THROW_MSG(he.init(req), std::runtime_error,
                   "Given configuration requirement is not feasible: this "
                   "context does not support bootstrapping");
  EXPECT_FALSE(he.isInitialized());
}

TEST(SealCkksContextTest, FeasibilityAssertsCompleteRequirement)
{
  SealCkksContext he;
  // An integer precision of -1 is not answered false. It fails the completeness assertion in
  // HeConfigRequirement.
  HeConfigRequirement req = requirement(4096, 2, 40, -1, 128);
  EXPECT_THROW_ASSERT(he.isConfigRequirementFeasible(req),
                      "hebase/HeConfigRequirement", "assertComplete",
                      "integerPartPrecision != -1");
}

TEST(SealCkksContextTest, BestFeasibleDepthAndPrecision)
{
  SealCkksContext he;
  // The depth search fills what the budget leaves after the first and special primes: (218 - 51 -
  // 51) / 40 = 2.9, truncated to 2. With 512 slots it is (27 - 102) / 40 = -1.875, truncated
  // toward zero to -1, which marks that no depth fits.
  EXPECT_EQ(2, he.getBestFeasibleMulDepth(requirement(4096, -1, 40, 10, 128)));
  EXPECT_EQ(30, he.getBestFeasibleMulDepth(requirement(4096, -1, 40, 10, 0)));
  EXPECT_EQ(-1, he.getBestFeasibleMulDepth(requirement(512, -1, 40, 10, 128)));
  // (218 - 20 - 1) / 4 = 49; the first prime of I + F + 1 bits caps F at
  // 60 - 1 - 10.
  EXPECT_EQ(49, he.getBestFeasibleFractionalPartPrecision(
                    requirement(4096, 2, -1, 10, 128)));
  // At depth 0 only two primes count, so 2(I + F + 1) <= 218 would allow F up to 98, and the
  // 60-bit cap on the first prime decides instead. With the unsupported degree, the bound 0 gives
  // (0 - 22) / 4 = -5.5, truncated to -5.
  EXPECT_EQ(49, he.getBestFeasibleFractionalPartPrecision(
                    requirement(4096, 0, -1, 10, 128)));
  // Unsupported degree: bound 0, not clamped below.
  EXPECT_EQ(-5, he.getBestFeasibleFractionalPartPrecision(
                    requirement(3000, 2, -1, 10, 128)));
  // The depth search asserts that F is set rather than guessing one.
  EXPECT_THROW_ASSERT(he.getBestFeasibleMulDepth(requirement(4096, -1, -1, 10, 128)),
                      "hebase/seal/SealCkksContext", "getBestFeasibleMulDepth",
                      "req.fractionalPartPrecision != -1");
}

TEST(SealCkksContextTest, BestFeasibleRefusesDivisionByZero)
{
  SealCkksContext he;
  // F 0 would make the divisor of the depth search zero. Depth -2 makes the divisor depth + 2 of
  // the precision search zero. Both are refused with invalid_argument.
  EXPECT_THROW(he.getBestFeasibleMulDepth(requirement(4096, -1, 0, 10, 128)),
               std::invalid_argument);
  EXPECT_THROW(
      he.getBestFeasibleFractionalPartPrecision(requirement(4096, -2, -1, 10, 128)),
      std::invalid_argument);
}

TEST(SealCkksContextTest, GenParamsLaysOutPrimes)
{
  // The arguments are degree, F, depth and I: 3 + 2 primes, with the first being 40 + 10 + 1 = 51
  // bits.
  const seal::EncryptionParameters parms =
      SealCkksContext::genParams(8192, 40, 3, 10);
  ASSERT_EQ(5u, parms.coeff_modulus().size());
  // The special prime is as wide as the first, the largest data prime.
  const int bits[] = {51, 40, 40, 40, 51};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(bits[i], parms.coeff_modulus()[i].bit_count()) << "prime " << i;
  // Depth 0 leaves only the first and the special prime.
  EXPECT_EQ(2u, SealCkksContext::genParams(1024, 20, 0, 5).coeff_modulus().size());
}

TEST(SealCkksContextTest, InitFromStandardRequirement)
{
  std::shared_ptr<HeContext> he =
      HeContext::create("SEAL_CKKS", HeConfigRequirement(4096, 2, 40, 10, 128));
  EXPECT_TRUE(he->isInitialized());
  // The signature fields follow the requirement. DEG is the ring degree, twice the 4096 slots. MID
  // is F. EXT is I + 1, so MID + EXT gives the first prime's 51 bits. D is the depth. SEC marks a
  // nonzero security level, where level 0 gives INSEC.
  EXPECT_EQ("context_SEAL_KEY_DEG8192_MID40_EXT11_D2_SEC", he->getSignature());
  EXPECT_EQ(4096, he->slotCount());
  EXPECT_EQ(2, he->getTopChainIndex());
  EXPECT_EQ(128, he->getSecurityLevel());
  EXPECT_TRUE(he->hasSecretKey());
}

TEST(SealCkksContextTest, InitRefusesInfeasibleAndUnsupportedSecurity)
{
  SealCkksContext he;
  // The suggestion F 39 fits because 50 + 117 + 50 = 217 <= 218.
  EXPECT_THROW_MSG(he.init(HeConfigRequirement(4096, 3, 40, 10, 128)),
                   std::runtime_error,
                   "Given configuration requirement is not feasible: the "
                   "coefficient modulus needs 222 bits (a first prime of 51, 3 "
                   "primes of 40 and a special prime of 51) while security "
                   "level 128 allows 218 bits at 4096 slots (ring degree 8192); "
                   "what fits: multiplicationDepth 2, or "
                   "fractionalPartPrecision 39, or 8192 slots");
  EXPECT_FALSE(he.isInitialized());
  // Level 300 fails in init with the table's own message and leaves the context unset.
  EXPECT_THROW_MSG(he.init(HeConfigRequirement(4096, 2, 40, 10, 300)),
                   std::runtime_error, "Security level above 256 not supported");
  EXPECT_FALSE(he.isInitialized());
}

TEST(SealCkksContextTest, InitNamesTheUnsetOrNegativeSize)
{
  struct Case
  {
    std::function<void(HeConfigRequirement&)> change;
    std::string detail;
  };
  // Sizes are checked before any budget, and each message names the field and its lower bound.
  // Depth and integer precision may be 0, but F and the slot count must be at least 1. A security
  // level of -1 counts as unset.
  const std::vector<Case> cases = {
      {[](HeConfigRequirement& r) { r.multiplicationDepth = -1; },
       "multiplicationDepth is -1, expected at least 0"},
      {[](HeConfigRequirement& r) { r.multiplicationDepth = -3; },
       "multiplicationDepth is -3, expected at least 0"},
      {[](HeConfigRequirement& r) { r.fractionalPartPrecision = -1; },
       "fractionalPartPrecision is -1, expected at least 1"},
      {[](HeConfigRequirement& r) { r.fractionalPartPrecision = 0; },
       "fractionalPartPrecision is 0, expected at least 1"},
      {[](HeConfigRequirement& r) { r.integerPartPrecision = -1; },
       "integerPartPrecision is -1, expected at least 0"},
      {[](HeConfigRequirement& r) { r.numSlots = -1; },
       "numSlots is -1, expected at least 1"},
      {[](HeConfigRequirement& r) { r.securityLevel = -1; },
       "securityLevel is -1 (not set)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    // This base requirement initialises successfully elsewhere in the file, so each failure comes
    // only from the one changed field.
    HeConfigRequirement req = requirement(512, 1, 30, 10, 0);
    c.change(req);
    SealCkksContext he;
    EXPECT_THROW_MSG(he.init(req), std::runtime_error,
                     "Given configuration requirement is not feasible: " +
                         c.detail);
    EXPECT_FALSE(he.isInitialized());
  }
}

TEST(SealCkksContextTest, SecurityLevelIsMappedToEngineLevels)
{
  struct Case { int requested; int stored; };
  // A requested level is stored as the next engine level at or above it, and 0 stays 0.
  const Case cases[] = {{0, 0}, {128, 128}, {150, 192}, {200, 256}};
  for (const Case& c : cases) {
    HeConfigRequirement req = requirement(4096, 0, 40, 10, c.requested);
    req.publicFunctions.clear();
    SealCkksContext he;
    he.init(req);
    EXPECT_EQ(c.stored, he.getSecurityLevel()) << "requested " << c.requested;
  }
}

TEST(SealCkksContextTest, FailedInitLeavesContextUninitialisedForRetry)
{
  struct Case { const char* name; HeConfigRequirement req; std::string message; };
  // These requirements pass the unbounded budget of security 0 but are refused by the engine,
  // whose message passes through unchanged.
  const Case cases[] = {
      // A degree that is no power of two passes the unbounded budget of
      // security level 0 and is refused by the engine.
      {"degree", requirement(3000, 1, 30, 10, 0), "poly_modulus_degree is invalid"},
      // A degree beyond the int range is refused the same way.
      {"huge degree", requirement(1 << 30, 1, 30, 10, 0),
       "poly_modulus_degree is invalid"},
      // 10-bit primes congruent to 1 modulo 2N do not exist for N = 1024.
      {"primes", requirement(512, 1, 6, 4, 0),
       "failed to find enough qualifying primes"},
  };
  for (const Case& c : cases) {
    SealCkksContext he;
    try {
      he.init(c.req);
      ADD_FAILURE() << c.name << ": init succeeded";
    } catch (const std::exception& e) {
      EXPECT_EQ(c.message, e.what()) << c.name;
    }
    EXPECT_FALSE(he.isInitialized()) << c.name;
    EXPECT_FALSE(he.hasSecretKey()) << c.name;
    // The same object accepts a later valid init, so a failure leaves no partial state behind.
    he.init(requirement(512, 1, 30, 10, 0));
    EXPECT_TRUE(he.isInitialized()) << c.name;
    EXPECT_EQ(512, he.slotCount()) << c.name;
  }
}

TEST(SealCkksContextTest, SecondInitIsRefused)
{
  SealCkksContext he;
  he.init(requirement(512, 1, 30, 10, 0));
  // A refused second init keeps the context id, so the first setup is untouched.
  const int id = he.getContextId();
  EXPECT_THROW_MSG(he.init(requirement(512, 1, 30, 10, 0)), std::runtime_error,
                   "HE context has already been initialized");
  EXPECT_EQ(id, he.getContextId());
}

TEST(SealCkksContextTest, InconsistentPresetSignatureLeavesContextUninitialised)
{
  SealCkksContext he;
  // Depth 0: the derived signature names the special prime as the middle one
  // (MID 41, EXT 0) while the preset one says MID 30, EXT 11.
  EXPECT_THROW_MSG(he.initAndSaveOrLoad(requirement(512, 0, 30, 10, 0)),
                   std::runtime_error, "inconsistent signatures");
  EXPECT_FALSE(he.isInitialized());
  EXPECT_EQ("", he.getSignature());
  he.init(requirement(512, 0, 30, 10, 0));
  EXPECT_EQ("context_SEAL_KEY_DEG1024_MID41_EXT0_D0_INSEC", he.getSignature());

  SealCkksContext ok;
  ok.initAndSaveOrLoad(requirement(512, 1, 30, 10, 0));
  EXPECT_EQ("context_SEAL_KEY_DEG1024_MID30_EXT11_D1_INSEC", ok.getSignature());
  // An initialised context keeps its signature when asked again.
  EXPECT_THROW_MSG(ok.initAndSaveOrLoad(requirement(512, 2, 30, 10, 0)),
                   std::runtime_error, "HE context has already been initialized");
  EXPECT_EQ("context_SEAL_KEY_DEG1024_MID30_EXT11_D1_INSEC", ok.getSignature());
}

TEST(SealCkksContextTest, PublicKeysFollowPublicFunctions)
{
  HeConfigRequirement req = requirement(512, 1, 30, 10, 0);
  req.publicFunctions.clear();
  SealCkksContext he;
  // With no public functions requested, none of the three public-key getters has anything to
  // return, and each throws its own message.
  he.init(req);
  EXPECT_THROW_MSG(he.getEncryptor(), std::runtime_error,
                   "This SealCkksContext doesn't have an encryptor");
  EXPECT_THROW_MSG(he.getRelinKeys(), std::runtime_error,
                   "This SealCkksContext doesn't have reliniarization keys");
  EXPECT_THROW_MSG(he.getGalKeys(), std::runtime_error,
                   "This SealCkksContext doesn't have galois keys");

  req.publicFunctions.setConjugate(ConjugationSupport::TRUE);
  SealCkksContext conj;
  conj.init(req);
  // Conjugation alone: the key of element 2N - 1 and nothing else.
  EXPECT_TRUE(conj.getGalKeys().has_key(2 * 1024 - 1));
  EXPECT_FALSE(conj.getGalKeys().has_key(3));

  // Default rotations without conjugation: the power-of-two steps only.
  HeConfigRequirement rotations = requirement(512, 1, 30, 10, 0);
  rotations.publicFunctions.setConjugate(ConjugationSupport::FALSE);
  SealCkksContext rot;
  rot.init(rotations);
  // The GaloisTool of the key level maps rotation steps to Galois elements for this ring degree.
  const seal::util::GaloisTool& tool =
      *rot.getSealContext()->key_context_data()->galois_tool();
  // For 512 slots, 256 is half the row, and both signs of each power-of-two step are expected to
  // have keys.
  for (int step : {1, -1, 256, -256})
    EXPECT_TRUE(rot.getGalKeys().has_key(tool.get_elt_from_step(step))) << step;
  EXPECT_FALSE(rot.getGalKeys().has_key(tool.get_elt_from_step(3)));
  EXPECT_FALSE(rot.getGalKeys().has_key(2 * 1024 - 1));

  // Default rotations and conjugation: every element of the engine's list.
  SealCkksContext all;
  all.init(requirement(512, 1, 30, 10, 0));
  // The tool comes from rot, but all has the same degree, so the element list is the same one.
  for (std::uint32_t element : tool.get_elts_all())
    EXPECT_TRUE(all.getGalKeys().has_key(element)) << element;
}

TEST(SealCkksContextTest, SecretKeysFromOneSeedAreEqual)
{
  const seal::EncryptionParameters parms = SealCkksContext::genParams(1024, 30, 1, 10);
  const SealCkksContext::SeedArray seed = SealCkksContext::getRandomSeed();
  // Both keys come from one seed. Saving them uncompressed lets the bytes be compared directly.
  auto a = SealCkksContext::createSecretKey(parms, seal::sec_level_type::none, seed);
  auto b = SealCkksContext::createSecretKey(parms, seal::sec_level_type::none, seed);
  std::stringstream sa, sb;
  a->save(sa, seal::compr_mode_type::none);
  b->save(sb, seal::compr_mode_type::none);
  EXPECT_EQ(sa.str(), sb.str());
  SealCkksContext::SeedArray other = seed;
  // Flipping one bit of the seed is enough to change the key.
  other[0] ^= 1;
  auto c = SealCkksContext::createSecretKey(parms, seal::sec_level_type::none, other);
  std::stringstream sc;
  c->save(sc, seal::compr_mode_type::none);
  EXPECT_NE(sa.str(), sc.str());
}

TEST(SealCkksContextTest, CloneIsUninitialised)
{
  SealCkksContext he;
  he.init(requirement(512, 1, 30, 10, 0));
  // A clone carries neither the initialisation nor the secret key of its source.
  std::shared_ptr<HeContext> copy = he.clone();
  EXPECT_FALSE(copy->isInitialized());
  EXPECT_FALSE(copy->hasSecretKey());
}

TEST(SealCkksContextTest, ParmsIdByChainIndex)
{
  SealCkksContext he;
  he.init(requirement(512, 2, 30, 10, 0));
  const auto& ctx = *he.getSealContext();
  // The chain index maps to a parms_id. Negative values read as 0, the last level. Index 2, the
  // depth, is the first data level. Index 3, one above the top, is the key level. Any higher index
  // throws.
  EXPECT_EQ(ctx.last_parms_id(), he.getParmsId(-3));
  EXPECT_EQ(ctx.last_parms_id(), he.getParmsId(0));
  EXPECT_EQ(ctx.first_parms_id(), he.getParmsId(2));
  EXPECT_EQ(ctx.key_parms_id(), he.getParmsId(3));
  EXPECT_THROW_MSG(he.getParmsId(4), std::invalid_argument,
                   "illegal chain index count");
}

TEST(SealCkksContextTest, AccurateScalesChainExactly)
{
  SealCkksContext he;
  he.init(requirement(512, 2, 30, 10, 0));
  const auto q = *he.getModulusChain();
  ASSERT_EQ(3u, q.size());
  // Accurate scales follow s_{i-1} = s_i^2 / q_i. Starting from s = q2^(2/3) q1^(1/3), index 1
  // gets q2^(1/3) q1^(2/3), and index 0 gets q2^(2/3) q1^(1/3), which is s again. That is why
  // index 0 is checked against index 2.
  const double s = std::pow(static_cast<double>(q[2]), 2.0 / 3.0) *
                   std::pow(static_cast<double>(q[1]), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(s, he.getDefaultScale());
  EXPECT_EQ(he.getDefaultScale(), he.getAccurateScale(2));
  EXPECT_EQ(he.getAccurateScale(2) * he.getAccurateScale(2) /
                static_cast<double>(q[2]),
            he.getAccurateScale(1));
  EXPECT_NEAR(1.0, he.getAccurateScale(0) / he.getAccurateScale(2), 1e-12);
  // Chain indices above the top fail an assertion rather than extending the formula.
  EXPECT_THROW_ASSERT(he.getAccurateScale(3), "hebase/seal/SealCkksContext",
                      "getAccurateScale",
                      "(chainIndex >= 0) && (chainIndex <= getTopChainIndex())");
  // Scaling mode can only change before init.
  EXPECT_THROW_MSG(he.setUseAccurateScaling(false), std::runtime_error,
                   "This context is already initialized");
}

TEST(SealCkksContextTest, DepthZeroAndDisabledAccurateScaling)
{
  // No prime to rescale by: the default scale 2^F stays, and values keep
  // their fractional bits.
  SealCkksContext zero;
  zero.init(requirement(512, 0, 30, 10, 0));
  // At depth 0 the chain has no prime to rescale by, so the accurate scale equals 2^F.
  EXPECT_EQ(std::pow(2.0, 30), zero.getDefaultScale());
  EXPECT_EQ(std::pow(2.0, 30), zero.getAccurateScale(0));
  std::vector<double> values(512);
  for (int i = 0; i < 512; ++i)
    values[i] = std::sin(0.1 * i);
  // An encode-encrypt-decrypt round trip at this scale keeps a sine wave within 1e-4 in every
  // slot.
  const Encoder encoder(zero);
  CTile tile(zero);
  encoder.encodeEncrypt(tile, values);
  EXPECT_EQ(std::pow(2.0, 30), tile.getScale());
  const std::vector<double> back = encoder.decryptDecodeDouble(tile);
  for (int i = 0; i < 512; ++i)
    ASSERT_NEAR(values[i], back[i], 1e-4) << "slot " << i;

  SealCkksContext off;
  // Turned off before init, the default scale is plain 2^F, and asking for an accurate scale
  // throws.
  off.setUseAccurateScaling(false);
  off.init(requirement(512, 2, 30, 10, 0));
  EXPECT_EQ(std::pow(2.0, 30), off.getDefaultScale());
  EXPECT_THROW_MSG(off.getAccurateScale(1), std::runtime_error,
                   "Accurate scaling is not enabled");

  SealCkksContext none;
  // An uninitialised context reports each query with a different message.
  EXPECT_THROW_MSG(none.getAccurateScale(0), std::runtime_error,
                   "This context has not been initialized");
  EXPECT_THROW_MSG(none.getModulusChain(), std::runtime_error, "Context not set");
}

TEST(SealCkksContextTest, ModulusChainAndBitCounts)
{
  SealCkksContext he;
  he.init(requirement(512, 3, 25, 10, 0));
  // Depth 3 gives 4 chain primes: the 36-bit first prime (25 + 10 + 1) and three of 25. The
  // special prime appears only at index 4, the key level, again with 36 bits.
  EXPECT_EQ(4u, he.getModulusChain()->size());
  EXPECT_EQ(36, he.getBitCountAtChainIndex(0));
  EXPECT_EQ(25, he.getBitCountAtChainIndex(3));
  EXPECT_EQ(36, he.getBitCountAtChainIndex(4));
  // The total at index 2 sums the primes from index 0 through 2.
  EXPECT_EQ(36 + 25 + 25, he.getTotalBitCountAtChainIndex(2));
}

TEST(SealCkksContextTest, MaxAllowedValuesBeyondSixtyFourBits)
{
  // Scale near 2^40 and a 51-bit first prime. At chain index 0 the first
  // prime's extra bit holds 2^10 - 1; above it the primes, all below 2^40 as
  // the scales are not, leave less than 2^50 and 2^90: the exponents are 49
  // and 89.
  HeConfigRequirement req = requirement(4096, 2, 40, 10, 0);
  req.publicFunctions.clear();
  SealCkksContext he;
  he.init(req);
  // There is one limit per chain index, from 0 up to the depth.
  const std::vector<double> values = he.getMaxAllowedValues();
  ASSERT_EQ(3u, values.size());
  EXPECT_EQ(1023.0, values[0]);
  EXPECT_EQ(std::pow(2.0, 49) - 1, values[1]);
  EXPECT_EQ(std::pow(2.0, 89), values[2]);

  // Integer precision I allows abs < 2^I at chain index 0: none but 0 with
  // I = 0.
  struct Case
  {
    int integerPrecision;
    std::vector<double> expected;
  };
  // With scale 2^30 the first prime has I + 31 bits. Index 0 allows 2^I - 1 (0, 1, 3), and each
  // extra integer bit doubles the bound at index 1 as well.
  for (const Case& c : {Case{0, {0.0, std::pow(2.0, 29) - 1}},
                        Case{1, {1.0, std::pow(2.0, 30) - 1}},
                        Case{2, {3.0, std::pow(2.0, 31) - 1}}}) {
    SCOPED_TRACE("integer precision " + std::to_string(c.integerPrecision));
    SealCkksContext small;
    small.setUseAccurateScaling(false);
    small.init(requirement(512, 1, 30, c.integerPrecision, 0));
    EXPECT_EQ(c.expected, small.getMaxAllowedValues());
  }

  SealCkksContext uninitialised;
  EXPECT_THROW_MSG(uninitialised.getMaxAllowedValues(), std::runtime_error,
                   "HE context has not been initialized yet");
}

TEST(SealCkksContextTest, AdvertisedMaxValuesDecryptAtEveryChainIndex)
{
  // What the context advertises at a chain index comes back from there, for
  // either sign, with and without accurate scaling: the primes the context
  // holds bound it, not the precisions the requirement names.
  for (bool accurate : {true, false}) {
    SCOPED_TRACE(accurate ? "accurate scaling" : "scale 2^30");
    HeConfigRequirement req = requirement(512, 2, 30, 10, 0);
    // Clearing and then enabling only encryption gives the encryptor these checks need.
    req.publicFunctions.clear();
    req.publicFunctions.setEncrypt(true);
    SealCkksContext he;
    he.setUseAccurateScaling(accurate);
    he.init(req);
    const Encoder encoder(he);
    const std::vector<double> limits = he.getMaxAllowedValues();
    for (int i = 0; i <= he.getTopChainIndex(); ++i)
      for (double sign : {1.0, -1.0}) {
        SCOPED_TRACE("chain index " + std::to_string(i));
        const double value = sign * limits[i];
        CTile tile(he);
        encoder.encodeEncrypt(tile, std::vector<double>(he.slotCount(), value), i);
        const std::vector<double> back = encoder.decryptDecodeDouble(tile);
        EXPECT_NEAR(value, back[0], 1e-6 * std::fabs(value) + 1e-3);
        EXPECT_NEAR(value, back.back(), 1e-6 * std::fabs(value) + 1e-3);
      }
  }
}

TEST(SealCkksContextTest, ReportsPrintContextFacts)
{
  SealCkksContext he;
  std::ostringstream none;
  // Before init, the regular report is one fixed line.
  he.debugPrint("ctx", VERBOSITY_REGULAR, none);
  EXPECT_EQ("uninitialized SEAL CKKS context\n", none.str());

  he.init(requirement(512, 1, 30, 10, 0));
  std::ostringstream regular;
  he.debugPrint("ctx", VERBOSITY_REGULAR, regular);
  EXPECT_EQ("context SealCkksContext ctx: slots=512, security=0\n",
            regular.str());

  // The detailed report of the key level, every prime and the special one.
  const auto& primes = he.getParams().coeff_modulus();
  ASSERT_EQ(3u, primes.size());
  // The detailed reports frame their facts with rules of 53 '=' characters.
  const std::string rule(53, '=');
  std::ostringstream facts;
  facts << "polyDegree                   : 1024\n"
        << "Default scale                : 2^30\n"
        << "slots                        : 512\n"
        << "SecurityLevel                : 0\n"
        << "chain index                  : 2\n"
        << "coeff_modulus_size           : 3\n"
        << "total_coeff_modulus_bit_count: 112\n"
        << "modulusChainBits={ 41 30 41 }\n"
        << "coeff_modulus={ " << primes[0].value() << ", " << primes[1].value()
        << ", " << primes[2].value() << " }\n";
  // The three primes total 112 bits, so their product fits in unsigned __int128. The
  // extra-detailed report prints it as 64-bit words, low word first, followed by a zero word.
  const unsigned __int128 product = static_cast<unsigned __int128>(primes[0].value()) *
                                    primes[1].value() * primes[2].value();
  std::ostringstream words;
  words << "total_coeff_modulus={ " << static_cast<std::uint64_t>(product) << ", "
        << static_cast<std::uint64_t>(product >> 64) << ", 0 }\n";

  std::ostringstream detailed;
  // With an empty name the title has no ": name" suffix. Only the extra-detailed level adds the
  // words of the total modulus.
  he.debugPrint("", VERBOSITY_DETAILED, detailed);
  EXPECT_EQ(rule + "\nRIRI-RUDO-ZUV Context\n" + rule + "\n" + facts.str() + rule +
                "\n\n",
            detailed.str());
  std::ostringstream extra;
  he.debugPrint("ctx", VERBOSITY_EXTRA_DETAILED, extra);
  EXPECT_EQ(rule + "\nRIRI-RUDO-ZUV Context: ctx\n" + rule + "\n" + facts.str() +
                words.str() + rule + "\n\n",
            extra.str());
  std::ostringstream silent;
  he.debugPrint("ctx", VERBOSITY_NONE, silent);
  // VERBOSITY_NONE prints nothing at all.
  EXPECT_EQ("", silent.str());

  std::ostringstream report;
  he.print(report);
  // The summary lists each prime's bit count, 41 + 30 + 41 = 112.
  EXPECT_EQ("CKKS\n\tpoly_modulus_degree: 1024\n\tcoeff_modulus size: 112 "
            "(41 + 30 + 41) bits\n\tslot count: 512\n",
            report.str());

  std::ostringstream signature;
  he.printSignature(signature);
  // Only the end of the signature is compared, because the test fixes nothing about how it starts.
  const std::string tail = " context. Context id=" + std::to_string(he.getContextId()) +
                           " (WITH SECRET KEY)\nPolyDegree=1024\nSecurityLevel=0\n"
                           "Default scale=2^30\n";
  ASSERT_GE(signature.str().size(), tail.size());
  EXPECT_EQ(tail, signature.str().substr(signature.str().size() - tail.size()));
}

TEST(SealCkksContextTest, EstimatedMeasuresComeFromResourcesFile)
{
  const char* saved = std::getenv("VANTELIS_RESOURCES_DIR");
  // The previous value is copied before setenv, so it can be restored at the end of the test.
  const std::string previous = saved ? saved : "";
  const std::string dir = std::filesystem::current_path().string() + "/measures_res";
  std::filesystem::create_directories(dir + "/optimizer");
  setenv("VANTELIS_RESOURCES_DIR", dir.c_str(), 1);

  SealCkksContext he;
  // With no file yet, the error names the full path built from the variable.
  EXPECT_THROW_MSG(he.getEstimatedMeasures(), std::runtime_error,
                   "SEAL measures file not found at: " + dir +
                       "/optimizer/seal.json");
  {
    std::ofstream file(dir + "/optimizer/seal.json");
    // Nested objects are flattened into dot-joined keys, so this JSON yields three entries:
    // multiply.cpu, multiply.gpu and add.
    file << R"({"multiply": {"cpu": 12, "gpu": 3}, "add": 1})";
  }
  const auto measures = he.getEstimatedMeasures();
  EXPECT_EQ(3u, measures.size());
  EXPECT_EQ(12, measures.at("multiply.cpu"));
  EXPECT_EQ(1, measures.at("add"));

  // The variable is restored or removed, so later tests see the environment they started with.
  if (saved)
    setenv("VANTELIS_RESOURCES_DIR", previous.c_str(), 1);
  else
    unsetenv("VANTELIS_RESOURCES_DIR");
}

namespace {

/// A SEAL CKKS context that announces CKKS bootstrapping, to reach the
/// bootstrapping budget of the feasibility rules.
class BootstrappingSealContext : public SealCkksContext
{
public:
  // Setting the inherited traits turns on the bootstrapping branch of the feasibility rules, which
  // a plain SealCkksContext refuses before reaching it.
  BootstrappingSealContext() { traits.setSupportsCKKSBootstrapping(true); }
};

} // namespace

TEST(SealCkksContextTest, BootstrappableFeasibilityReservesBootstrappingLevels)
{
  BootstrappingSealContext he;
  // The default configuration costs 16 levels and lands at chain index 1.
  struct Case { const char* name; int depth; bool hasConfig; int target;
                BootstrapRange range; bool coef2slotFft; bool feasible; };
  // With the default config, 16 levels plus target index 1 needs depth 17. Target 3 needs 16 + 3 =
  // 19. Turning coef2slot_fft off saves one level, so 15 + 1 = 16 suffices. UNIT_RANGE is refused
  // even at depth 30.
  const Case cases[] = {
      {"no config, 17 levels", 17, false, -1, DEFAULT_RANGE, true, true},
      {"no config, 16 levels", 16, false, -1, DEFAULT_RANGE, true, false},
      {"unset target means 1", 17, true, -1, DEFAULT_RANGE, true, true},
      {"target 3 needs 19", 18, true, 3, DEFAULT_RANGE, true, false},
      {"target 3 with 19", 19, true, 3, DEFAULT_RANGE, true, true},
      {"one fft layer less", 16, true, 1, DEFAULT_RANGE, false, true},
      {"other range", 30, true, 1, UNIT_RANGE, true, false},
  };
  for (const Case& c : cases) {
    HeConfigRequirement req = requirement(4096, c.depth, 20, 10, 0);
    req.bootstrappable = true;
    if (c.hasConfig) {
      BootstrapConfig config;
      config.target_chain_index = c.target;
      config.range = c.range;
      config.coef2slot_fft = c.coef2slotFft;
      req.bootstrapConfig = config;
    }
    EXPECT_EQ(c.feasible, he.isConfigRequirementFeasible(req)) << c.name;
  }
  // The modulus budget still applies first.
  HeConfigRequirement tooDeep = requirement(4096, 17, 40, 10, 128);
  tooDeep.bootstrappable = true;
  // Security 128 at degree 8192 allows 218 bits, far below 51 + 17 * 40 + 51, so the plain budget
  // fails before any bootstrapping count.
  EXPECT_FALSE(he.isConfigRequirementFeasible(tooDeep));
}

TEST(SealCkksContextTest, BootstrapChainIndexesOfARequirement)
{
  BootstrappingSealContext he;
  HeConfigRequirement req = requirement(4096, 20, 20, 10, 0);
  req.bootstrappable = true;
  // With 16 levels spent on bootstrapping, depth 20 leaves target index 20 - 16 = 4. The minimum
  // for bootstrapping is 0.
  const BootstrapConfig config = he.getBootstrapChainIndexes(req);
  EXPECT_EQ(4, config.target_chain_index);
  EXPECT_EQ(0, config.min_chain_index_for_bootstrapping);
  BootstrapConfig expected;
  expected.target_chain_index = 4;
  expected.min_chain_index_for_bootstrapping = 0;
  EXPECT_EQ(expected, config);

  req.bootstrapConfig = BootstrapConfig();
  // The call computes a config itself, so a requirement that already carries one fails an
  // assertion.
  EXPECT_THROW_ASSERT(he.getBootstrapChainIndexes(req), "hebase/seal/SealCkksContext",
                      "getBootstrapChainIndexes", "!req.bootstrapConfig.has_value()");
  HeConfigRequirement plain = requirement(4096, 20, 20, 10, 0);
  EXPECT_THROW_ASSERT(he.getBootstrapChainIndexes(plain), "hebase/seal/SealCkksContext",
                      "getBootstrapChainIndexes", "req.bootstrappable");
  HeConfigRequirement shallow = requirement(4096, 10, 20, 10, 0);
  shallow.bootstrappable = true;
  // Depth 10 cannot pay for the 16 bootstrapping levels, so the feasibility assertion fails.
  EXPECT_THROW_ASSERT(he.getBootstrapChainIndexes(shallow),
                      "hebase/seal/SealCkksContext", "getBootstrapChainIndexes",
                      "isConfigRequirementFeasible(req)");

  SealCkksContext uninitialised;
  // Both bootstrapping getters need an initialised context, and they also need one built as
  // bootstrappable.
  EXPECT_THROW_MSG(uninitialised.getMinChainIndexForBootstrapping(),
                   std::runtime_error, "HE context has not been initialized yet");
  EXPECT_THROW_MSG(uninitialised.getChainIndexAfterBootstrapping(),
                   std::runtime_error, "HE context has not been initialized yet");
  SealCkksContext initialised;
  HeConfigRequirement small = requirement(512, 1, 30, 10, 0);
  small.publicFunctions.clear();
  initialised.init(small);
  EXPECT_THROW_ASSERT(initialised.getMinChainIndexForBootstrapping(),
                      "hebase/seal/SealCkksContext",
                      "getMinChainIndexForBootstrapping", "getBootstrappable()");
  EXPECT_THROW_ASSERT(initialised.getChainIndexAfterBootstrapping(),
                      "hebase/seal/SealCkksContext",
                      "getChainIndexAfterBootstrapping", "getBootstrappable()");
}

TEST(SealCkksContextTest, BestFractionalPrecisionOfUnboundedBudgetDoesNotOverflow)
{
  SealCkksContext he;
  // Security level 0 has the budget INT_MAX; a negative integer precision
  // must not carry it past the int range into a negative answer.
  EXPECT_EQ(64, he.getBestFeasibleFractionalPartPrecision(
                    requirement(4096, 0, -1, -5, 0)));
  EXPECT_EQ(49, he.getBestFeasibleFractionalPartPrecision(
                    requirement(4096, 0, -1, 10, 0)));
}
