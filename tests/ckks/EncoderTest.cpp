/*
 * Checks CKKSEncoder against pinned answers: exact coefficients in a degree-8 ring and at degree
 * 8192, residues of scalar encodes, SHA-256 digests of saved plaintexts, round-trip error bounds,
 * rounding of halfway values, reuse of a plaintext, the exact messages of refused input, and use
 * from many threads. The helpers build contexts, turn the first prime's NTT block back into signed
 * coefficients, and serialize plaintexts without compression so that bytes can be compared or
 * hashed. The tests share no state, and each one builds its own context and encoder.
 */
#include "Sha256.h"

#include "seal/ckks.h"
#include "seal/context.h"
#include "seal/modulus.h"
#include "seal/plaintext.h"
#include "seal/util/ntt.h"
#include "seal/util/uintarithsmallmod.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

using namespace seal;

namespace {

// Passing true expands the modulus chain so lower levels exist; the default tc128 makes the
// context check the HomomorphicEncryption.org bound, which the constructor test relies on to get
// an unusable context.
SEALContext make_context(std::size_t n, std::vector<int> bits, sec_level_type sec = sec_level_type::tc128)
{
  EncryptionParameters parms(scheme_type::ckks);
  parms.set_poly_modulus_degree(n);
  parms.set_coeff_modulus(CoeffModulus::Create(n, bits));
  return SEALContext(parms, true, sec);
}

// Degree 8 gives four slots; no security level could accept a ring this small, so the check is
// turned off with none.
SEALContext small_context()
{
  EncryptionParameters parms(scheme_type::ckks);
  parms.set_poly_modulus_degree(8);
  parms.set_coeff_modulus({ Modulus(1073741329ULL), Modulus(1073741441ULL) });
  return SEALContext(parms, true, sec_level_type::none);
}

/// The plaintext's coefficients (from block 0) as signed integers.
std::vector<std::int64_t> signed_coefficients(const SEALContext &context, const Plaintext &plain)
{
  // Only the first n words, the block of the first prime, are copied and brought out of NTT form
  // with table 0, so the result is each coefficient modulo that prime alone.
  auto data = context.get_context_data(plain.parms_id());
  std::size_t n = data->parms().poly_modulus_degree();
  std::vector<std::uint64_t> block(plain.data(), plain.data() + n);
  util::inverse_ntt_negacyclic_harvey(block.data(), data->small_ntt_tables()[0]);
  std::uint64_t q = data->parms().coeff_modulus()[0].value();
  std::vector<std::int64_t> result;
  for (auto v : block)
  {
    // Residues above q / 2 are read as negative, for example q - 7 becomes -7; with an odd q, (q -
    // 1) / 2 stays positive and (q + 1) / 2 is the first negative one.
    result.push_back(v > q / 2 ? -static_cast<std::int64_t>(q - v) : static_cast<std::int64_t>(v));
  }
  return result;
}

std::string saved_bytes(const Plaintext &plain)
{
  std::stringstream stream;
  // No compression, so the bytes depend only on the plaintext and their size and digest can be
  // pinned.
  plain.save(stream, compr_mode_type::none);
  return stream.str();
}

// An exception of any type other than E is not caught here, so gtest reports it as an uncaught
// exception; a message that differs by even one character fails the test.
template <typename E>
void expect_throw_message(const std::function<void()> &call, const std::string &message, const std::string &label)
{
  try
  {
    call();
    ADD_FAILURE() << label << ": no exception";
  }
  catch (const E &e)
  {
    EXPECT_EQ(std::string(e.what()), message) << label;
  }
}

} // namespace

TEST(EncoderTest, SmallRingEncodingsMatchKnownCoefficients)
{
  SEALContext context = small_context();
  CKKSEncoder encoder(context);
  // The slot count is half the degree, 8 / 2 = 4.
  EXPECT_EQ(encoder.slot_count(), 4u);
  Plaintext plain;
  encoder.encode(std::vector<double>{ 1, 2, 3, 4 }, 64.0, plain);
  EXPECT_EQ(signed_coefficients(context, plain), (std::vector<std::int64_t>{ 160, -42, -23, 17, 0, -17, 23, 42 }));
  // A single complex value fills the first slot, and the other three slots are zero.
  encoder.encode(std::vector<std::complex<double>>{ { 0, 1 } }, 64.0, plain);
  EXPECT_EQ(signed_coefficients(context, plain), (std::vector<std::int64_t>{ 0, 6, 11, 15, 16, 15, 11, 6 }));
}

TEST(EncoderTest, VectorEncodingsMatchKnownAnswersAtDegree8192)
{
  SEALContext context = make_context(8192, { 60, 40, 40, 60 });
  CKKSEncoder encoder(context);
  Plaintext plain;
  encoder.encode(std::vector<double>{ 1.0 }, std::pow(2.0, 40), plain);
  auto coeffs = signed_coefficients(context, plain);
  // With one real 1.0 in slot 0, coefficient 0 is 2 * 2^40 / 8192 = 2^28 = 268435456, and the
  // following coefficients fall away from that slowly.
  EXPECT_EQ(std::vector<std::int64_t>(coeffs.begin(), coeffs.begin() + 8),
            (std::vector<std::int64_t>{ 268435456, 268435436, 268435377, 268435278, 268435140, 268434963, 268434745,
                                        268434489 }));
  EXPECT_EQ(plain.parms_id(), context.first_parms_id());
  // The first data level drops the last prime of the four, so the plaintext holds three blocks of
  // 8192 words.
  EXPECT_EQ(plain.coeff_count(), 3u * 8192u);
  EXPECT_EQ(plain.scale(), std::pow(2.0, 40));

  std::vector<std::complex<double>> values(4096);
  for (std::size_t k = 0; k < values.size(); k++)
  {
    values[k] = std::complex<double>(0.5 * static_cast<double>(k) - 100, 0.25 * static_cast<double>(k % 7));
  }
  encoder.encode(values, std::pow(2.0, 40), plain);
  coeffs = signed_coefficients(context, plain);
  EXPECT_EQ(std::vector<std::int64_t>(coeffs.begin(), coeffs.begin() + 4),
            (std::vector<std::int64_t>{ 1015673866158080LL, 5562133001722LL, -3061998791601LL, 6111723101528LL }));
  std::string bytes = saved_bytes(plain);
  // The size and the digest pin every saved byte, including the parms_id, the scale and all three
  // blocks.
  EXPECT_EQ(bytes.size(), 196696u);
  EXPECT_EQ(ckks_test::Sha256::hex(bytes), "54f5d8b2fabc9ea734a4cc4393f3b9e3f6ee258996a4a8d067f3e965fdecf74f");

  std::vector<std::complex<double>> decoded;
  encoder.decode(plain, decoded);
  ASSERT_EQ(decoded.size(), 4096u);
  // Exact doubles, not tolerances, so any change to the order of floating-point operations in
  // decode shows here.
  EXPECT_EQ(decoded[0].real(), -100.00000000000438);
  EXPECT_EQ(decoded[0].imag(), -1.0327849686575519e-11);
  EXPECT_EQ(decoded[1].real(), -99.500000000005);
  EXPECT_EQ(decoded[1].imag(), 0.2499999999918432);
}

TEST(EncoderTest, ScalarEncodingsFillEveryNttWord)
{
  SEALContext context = make_context(8192, { 60, 40, 40, 60 });
  CKKSEncoder encoder(context);
  auto primes = context.first_context_data()->parms().coeff_modulus();
  struct Case
  {
    double value;
    double scale;
    std::vector<std::uint64_t> residues;
  };
  // 12345.678 * 2^100 rounds to 15650006126924446553437063245463552.
  unsigned __int128 big = static_cast<unsigned __int128>(848386121957LL) * (static_cast<unsigned __int128>(1) << 64);
  (void)big;
  // Splits a non-negative integral double below 2^128 into a high and a low 64-bit word at 2^64,
  // then reduces the 128-bit value with barrett_reduce_128.
  auto residue_of = [](double value, const Modulus &q) {
    // value is an integer below 2^128 here.
    double high = std::floor(value / 18446744073709551616.0);
    double low = value - high * 18446744073709551616.0;
    std::uint64_t words[2] = { static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(high) };
    return util::barrett_reduce_128(words, q);
  };
  std::vector<Case> cases;
  cases.push_back({ 3.25, std::pow(2.0, 40), {} });
  cases.push_back({ -3.25, std::pow(2.0, 40), {} });
  cases.push_back({ 12345.678, std::pow(2.0, 100), {} });
  for (auto &c : cases)
  {
    // The expected residues come from the magnitude and are then negated for a negative value, for
    // example -3.25 * 2^40 gives q - 3573412790272.
    double scaled = std::round(c.value * c.scale);
    for (const auto &q : primes)
    {
      std::uint64_t r = residue_of(std::fabs(scaled), q);
      c.residues.push_back(scaled < 0 ? util::negate_uint_mod(r, q) : r);
    }
  }
  // 3.25 * 2^40 = 3573412790272, which is below the first prime and so is its own residue.
  EXPECT_EQ(cases[0].residues[0], 3573412790272ULL);
  // Pins that this product rounds to exactly this double, so the 2^100 case tests residues of a
  // value past 2^64.
  EXPECT_EQ(std::round(12345.678 * std::pow(2.0, 100)), 15650006126924446553437063245463552.0);
  for (const auto &c : cases)
  {
    Plaintext plain;
    encoder.encode(c.value, c.scale, plain);
    ASSERT_EQ(plain.coeff_count(), 3u * 8192u);
    for (std::size_t j = 0; j < 3; j++)
    {
      // A scalar encodes as a constant polynomial, whose NTT is that constant in every word, so a
      // sample of every 1023rd word in each block must all hold the same residue.
      for (std::size_t i = 0; i < 8192; i += 1023)
      {
        ASSERT_EQ(plain.data()[j * 8192 + i], c.residues[j]) << c.value << " prime " << j;
      }
    }
  }
  Plaintext plain;
  // The integer overload uses scale 1 and stores -7 as q - 7 in each prime's block.
  encoder.encode(std::int64_t(-7), plain);
  EXPECT_EQ(plain.scale(), 1.0);
  EXPECT_EQ(plain.data()[5], primes[0].value() - 7);
  EXPECT_EQ(plain.data()[8192 + 5], primes[1].value() - 7);
}

TEST(EncoderTest, ComplexScalarFillsEverySlot)
{
  SEALContext context = make_context(8192, { 60, 40, 40, 60 });
  CKKSEncoder encoder(context);
  Plaintext plain;
  encoder.encode(std::complex<double>(1.5, -2.0), std::pow(2.0, 40), plain);
  auto coeffs = signed_coefficients(context, plain);
  // The real part gives coefficient 0 as 1.5 * 2^40 = 1649267441664.
  EXPECT_EQ(coeffs[0], 1649267441664LL);
  // The imaginary part -2 appears as -2 * 2^40 / sqrt 2 at coefficients 2048 and 6144, and the
  // count below checks that nothing else is nonzero.
  EXPECT_EQ(coeffs[2048], -1554944255988LL);
  EXPECT_EQ(coeffs[6144], -1554944255988LL);
  std::size_t nonzero = 0;
  for (auto c : coeffs)
  {
    nonzero += c != 0;
  }
  EXPECT_EQ(nonzero, 3u);
}

TEST(EncoderTest, RandomVectorsRoundTrip)
{
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> dist(-100, 100);
  struct Case
  {
    std::size_t n;
    std::vector<int> bits;
    double scale;
    double tolerance;
  };
  const std::vector<Case> cases = {
    { 4096, { 40, 30, 30 }, std::pow(2.0, 30), 1e-6 },
    { 8192, { 60, 40, 40, 60 }, std::pow(2.0, 40), 1e-9 },
    { 16384, { 60, 50, 50, 50, 60 }, std::pow(2.0, 50), 1e-11 },
  };
  for (const auto &c : cases)
  {
    SEALContext context = make_context(c.n, c.bits);
    CKKSEncoder encoder(context);
    std::vector<std::complex<double>> values(c.n / 2);
    for (auto &v : values)
    {
      v = std::complex<double>(dist(rng), dist(rng));
    }
    for (auto data = context.first_context_data(); data; data = data->next_context_data())
    {
      // The chain is walked down from the first level, and the walk stops once a level has no more
      // than ten bits above the scale; with {40, 30, 30} the first level has 70 bits and is used,
      // and the next one has 40 bits, which is not above 30 + 10, so it stops there.
      if (data->total_coeff_modulus_bit_count() <= static_cast<int>(std::log2(c.scale)) + 10)
      {
        break;
      }
      Plaintext plain;
      encoder.encode(values, data->parms_id(), c.scale, plain);
      std::vector<std::complex<double>> decoded;
      encoder.decode(plain, decoded);
      ASSERT_EQ(decoded.size(), values.size());
      double worst = 0;
      for (std::size_t i = 0; i < values.size(); i++)
      {
        worst = std::max(worst, std::abs(decoded[i] - values[i]));
      }
      // Worst error over all slots, measured as the complex absolute difference.
      EXPECT_LT(worst, c.tolerance) << "N=" << c.n << " level " << data->chain_index();
    }
    // Real vectors shorter than the slot count leave zeros behind.
    std::vector<double> reals{ 1.5, -2.25, 3.0 };
    Plaintext plain;
    encoder.encode(reals, c.scale, plain);
    std::vector<double> decoded;
    encoder.decode(plain, decoded);
    ASSERT_EQ(decoded.size(), c.n / 2);
    EXPECT_NEAR(decoded[0], 1.5, c.tolerance);
    EXPECT_NEAR(decoded[1], -2.25, c.tolerance);
    EXPECT_NEAR(decoded[2], 3.0, c.tolerance);
    // Slots past the given values decode to zero, checked just after the values and at the last
    // slot.
    EXPECT_NEAR(decoded[3], 0.0, c.tolerance);
    EXPECT_NEAR(decoded.back(), 0.0, c.tolerance);
  }
}

TEST(EncoderTest, VectorEncodingsKeepTheirWordsForEveryCoefficientSize)
{
  // The scales take the largest coefficient from below 1 past 2^52 (where
  // every double is an integer), 2^62 and 2^64 (where the residues are taken
  // another way) up to 2^100; the digests are of the words as first written.
  SEALContext context = make_context(1024, { 60, 60, 60 }, sec_level_type::none);
  CKKSEncoder encoder(context);
  std::mt19937_64 engine(11);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<std::complex<double>> values(512);
  for (auto &v : values)
  {
    v = { dist(engine), dist(engine) };
  }
  // Each scale exponent is paired with the digest of the uncompressed saved plaintext that this
  // fixed random vector encodes to.
  const std::vector<std::pair<int, const char *>> cases = {
    { 0, "37da1cca00bf55d5186d8d0fdb633ea3b130d54eb98ef0cab768a471840ef94c" },
    { 20, "c0e48e665e30d43fb639245ed5b56f897b2d248131ed13ee3f46745cacf70800" },
    { 51, "2af093b3b89965c03daac6b88a5bb842767fc0c578c848c82c4996285d75b0c3" },
    { 53, "41f861b92ffd7ad7fefdb474c00d44e9b3bf93b6a27c00f852103e55506d3565" },
    { 60, "e3995dd196125248f5fdeff052a760dfc9c877885a9e3627814281fd3fc2376c" },
    { 61, "90932ff7b58e079a6755d15e6bd9de56644603cf9b2458c74730ac302426cb6d" },
    { 62, "46f4df074db6a2d0c682584016aa1819f2841c652dd1ac971821b81571525d5c" },
    { 63, "b6d3ddefdffebb0f056cee5c4fd87b9a8ea0c8b8311ea5b1f231f5314155ee28" },
    { 64, "44f3b93991e008260d6453680348e24119dc968039277a7f527755444dc1d3b9" },
    { 66, "869d50b1e740aa5fb2a4f2842b4a11b68af29bb205b327446f1830c5499b35dd" },
    { 100, "792196dbe63ee3d65506000834dbd88e535e1cb369b0d2215c3656cd1da8c863" },
  };
  for (const auto &c : cases)
  {
    Plaintext plain;
    // ldexp gives the power of two exactly, so every scale is exact.
    encoder.encode(values, std::ldexp(1.0, c.first), plain);
    EXPECT_EQ(ckks_test::Sha256::hex(saved_bytes(plain)), c.second) << "scale 2^" << c.first;
  }
}

TEST(EncoderTest, HalfwayCoefficientsRoundAwayFromZero)
{
  // A constant vector encodes to the constant polynomial, so the coefficient
  // is the value itself before rounding.
  SEALContext context = make_context(1024, { 60, 60, 60 }, sec_level_type::none);
  CKKSEncoder encoder(context);
  // Plain halfway values round away from zero; 0.49999999999999994, the largest double below 0.5,
  // must give 0, and 2^52 + 1 = 4503599627370497 must stay exact as an integer.
  const std::vector<std::pair<double, std::int64_t>> cases = {
    { 0.5, 1 },   { 1.5, 2 },   { 2.5, 3 },   { -0.5, -1 },   { -2.5, -3 },
    { 0.49999999999999994, 0 }, { -1.5000000000000002, -2 }, { 4503599627370497.0, 4503599627370497 },
  };
  for (const auto &c : cases)
  {
    Plaintext plain;
    // 512 equal values at scale 1 make coefficient 0 the value itself.
    encoder.encode(std::vector<double>(512, c.first), 1.0, plain);
    auto coeffs = signed_coefficients(context, plain);
    EXPECT_EQ(coeffs[0], c.second) << c.first;
    // Every other coefficient of the constant polynomial must be zero.
    EXPECT_TRUE(std::all_of(coeffs.begin() + 1, coeffs.end(), [](std::int64_t v) { return v == 0; })) << c.first;
  }
}

TEST(EncoderTest, EncodingIntoAUsedPlaintextGivesTheWordsOfAFreshOne)
{
  SEALContext context = make_context(8192, { 60, 40, 40, 60 });
  CKKSEncoder encoder(context);
  std::vector<double> values(4096);
  for (std::size_t k = 0; k < values.size(); k++)
  {
    values[k] = std::sin(static_cast<double>(k));
  }
  Plaintext fresh;
  encoder.encode(values, std::pow(2.0, 40), fresh);

  struct Case
  {
    const char *label;
    std::function<void(Plaintext &)> prepare;
  };
  // Each case leaves the plaintext in a different state before the encode: another length and
  // scale, the key level with four blocks, the last level with one, coefficient form with 100000
  // words, or only capacity reserved.
  const std::vector<Case> cases = {
    { "same level", [&](Plaintext &p) { encoder.encode(std::vector<double>{ 7.0, -3.0 }, std::pow(2.0, 30), p); } },
    { "key level", [&](Plaintext &p) { encoder.encode(2.0, context.key_parms_id(), std::pow(2.0, 40), p); } },
    { "last level", [&](Plaintext &p) { encoder.encode(values, context.last_parms_id(), std::pow(2.0, 20), p); } },
    { "coefficient form", [](Plaintext &p) { p = Plaintext(100000); p[99999] = 5; } },
    { "reserved only", [](Plaintext &p) { p.reserve(50000); } },
  };
  for (const auto &c : cases)
  {
    Plaintext plain;
    c.prepare(plain);
    encoder.encode(values, std::pow(2.0, 40), plain);
    EXPECT_EQ(plain.coeff_count(), fresh.coeff_count()) << c.label;
    EXPECT_EQ(plain.parms_id(), fresh.parms_id()) << c.label;
    EXPECT_EQ(plain.scale(), fresh.scale()) << c.label;
    // Equal saved bytes mean that no word left over from the earlier state survives the new
    // encode.
    EXPECT_EQ(saved_bytes(plain), saved_bytes(fresh)) << c.label;
  }
}

TEST(EncoderTest, ScalarAtKeyLevelEncodesAndLowerLevelsHaveFewerBlocks)
{
  SEALContext context = make_context(8192, { 60, 40, 40, 60 });
  CKKSEncoder encoder(context);
  Plaintext plain;
  encoder.encode(2.0, context.key_parms_id(), std::pow(2.0, 40), plain);
  // The key level includes all four primes, so it has four blocks; the last level has only one.
  EXPECT_EQ(plain.coeff_count(), 4u * 8192u);
  encoder.encode(2.0, context.last_parms_id(), std::pow(2.0, 20), plain);
  EXPECT_EQ(plain.coeff_count(), 8192u);
  std::vector<double> decoded;
  encoder.decode(plain, decoded);
  // At the last level with scale 2^20, a tolerance of 1e-5 is used.
  EXPECT_NEAR(decoded[17], 2.0, 1e-5);
}

TEST(EncoderTest, EncodeAndDecodeRefuseBadInput)
{
  SEALContext context = make_context(8192, { 60, 40, 40, 60 });
  CKKSEncoder encoder(context);
  Plaintext plain;
  const double scale = std::pow(2.0, 40);
  // This parms_id belongs to no level of the context.
  parms_id_type unknown{ { 1, 2, 3, 4 } };
  using IA = std::invalid_argument;
  expect_throw_message<IA>([&] { encoder.encode(std::vector<double>{ 1.0 }, unknown, scale, plain); },
                           "parms_id is not valid for encryption parameters", "unknown parms_id");
  // 4097 values exceed the 4096 slots.
  expect_throw_message<IA>([&] { encoder.encode(std::vector<double>(4097, 1.0), scale, plain); },
                           "values_size is too large", "too many values");
  expect_throw_message<IA>([&] { encoder.encode(std::vector<double>{ 1.0 }, 0.0, plain); }, "scale out of bounds",
                           "zero scale");
  // 140 bits at the first level: the vector path refuses 2^139, the scalar path only 2^140.
  expect_throw_message<IA>([&] { encoder.encode(std::vector<double>{ 1.0 }, std::pow(2.0, 139), plain); },
                           "scale out of bounds", "vector scale");
  // A zero value at 2^138 stays within the vector path's limit.
  EXPECT_NO_THROW(encoder.encode(std::vector<double>{ 0.0 }, std::pow(2.0, 138), plain));
  expect_throw_message<IA>([&] { encoder.encode(1.0, std::pow(2.0, 140), plain); }, "scale out of bounds",
                           "scalar scale");
  expect_throw_message<IA>([&] { encoder.encode(std::vector<double>{ 1e40 }, scale, plain); },
                           "encoded values are too large", "vector too large");
  // A NaN is refused with the same message as a value that is too large.
  expect_throw_message<IA>([&] { encoder.encode(std::vector<double>{ std::nan("") }, scale, plain); },
                           "encoded values are too large", "NaN value");
  expect_throw_message<IA>([&] { encoder.encode(1e30, scale, plain); }, "encoded value is too large",
                           "scalar too large");
  expect_throw_message<IA>([&] { encoder.encode(std::numeric_limits<double>::infinity(), scale, plain); },
                           "encoded value is too large", "infinite scalar");
  // A zero scalar is accepted at the ordinary scale.
  EXPECT_NO_THROW(encoder.encode(0.0, scale, plain));
  // A default-constructed MemoryPoolHandle is uninitialized.
  expect_throw_message<IA>([&] { encoder.encode(std::vector<double>{ 1.0 }, scale, plain, MemoryPoolHandle()); },
                           "pool is uninitialized", "null pool");

  // A failed encode leaves the destination as it was.
  encoder.encode(std::vector<double>{ 4.0 }, scale, plain);
  // The copy is taken before the failing encode, so the comparison shows that the destination was
  // not touched.
  Plaintext before = plain;
  EXPECT_THROW(encoder.encode(std::vector<double>{ 1e40 }, scale, plain), IA);
  EXPECT_TRUE(plain == before);

  std::vector<double> decoded{ 9.0 };
  // A plaintext built from a size alone has no parms_id, so it is in coefficient form, and decode
  // refuses it without writing to decoded.
  Plaintext coefficient_form(8);
  expect_throw_message<IA>([&] { encoder.decode(coefficient_form, decoded); },
                           "plain is not valid for encryption parameters", "coefficient form");
  EXPECT_EQ(decoded, std::vector<double>{ 9.0 });
  Plaintext key_level;
  // Encoding at the key level succeeds, but decoding that plaintext is refused.
  encoder.encode(1.0, context.key_parms_id(), scale, key_level);
  expect_throw_message<IA>([&] { encoder.decode(key_level, decoded); },
                           "plain is not valid for encryption parameters", "key level");
  Plaintext bad_scale = before;
  // 2^141 lies above the first level's 140 bits.
  bad_scale.scale() = std::pow(2.0, 141);
  expect_throw_message<IA>([&] { encoder.decode(bad_scale, decoded); }, "scale out of bounds", "decode scale");
  Plaintext out_of_range = before;
  // A residue equal to the prime itself lies outside the range 0 to q - 1 and must be refused.
  out_of_range.data()[3] = context.first_context_data()->parms().coeff_modulus()[0].value();
  expect_throw_message<IA>([&] { encoder.decode(out_of_range, decoded); },
                           "plain is not valid for encryption parameters", "residue out of range");
}

TEST(EncoderTest, ConstructorRefusesUnusableContexts)
{
  EncryptionParameters parms(scheme_type::ckks);
  parms.set_poly_modulus_degree(8192);
  // 240 bits of modulus exceed the tc128 bound for degree 8192, so the context is built but its
  // parameters are not usable.
  parms.set_coeff_modulus(CoeffModulus::Create(8192, { 60, 60, 60, 60 }));
  SEALContext insecure(parms);
  try
  {
    CKKSEncoder encoder(insecure);
    ADD_FAILURE() << "encoder built on insecure parameters";
  }
  catch (const std::invalid_argument &e)
  {
    EXPECT_STREQ(e.what(), "encryption parameters are not set correctly");
  }
}

TEST(EncoderTest, ConstUseFromManyThreadsGivesIdenticalResults)
{
  SEALContext context = make_context(4096, { 40, 30, 30 });
  // One const encoder is shared by eight threads, and each thread encodes and decodes five times.
  const CKKSEncoder encoder(context);
  std::vector<double> values(2048);
  for (std::size_t i = 0; i < values.size(); i++)
  {
    values[i] = std::sin(static_cast<double>(i));
  }
  Plaintext reference;
  encoder.encode(values, std::pow(2.0, 30), reference);
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
  {
    threads.emplace_back([&, t] {
      for (int r = 0; r < 5; r++)
      {
        Plaintext plain;
        encoder.encode(values, std::pow(2.0, 30), plain);
        std::vector<double> decoded;
        encoder.decode(plain, decoded);
        // Each thread adds to its own slot of mismatches, so no counter is shared; a round counts
        // as a mismatch if its plaintext differs from the reference or slot 7 decodes off by more
        // than 1e-5.
        mismatches[static_cast<std::size_t>(t)] += !(plain == reference) || std::fabs(decoded[7] - values[7]) > 1e-5;
      }
    });
  }
  for (auto &thread : threads)
  {
    thread.join();
  }
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}
