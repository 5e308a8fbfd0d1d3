/*
 * Checks the order in which SEALContext validation reports parameter faults, the qualifiers it
 * attaches to each level, the CoeffModulus::MaxBitCount security table and the messages the
 * EncryptionParameters setters throw. parmsWith keeps prime values as given, while primes draws
 * them from CoeffModulus::Create. Several tests put two faults into one parameter set, so the
 * error recorded shows which check runs first. A failed context is expected to collapse to a
 * single level with no key switching.
 */
#include "seal/context.h"
#include "seal/encryptionparams.h"
#include "seal/modulus.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace seal;

namespace {

// Keeps the values as given, so zero, duplicated or rootless values reach the context unchanged.
EncryptionParameters parmsWith(std::size_t n, const std::vector<std::uint64_t> &primes)
{
  EncryptionParameters parms(scheme_type::ckks);
  parms.set_poly_modulus_degree(n);
  std::vector<Modulus> moduli;
  for (auto p : primes) {
    moduli.emplace_back(p);
  }
  parms.set_coeff_modulus(moduli);
  return parms;
}

// Turns bit sizes into prime values, so tests can index or duplicate individual primes.
std::vector<std::uint64_t> primes(std::size_t n, const std::vector<int> &bits)
{
  std::vector<std::uint64_t> values;
  for (const auto &m : CoeffModulus::Create(n, bits)) {
    values.push_back(m.value());
  }
  return values;
}

} // namespace

TEST(ContextValidationTest, FirstFailingStepIsRecorded)
{
  using error = EncryptionParameterQualifiers::error_type;
  // 2^40 + 15 is not 1 modulo 2N for any ring size: it has no NTT root.
  const std::uint64_t no_root = 1099511627791ULL;
  const std::uint64_t prime61 = 2305843009213554689ULL;
  // 4 × 60 = 240 bits, above the 218-bit tc128 limit at N = 8192.
  auto insecure = primes(8192, { 60, 60, 60, 60 });
  struct Case
  {
    std::string label;
    EncryptionParameters parms;
    sec_level_type sec_level;
    error expected;
  };
  // A zero prime has zero bits and fails the bit-count check. 8000 with a 61-bit prime reports the
  // bit count rather than the ring. 1 is a power of two but still below the ring-size bound. In
  // the last case 60+60+40 = 160 bits passes tc128 but exceeds the 152-bit tc192 bound at N =
  // 8192.
  const std::vector<Case> cases{
    { "zero prime", parmsWith(8192, { 0 }), sec_level_type::none, error::invalid_coeff_modulus_bit_count },
    { "bit count before ring size", parmsWith(8000, { prime61 }), sec_level_type::none,
      error::invalid_coeff_modulus_bit_count },
    { "ring size below two", parmsWith(1, { 1099511480321ULL }), sec_level_type::none,
      error::invalid_poly_modulus_degree },
    { "power of two before security", parmsWith(8000, insecure), sec_level_type::tc128,
      error::invalid_poly_modulus_degree_non_power_of_two },
    { "security before coprimality", parmsWith(8192, { insecure[0], insecure[0], insecure[1], insecure[2] }),
      sec_level_type::tc128, error::invalid_parameters_insecure },
    { "coprimality before NTT roots", parmsWith(8192, { no_root, no_root }), sec_level_type::tc128,
      error::failed_creating_rns_base },
    { "NTT root without security", parmsWith(8192, { no_root }), sec_level_type::none,
      error::invalid_coeff_modulus_no_ntt },
    { "security bound depends on the level asked for", parmsWith(8192, primes(8192, { 60, 60, 40 })),
      sec_level_type::tc192, error::invalid_parameters_insecure },
  };
  for (const auto &c : cases) {
    SEALContext context(c.parms, true, c.sec_level);
    EXPECT_FALSE(context.parameters_set()) << c.label;
    EXPECT_EQ(context.key_context_data()->qualifiers().parameter_error, c.expected) << c.label;
    EXPECT_EQ(context.first_parms_id(), context.key_parms_id()) << c.label;
    // On failure the chain holds only the key level, so all three ids agree and key switching is
    // off.
    EXPECT_EQ(context.last_parms_id(), context.key_parms_id()) << c.label;
    EXPECT_FALSE(context.using_keyswitching()) << c.label;
  }
  // 160 bits: within the 218 of 128-bit security at N = 8192.
  SEALContext compliant(parmsWith(8192, primes(8192, { 60, 60, 40 })));
  EXPECT_TRUE(compliant.parameters_set());
  EXPECT_EQ(compliant.key_context_data()->qualifiers().sec_level, sec_level_type::tc128);
}

TEST(ContextValidationTest, QualifiersDescribeTheLevel)
{
  // Primes of 40, 30 and 20 bits strictly decrease, so the key level counts as a descending chain.
  SEALContext descending(parmsWith(4096, primes(4096, { 40, 30, 20 })));
  ASSERT_TRUE(descending.parameters_set());
  const auto &q = descending.key_context_data()->qualifiers();
  EXPECT_TRUE(q.using_descending_modulus_chain);
  EXPECT_TRUE(q.using_fft);
  EXPECT_TRUE(q.using_ntt);
  EXPECT_TRUE(q.using_batching);
  EXPECT_FALSE(q.using_fast_plain_lift);
  EXPECT_STREQ(descending.key_context_data()->qualifiers().parameter_error_name(), "success");
  EXPECT_STREQ(descending.key_context_data()->qualifiers().parameter_error_message(), "valid");

  // {60, 40, 40, 60}: the two 40-bit primes come in ascending order.
  SEALContext standard(parmsWith(8192, primes(8192, { 60, 40, 40, 60 })));
  EXPECT_FALSE(standard.key_context_data()->qualifiers().using_descending_modulus_chain);
  EXPECT_FALSE(standard.first_context_data()->qualifiers().using_descending_modulus_chain);
  // The last level keeps a single prime, which counts as descending.
  EXPECT_TRUE(standard.last_context_data()->qualifiers().using_descending_modulus_chain);
}

TEST(ContextValidationTest, MaxBitCountCoversEveryLevelAndRefusesUnknownOnes)
{
  // Entry i of each table is the bound for sizes[i]; for example, degree 8192 allows 218 bits at
  // tc128, 152 at tc192 and 118 at tc256.
  const std::size_t sizes[] = { 1024, 2048, 4096, 8192, 16384, 32768 };
  const int tc128[] = { 27, 54, 109, 218, 438, 881 };
  const int tc192[] = { 19, 37, 75, 152, 305, 611 };
  const int tc256[] = { 14, 29, 58, 118, 237, 476 };
  for (std::size_t i = 0; i < 6; i++) {
    EXPECT_EQ(CoeffModulus::MaxBitCount(sizes[i], sec_level_type::tc128), tc128[i]) << sizes[i];
    EXPECT_EQ(CoeffModulus::MaxBitCount(sizes[i], sec_level_type::tc192), tc192[i]) << sizes[i];
    EXPECT_EQ(CoeffModulus::MaxBitCount(sizes[i], sec_level_type::tc256), tc256[i]) << sizes[i];
    // none has no bound and reports INT_MAX, while a level value outside the enum reports 0.
    EXPECT_EQ(CoeffModulus::MaxBitCount(sizes[i], sec_level_type::none), INT_MAX) << sizes[i];
    EXPECT_EQ(CoeffModulus::MaxBitCount(sizes[i], static_cast<sec_level_type>(100)), 0) << sizes[i];
  }
  // 65536 is not in the table, so even the default level yields 0.
  EXPECT_EQ(CoeffModulus::MaxBitCount(65536), 0);
  // Checked at compile time, so a MaxBitCount that could throw fails to build.
  static_assert(noexcept(CoeffModulus::MaxBitCount(8192)), "MaxBitCount does not throw");
}

TEST(ContextValidationTest, ParameterSettersThrowTheDocumentedMessages)
{
  struct Case
  {
    std::string label;
    std::function<void()> call;
    bool logic_only; // logic_error but not invalid_argument
    std::string message;
  };
  // invalid_argument derives from logic_error, so its catch must come first; logic_only says which
  // of the two handlers each case should land in.
  const std::vector<Case> cases{
    { "unknown scheme", [] { EncryptionParameters p(std::uint8_t(3)); }, false, "unsupported scheme" },
    { "degree without a scheme",
      [] {
        EncryptionParameters p(scheme_type::none);
        p.set_poly_modulus_degree(8);
      },
      true, "poly_modulus_degree is not supported for this scheme" },
    { "primes without a scheme",
      [] {
        EncryptionParameters p(scheme_type::none);
        p.set_coeff_modulus({ Modulus(17) });
      },
      true, "coeff_modulus is not supported for this scheme" },
    { "sixty-five primes",
      [] {
        EncryptionParameters p(scheme_type::ckks);
        // 65 primes is one more than the setter takes; 64 is accepted further down.
        p.set_coeff_modulus(std::vector<Modulus>(65, Modulus(17)));
      },
      false, "coeff_modulus is invalid" },
    { "plain modulus for CKKS",
      [] {
        EncryptionParameters p(scheme_type::ckks);
        p.set_plain_modulus(Modulus(17));
      },
      true, "plain_modulus is not supported for this scheme" },
  };
  for (const auto &c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.label << ": no exception";
    } catch (const std::invalid_argument &e) {
      EXPECT_FALSE(c.logic_only) << c.label << ": invalid_argument " << e.what();
      EXPECT_EQ(std::string(e.what()), c.message) << c.label;
    } catch (const std::logic_error &e) {
      EXPECT_TRUE(c.logic_only) << c.label << ": logic_error " << e.what();
      EXPECT_EQ(std::string(e.what()), c.message) << c.label;
    }
  }

  // What a scheme cannot use may still be cleared.
  EncryptionParameters none(scheme_type::none);
  // A zero degree, an empty list and a zero plain modulus only reset a field, so they pass even
  // where the scheme rejects nonzero values.
  EXPECT_NO_THROW(none.set_poly_modulus_degree(0));
  EXPECT_NO_THROW(none.set_coeff_modulus({}));
  EncryptionParameters ckks(scheme_type::ckks);
  EXPECT_NO_THROW(ckks.set_plain_modulus(Modulus(0)));
  EXPECT_NO_THROW(ckks.set_coeff_modulus(std::vector<Modulus>(64, Modulus(17))));

  // The generator factory is not part of the parameters' identity.
  EncryptionParameters seeded = parmsWith(8192, primes(8192, { 60, 40, 60 }));
  EncryptionParameters unseeded = seeded;
  seeded.set_random_generator(UniformRandomGeneratorFactory::DefaultFactory());
  EXPECT_TRUE(seeded == unseeded);
  // parms_id follows the same equality, so both contexts get the same key-level id.
  EXPECT_EQ(SEALContext(seeded).key_parms_id(), SEALContext(unseeded).key_parms_id());
}
