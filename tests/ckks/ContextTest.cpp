/*
 * Checks how a SEALContext built from CKKS parameters lays out its chain of levels and records
 * parameter errors, and how EncryptionParameters validate, serialize and load. Most tests build a
 * context from standard_parms or parms_with. They then walk the chain from key_context_data
 * through next_context_data, comparing each level's parms_id, prime count and bit total with fixed
 * expected values. Failed validation is read back from the qualifiers and the error-name accessors
 * rather than caught as an exception. The serialization tests pin the saved byte stream by its
 * length, a fixed prefix and a SHA-256 digest, then alter single fields to check that load refuses
 * them without changing its target.
 */
#include "Sha256.h"

#include "seal/context.h"
#include "seal/encryptionparams.h"
#include "seal/modulus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace seal;

namespace {

// Baseline degree-8192 CKKS parameters shared by several tests; CoeffModulus::Create searches for
// primes of the requested bit sizes, so the exact prime values, and with them the expected
// parms_ids below, depend on that search.
EncryptionParameters standard_parms()
{
  EncryptionParameters parms(scheme_type::ckks);
  parms.set_poly_modulus_degree(8192);
  parms.set_coeff_modulus(CoeffModulus::Create(8192, { 60, 40, 40, 60 }));
  return parms;
}

// Takes the prime values as given, bypassing CoeffModulus::Create, so tests can pass values that
// are duplicated, too wide or lacking an NTT root and see which check rejects them.
EncryptionParameters parms_with(std::size_t n, const std::vector<std::uint64_t> &primes)
{
  EncryptionParameters parms(scheme_type::ckks);
  parms.set_poly_modulus_degree(n);
  std::vector<Modulus> moduli;
  for (auto p : primes)
  {
    moduli.emplace_back(p);
  }
  parms.set_coeff_modulus(moduli);
  return parms;
}

} // namespace

TEST(ContextTest, ParmsIdsAndChainMatchKnownAnswers)
{
  SEALContext context(standard_parms());
  ASSERT_TRUE(context.parameters_set());
  EXPECT_STREQ(context.parameter_error_name(), "success");
  EXPECT_STREQ(context.parameter_error_message(), "valid");
  EXPECT_TRUE(context.using_keyswitching());

  // One expected parms_id per level, key level first; expected[2] is the single level between
  // first and last and is only checked inside the walk.
  const std::vector<parms_id_type> expected = {
    { { 0xcfda86153fdda8e2ULL, 0xbab3261f59a402acULL, 0xae8fe2601f0b6e53ULL, 0xddc508ab0e037ff5ULL } },
    { { 0x12a009457dbf8b0fULL, 0x6364d5f3d4c92b3cULL, 0x96a841ccd88e440cULL, 0x1255677018089458ULL } },
    { { 0xdc264f695a81d156ULL, 0x890465c10f20b410ULL, 0xf03d86f8bc932745ULL, 0x2e67b09e17d4a44cULL } },
    { { 0x2af33fda5cee1476ULL, 0xe1a78ed1ec9d76b3ULL, 0xed2adee911ba7c4dULL, 0x94f949f4f9055b1aULL } },
  };
  EXPECT_EQ(context.key_parms_id(), expected[0]);
  EXPECT_EQ(context.first_parms_id(), expected[1]);
  EXPECT_EQ(context.last_parms_id(), expected[3]);

  // The key level holds all four primes and each lower level drops the last one, so the totals run
  // 60+40+40+60 = 200, then 140, 100 and finally the lone 60.
  const int bits[] = { 200, 140, 100, 60 };
  std::size_t level = 0;
  // Walks from the key level down; chain_index counts the other way, so level 1 (the first level)
  // has index 2 and three primes.
  for (auto data = context.key_context_data(); data; data = data->next_context_data(), level++)
  {
    ASSERT_LT(level, expected.size());
    EXPECT_EQ(data->parms_id(), expected[level]) << "level " << level;
    EXPECT_EQ(data->chain_index(), 3 - level);
    EXPECT_EQ(data->total_coeff_modulus_bit_count(), bits[level]);
    EXPECT_EQ(data->parms().coeff_modulus().size(), 4 - level);
    // The lookup must hand back the very object the walk reached, since the pointers themselves
    // are compared.
    EXPECT_EQ(context.get_context_data(expected[level]), data);
    if (level > 0)
    {
      EXPECT_EQ(data->prev_context_data()->parms_id(), expected[level - 1]);
    }
    auto qualifiers = data->qualifiers();
    EXPECT_TRUE(qualifiers.using_fft);
    EXPECT_TRUE(qualifiers.using_ntt);
    EXPECT_TRUE(qualifiers.using_batching);
    EXPECT_FALSE(qualifiers.using_fast_plain_lift);
    EXPECT_EQ(qualifiers.sec_level, sec_level_type::tc128);
  }
  // Four iterations show the walk stopped on a null next_context_data after the single-prime
  // level.
  EXPECT_EQ(level, 4u);
  EXPECT_FALSE(context.key_context_data()->prev_context_data());
  // parms_id_zero names no level, so the lookup yields null instead of throwing.
  EXPECT_FALSE(context.get_context_data(parms_id_zero));
  // 60,40,40,60 does not decrease; 60,40,40 does not strictly either.
  EXPECT_FALSE(context.key_context_data()->qualifiers().using_descending_modulus_chain);
}

TEST(ContextTest, TotalModulusAndUpperHalfThresholdAreExact)
{
  // sec_level_type::none removes the security bound, so a degree of 8 with two 30-bit primes is
  // accepted.
  SEALContext context(parms_with(8, { 1073741329ULL, 1073741441ULL }), true, sec_level_type::none);
  ASSERT_TRUE(context.parameters_set());
  auto data = context.key_context_data();
  // The 128-bit product serves as the reference; total_coeff_modulus stores it as two 64-bit
  // words, least significant first.
  unsigned __int128 q = static_cast<unsigned __int128>(1073741329ULL) * 1073741441ULL;
  EXPECT_EQ(data->total_coeff_modulus()[0], static_cast<std::uint64_t>(q));
  EXPECT_EQ(data->total_coeff_modulus()[1], static_cast<std::uint64_t>(q >> 64));
  // A product of two odd primes is odd, so (q + 1) / 2 is exact and equals the ceiling of q / 2.
  unsigned __int128 half = (q + 1) / 2;
  EXPECT_EQ(data->upper_half_threshold()[0], static_cast<std::uint64_t>(half));
  EXPECT_EQ(data->upper_half_threshold()[1], static_cast<std::uint64_t>(half >> 64));
  // Each prime gets its own NTT table, in coeff_modulus order.
  EXPECT_EQ(data->small_ntt_tables()[0].modulus().value(), 1073741329ULL);
  EXPECT_EQ(data->small_ntt_tables()[1].modulus().value(), 1073741441ULL);
  // The single-prime first level shares its prime's tables.
  EXPECT_EQ(context.first_context_data()->small_ntt_tables()[0].get_root(), data->small_ntt_tables()[0].get_root());
}

TEST(ContextTest, ChainWithoutExpansionHoldsKeyAndFirstLevels)
{
  // Passing false stops the chain from expanding below the first level, leaving only the key level
  // (index 1) and the first level (index 0), so first and last coincide.
  SEALContext context(standard_parms(), false);
  EXPECT_EQ(context.last_parms_id(), context.first_parms_id());
  EXPECT_EQ(context.first_context_data()->chain_index(), 0u);
  EXPECT_EQ(context.key_context_data()->chain_index(), 1u);
  EXPECT_FALSE(context.first_context_data()->next_context_data());
}

TEST(ContextTest, SinglePrimeHasNoKeySwitching)
{
  // 27 bits is exactly the tc128 bound for degree 1024 in the MaxBitCount table; with one prime,
  // key, first and last are the same level and key switching is off.
  SEALContext context(parms_with(1024, { CoeffModulus::Create(1024, { 27 })[0].value() }));
  ASSERT_TRUE(context.parameters_set());
  EXPECT_FALSE(context.using_keyswitching());
  EXPECT_EQ(context.key_parms_id(), context.first_parms_id());
  EXPECT_EQ(context.first_parms_id(), context.last_parms_id());
}

TEST(ContextTest, InvalidParametersAreRecordedNotThrown)
{
  struct Case
  {
    std::string label;
    EncryptionParameters parms;
    sec_level_type sec_level;
    int error;
    std::string name;
    std::string message;
  };
  // Draws primes through CoeffModulus::Create so a case can exceed the security bound while every
  // prime is otherwise valid.
  auto create = [](std::size_t n, std::vector<int> bits) {
    std::vector<std::uint64_t> primes;
    for (const auto &m : CoeffModulus::Create(n, bits))
    {
      primes.push_back(m.value());
    }
    return primes;
  };
  EncryptionParameters no_primes(scheme_type::ckks);
  no_primes.set_poly_modulus_degree(8192);
  EncryptionParameters none_scheme(scheme_type::none);
  // error holds the numeric error_type value each case expects. In the insecure case 4 × 60 = 240
  // bits exceeds the 218-bit tc128 limit at degree 8192, and the duplicate case fails because
  // equal primes are not coprime, so no RNS base can be formed.
  std::vector<Case> cases = {
    { "scheme none", none_scheme, sec_level_type::tc128, 1, "invalid_scheme", "scheme must be BFV or CKKS" },
    { "no primes", no_primes, sec_level_type::tc128, 2, "invalid_coeff_modulus_size",
      "coeff_modulus's primes' count is not bounded by SEAL_COEFF_MOD_COUNT_MIN(MAX)" },
    { "61-bit prime", parms_with(8192, { 2305843009213554689ULL }), sec_level_type::none, 3,
      "invalid_coeff_modulus_bit_count",
      "coeff_modulus's primes' bit counts are not bounded by SEAL_USER_MOD_BIT_COUNT_MIN(MAX)" },
    { "degree too large", parms_with(262144, { 1099511480321ULL }), sec_level_type::none, 5,
      "invalid_poly_modulus_degree", "poly_modulus_degree is not bounded by SEAL_POLY_MOD_DEGREE_MIN(MAX)" },
    { "degree not power of two", parms_with(8000, { 1099511480321ULL }), sec_level_type::none, 6,
      "invalid_poly_modulus_degree_non_power_of_two", "poly_modulus_degree is not a power of two" },
    { "insecure", parms_with(8192, create(8192, { 60, 60, 60, 60 })), sec_level_type::tc128, 8,
      "invalid_parameters_insecure",
      "parameters are not compliant with HomomorphicEncryption.org security standard" },
    { "duplicate primes", parms_with(8192, { 1099511480321ULL, 1099511480321ULL }), sec_level_type::tc128, 9,
      "failed_creating_rns_base", "RNSBase cannot be constructed" },
    { "no NTT root", parms_with(8192, { 1099511627791ULL }), sec_level_type::tc128, 4,
      "invalid_coeff_modulus_no_ntt",
      "coeff_modulus's primes are not congruent to 1 modulo (2 * poly_modulus_degree)" },
  };
  for (const auto &c : cases)
  {
    // Construction completes even for bad parameters; the failure is read from the context
    // afterwards.
    SEALContext context(c.parms, true, c.sec_level);
    EXPECT_FALSE(context.parameters_set()) << c.label;
    EXPECT_EQ(static_cast<int>(context.first_context_data()->qualifiers().parameter_error), c.error) << c.label;
    EXPECT_EQ(std::string(context.parameter_error_name()), c.name) << c.label;
    EXPECT_EQ(std::string(context.parameter_error_message()), c.message) << c.label;
    // After a failed validation no lower levels are built, so the first and key levels coincide.
    EXPECT_EQ(context.first_parms_id(), context.key_parms_id()) << c.label;
  }
}

TEST(ContextTest, SecurityLevelNoneAcceptsNonCompliantParameters)
{
  std::vector<std::uint64_t> primes;
  for (const auto &m : CoeffModulus::Create(4096, { 60, 60, 60 }))
  {
    primes.push_back(m.value());
  }
  EncryptionParameters parms = parms_with(4096, primes);
  // The default level is tc128, and three 60-bit primes total 180 bits, above the 109-bit bound at
  // degree 4096; tc256 allows only 58 bits there.
  EXPECT_FALSE(SEALContext(parms).parameters_set());
  EXPECT_FALSE(SEALContext(parms, true, sec_level_type::tc256).parameters_set());
  SEALContext insecure(parms, true, sec_level_type::none);
  ASSERT_TRUE(insecure.parameters_set());
  // The accepted context records the level it was checked against, here none.
  EXPECT_EQ(insecure.first_context_data()->qualifiers().sec_level, sec_level_type::none);
  // 109 bits at N=4096 is exactly the tc128 bound.
  SEALContext bound(parms_with(4096, { primes[0], CoeffModulus::Create(4096, { 49 })[0].value() }));
  EXPECT_TRUE(bound.parameters_set());
}

TEST(ContextTest, DefaultFactoryIsInstalledWhenNoneIsGiven)
{
  SEALContext context(standard_parms());
  // When the parameters carry no factory, the context installs the shared default one.
  EXPECT_EQ(context.key_context_data()->parms().random_generator(), UniformRandomGeneratorFactory::DefaultFactory());
  auto factory = std::make_shared<Blake2xbPRNGFactory>(prng_seed_type{ { 1, 2, 3, 4, 5, 6, 7, 8 } });
  EncryptionParameters seeded = standard_parms();
  seeded.set_random_generator(factory);
  // Equality ignores the generator factory, so the seeded copy still equals fresh baseline
  // parameters.
  EXPECT_EQ(seeded, standard_parms());
  SEALContext seeded_context(seeded);
  // A factory supplied by the caller is kept as the same object rather than replaced.
  EXPECT_EQ(seeded_context.first_context_data()->parms().random_generator(), factory);
}

TEST(ContextTest, ParameterSettersRefuseWhatTheSchemeCannotUse)
{
  // 3 is not a known scheme value, so construction throws invalid_argument.
  EXPECT_THROW(EncryptionParameters(std::uint8_t(3)), std::invalid_argument);
  EncryptionParameters none(scheme_type::none);
  // A scheme of none refuses a nonzero degree or any primes with logic_error.
  EXPECT_THROW(none.set_poly_modulus_degree(8), std::logic_error);
  EXPECT_THROW(none.set_coeff_modulus({ Modulus(17) }), std::logic_error);
  EncryptionParameters ckks(scheme_type::ckks);
  try
  {
    // CKKS refuses an empty prime list, though a scheme of none accepts one.
    ckks.set_coeff_modulus({});
    ADD_FAILURE() << "empty coeff_modulus accepted";
  }
  catch (const std::invalid_argument &e)
  {
    EXPECT_STREQ(e.what(), "coeff_modulus is invalid");
  }
  try
  {
    // CKKS has no plain modulus, so any nonzero value is refused.
    ckks.set_plain_modulus(1024);
    ADD_FAILURE() << "plain modulus accepted";
  }
  catch (const std::logic_error &e)
  {
    EXPECT_STREQ(e.what(), "plain_modulus is not supported for this scheme");
  }
  // Copies, then changes one field, showing that the degree takes part in equality.
  auto before = standard_parms();
  auto after = before;
  after.set_poly_modulus_degree(4096);
  EXPECT_NE(before, after);
}

TEST(ContextTest, SavedParametersMatchKnownBytes)
{
  EncryptionParameters parms = standard_parms();
  std::stringstream stream;
  // With no compression, save_size predicts the exact byte count that save writes.
  EXPECT_EQ(parms.save_size(compr_mode_type::none), 153);
  EXPECT_EQ(parms.save(stream, compr_mode_type::none), 153);
  std::string bytes = stream.str();
  ASSERT_EQ(bytes.size(), 153u);
  const unsigned char first[] = { 0x5E, 0xA1, 0x10, 0x03, 0x06, 0x00, 0x00, 0x00, 0x99, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x02, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x5E, 0xA1, 0x10, 0x03, 0x06, 0x00, 0x00, 0x00 };
  // Compares only the leading bytes, then pins the rest through a digest of the whole stream, so
  // any change to the layout is caught.
  EXPECT_EQ(bytes.substr(0, sizeof(first)), std::string(reinterpret_cast<const char *>(first), sizeof(first)));
  EXPECT_EQ(ckks_test::Sha256::hex(bytes), "f5be1164da821f56393871b5c666fd1dda7878850a45cc88833860203975b219");

  // load takes no mode argument, so it must learn the compression from the stream itself; each
  // mode has to round-trip to equal parameters.
  for (auto mode : { compr_mode_type::none, compr_mode_type::zlib, compr_mode_type::zstd })
  {
    std::stringstream round_trip;
    parms.save(round_trip, mode);
    EncryptionParameters loaded;
    loaded.load(round_trip);
    EXPECT_EQ(loaded, parms);
    EXPECT_EQ(loaded.scheme(), scheme_type::ckks);
    EXPECT_EQ(loaded.poly_modulus_degree(), 8192u);
    EXPECT_EQ(loaded.coeff_modulus(), parms.coeff_modulus());
  }
}

TEST(ContextTest, ParameterLoadRefusesBadFieldsAndKeepsTarget)
{
  std::stringstream stream;
  standard_parms().save(stream, compr_mode_type::none);
  // Valid uncompressed save that each case copies and then patches.
  const std::string good = stream.str();

  struct Case
  {
    std::string label;
    std::size_t offset;
    std::vector<unsigned char> bytes;
    std::string message;
  };
  // Each case overwrites bytes at a fixed offset in the uncompressed save and names the message
  // load must throw.
  const std::vector<Case> cases = {
    { "scheme byte", 16, { 7 }, "unsupported scheme" },
    { "degree", 17, { 0x00, 0x00, 0x04 }, "poly_modulus_degree is invalid" },
    { "prime count", 25, { 65 }, "coeff_modulus is invalid" },
    { "modulus value", 49, { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }, "value can be at most 61-bit and cannot be 1" },
    { "plain modulus", 145, { 17 }, "plain_modulus is not supported for this scheme" },
  };
  for (const auto &c : cases)
  {
    std::string bad = good;
    for (std::size_t i = 0; i < c.bytes.size(); i++)
    {
      bad[c.offset + i] = static_cast<char>(c.bytes[i]);
    }
    // target starts out as valid parameters, so the check after the catch shows that a failed load
    // leaves it unchanged.
    EncryptionParameters target = standard_parms();
    std::stringstream in(bad);
    try
    {
      target.load(in);
      ADD_FAILURE() << c.label << ": no exception";
    }
    catch (const std::exception &e)
    {
      EXPECT_EQ(std::string(e.what()), c.message) << c.label;
    }
    EXPECT_EQ(target, standard_parms()) << c.label;
  }
}
