/*
 * Tests SEAL's serialization of CKKS ciphertexts, plaintexts and dynamic arrays. They cover round
 * trips in each compression mode through both streams and raw buffers, checks of the byte layout,
 * and loads of deliberately edited bytes that must throw a given exception type and message while
 * leaving the target untouched. Helpers build a context, fill a ciphertext with random residues,
 * capture a save into a string, and read or patch fixed-width values at byte offsets named by the
 * ct_ constants. The fixture saves one ciphertext uncompressed into good, and most malformed cases
 * start from a copy of it. Later tests cover validity predicates, seeded ciphertexts and sinks
 * that fail during save.
 */
#include "seal/ciphertext.h"
#include "seal/ckks.h"
#include "seal/context.h"
#include "seal/dynarray.h"
#include "seal/modulus.h"
#include "seal/plaintext.h"
#include "seal/randomgen.h"
#include "seal/serialization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <ostream>
#include <streambuf>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace seal;

namespace {

// The levels follow from the prime list. The first data level has one prime fewer than the key
// level, so {40, 30, 30} gives a first level of two primes, which SizesMatchKnownLayout reads
// back.
SEALContext make_context(std::size_t n, std::vector<int> bits)
{
  EncryptionParameters parms(scheme_type::ckks);
  parms.set_poly_modulus_degree(n);
  parms.set_coeff_modulus(CoeffModulus::Create(n, bits));
  return SEALContext(parms);
}

/// A size-2 ciphertext at the given level filled with random residues.
Ciphertext random_ciphertext(const SEALContext &context, const parms_id_type &parms_id, std::uint64_t seed)
{
  Ciphertext ct;
  ct.resize(context, parms_id, 2);
  // Fixing the NTT flag and the scale gives the saved body known values that SizesMatchKnownLayout
  // reads back: flag byte 1 and scale 2^30.
  ct.is_ntt_form() = true;
  ct.scale() = std::pow(2.0, 30);
  auto data = context.get_context_data(parms_id);
  std::size_t n = data->parms().poly_modulus_degree();
  const auto &primes = data->parms().coeff_modulus();
  std::mt19937_64 rng(seed);
  for (std::size_t c = 0; c < 2; c++)
  {
    for (std::size_t j = 0; j < primes.size(); j++)
    {
      for (std::size_t i = 0; i < n; i++)
      {
        // Residues are stored polynomial by polynomial, then prime by prime at j·n + i. Each is
        // reduced below its prime so that the result passes load's data check, and the fixed seed
        // makes it reproducible.
        ct.data(c)[j * n + i] = rng() % primes[j].value();
      }
    }
  }
  return ct;
}

// Runs any save call against a fresh string stream and returns the bytes written, so tests can
// inspect and edit the serialized form.
std::string save_to_string(const std::function<void(std::ostream &)> &save)
{
  std::stringstream stream;
  save(stream);
  return stream.str();
}

// Copies the raw bytes of value in host byte order; the caller must keep offset + sizeof(T) within
// bytes.
template <typename T>
void put(std::string &bytes, std::size_t offset, T value)
{
  std::memcpy(&bytes[offset], &value, sizeof(T));
}

// memcpy reads values at unaligned offsets such as 49 or 57 without alignment trouble.
template <typename T>
T get(const std::string &bytes, std::size_t offset)
{
  T value;
  std::memcpy(&value, &bytes[offset], sizeof(T));
  return value;
}

// Requires the metadata, the array length and every residue to match; used to prove that a refused
// load left its target untouched.
bool same(const Ciphertext &a, const Ciphertext &b)
{
  return a.parms_id() == b.parms_id() && a.size() == b.size() && a.scale() == b.scale() &&
         a.is_ntt_form() == b.is_ntt_form() && a.dyn_array().size() == b.dyn_array().size() &&
         std::equal(a.dyn_array().cbegin(), a.dyn_array().cend(), b.dyn_array().cbegin());
}

// One malformed input: a label for failure messages, the bytes to load and the exact what() text
// expected.
struct LoadCase
{
  std::string label;
  std::string bytes;
  std::string message;
};

// Ciphertext body offsets (after the 16-byte header).
constexpr std::size_t ct_ntt = 16 + 32;
// The body opens with the 32-byte parms_id, so the NTT flag byte sits at 48, followed by 8-byte
// size (49), degree (57), prime count (65) and scale (73) fields. The nested data array starts at
// 81 with its own 16-byte header, its size field at +8, its count at +16 and its residues at +24.
constexpr std::size_t ct_size = 16 + 33;
constexpr std::size_t ct_n = 16 + 41;
constexpr std::size_t ct_l = 16 + 49;
constexpr std::size_t ct_array = 16 + 65;

} // namespace

class CiphertextSerializationTest : public ::testing::Test
{
protected:
  // Three primes give a first level of two primes and a last level of one, so original and the
  // target in expect_refused differ in level as well as data.
  SEALContext context = make_context(4096, { 40, 30, 30 });
  Ciphertext original = random_ciphertext(context, context.first_parms_id(), 1);
  // Members initialize in declaration order, so context and original already exist when this
  // lambda runs.
  std::string good = save_to_string([this](std::ostream &out) { original.save(out, compr_mode_type::none); });

  /// Loads bytes into a copy of a fixed ciphertext and checks the exception and
  /// that the target is unchanged.
  template <typename E>
  void expect_refused(const LoadCase &c, bool buffer_api = false)
  {
    // A different level and seed than original, so any partial overwrite by a failed load shows up
    // in the final comparison.
    Ciphertext target = random_ciphertext(context, context.last_parms_id(), 99);
    Ciphertext before = target;
    try
    {
      if (buffer_api)
      {
        target.load(context, reinterpret_cast<const seal_byte *>(c.bytes.data()), c.bytes.size());
      }
      else
      {
        std::stringstream in(c.bytes);
        target.load(context, in);
      }
      // Reached only when load returned normally.
      ADD_FAILURE() << c.label << ": no exception";
    }
    catch (const E &e)
    {
      EXPECT_EQ(std::string(e.what()), c.message) << c.label;
    }
    catch (const std::exception &e)
    {
      // Any other std::exception also fails the case, because the message alone would not show
      // that the right error type was thrown.
      ADD_FAILURE() << c.label << ": wrong exception type, message " << e.what();
    }
    // Checked after every outcome, so load must validate before it modifies the object.
    EXPECT_TRUE(same(target, before)) << c.label << ": target changed";
  }
};

TEST_F(CiphertextSerializationTest, RoundTripsInEveryModeAndApi)
{
  // The uncompressed save_size is exact, and the 8-byte header field at offset 8 records the whole
  // size, header included.
  EXPECT_EQ(good.size(), static_cast<std::size_t>(original.save_size(compr_mode_type::none)));
  EXPECT_EQ(get<std::uint64_t>(good, 8), good.size());
  for (auto mode : { compr_mode_type::none, compr_mode_type::zlib, compr_mode_type::zstd })
  {
    std::stringstream stream;
    auto written = original.save(stream, mode);
    std::string bytes = stream.str();
    EXPECT_EQ(static_cast<std::size_t>(written), bytes.size());
    // For compressed modes save_size is only an upper bound.
    EXPECT_LE(written, original.save_size(mode));
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[5]), static_cast<std::uint8_t>(mode));
    if (mode == compr_mode_type::zlib)
    {
      // The compressed body starts right after the 16-byte header with the zlib stream header
      // bytes.
      EXPECT_EQ(static_cast<unsigned char>(bytes[16]), 0x78);
      EXPECT_EQ(static_cast<unsigned char>(bytes[17]), 0x9C);
    }
    // Two objects back to back: each load stops at its own end.
    original.save(stream, mode);
    Ciphertext loaded;
    // load returns the bytes it consumed, which equal what save wrote, so the stream is left
    // positioned at the second copy.
    EXPECT_EQ(loaded.load(context, stream), written);
    EXPECT_TRUE(same(loaded, original));
    Ciphertext second;
    second.load(context, stream);
    EXPECT_TRUE(same(second, original));

    // The load is given only buffer_written bytes, not the whole buffer, so it must not depend on
    // the trailing slack.
    std::vector<seal_byte> buffer(static_cast<std::size_t>(original.save_size(mode)));
    auto buffer_written = original.save(buffer.data(), buffer.size(), mode);
    Ciphertext from_buffer;
    EXPECT_EQ(from_buffer.load(context, buffer.data(), static_cast<std::size_t>(buffer_written)), buffer_written);
    EXPECT_TRUE(same(from_buffer, original));
  }
  // The default mode is zstd.
  std::stringstream default_stream;
  original.save(default_stream);
  EXPECT_EQ(default_stream.str()[5], static_cast<char>(compr_mode_type::zstd));
}

TEST_F(CiphertextSerializationTest, SizesMatchKnownLayout)
{
  SEALContext big = make_context(8192, { 60, 40, 40, 60 });
  Ciphertext ct = random_ciphertext(big, big.first_parms_id(), 5);
  // Worked through: N = 8192 with a first level of 3 primes gives 2·3·8192·8 = 393216 residue
  // bytes. Adding 16 header, 65 body and 24 nested header-and-count bytes gives 393321.
  EXPECT_EQ(ct.save_size(compr_mode_type::none), 393321);
  EXPECT_EQ(get<std::uint64_t>(good, ct_size), 2u);
  EXPECT_EQ(get<std::uint64_t>(good, ct_n), 4096u);
  EXPECT_EQ(get<std::uint64_t>(good, ct_l), 2u);
  EXPECT_EQ(get<double>(good, ct_l + 8), std::pow(2.0, 30));
  EXPECT_EQ(get<std::uint8_t>(good, ct_ntt), 1);
  // The residue count is 2 polynomials × 2 primes × 4096 = 16384; the nested size below is 24 +
  // 8·16384 = 131096.
  EXPECT_EQ(get<std::uint64_t>(good, ct_array + 16), 2u * 2u * 4096u);
  EXPECT_EQ(get<std::uint64_t>(good, ct_array + 8), 24u + 8u * 2u * 2u * 4096u);
}

TEST_F(CiphertextSerializationTest, LoadRefusesMalformedBuffers)
{
  std::vector<LoadCase> logic_cases;
  // Each case copies good and applies one edit; the header's size field still equals the length
  // unless the edit changes it.
  auto with = [&](const std::string &label, const std::function<void(std::string &)> &edit, const std::string &message) {
    std::string bytes = good;
    edit(bytes);
    logic_cases.push_back({ label, bytes, message });
  };
  with("bad magic", [](std::string &b) { b[0] = 0x00; }, "loaded SEALHeader is invalid");
  with("bad header size", [](std::string &b) { b[2] = 0x11; }, "loaded SEALHeader is invalid");
  with("bad compression mode", [](std::string &b) { b[5] = 3; }, "loaded SEALHeader is invalid");
  // Bytes 3 and 4 hold the major and minor version; both edits give versions that load refuses.
  with("version 3.7", [](std::string &b) { b[4] = 7; }, "incompatible version");
  with("version 2.6", [](std::string &b) { b[3] = 2; }, "incompatible version");
  with("size field too small", [](std::string &b) { put<std::uint64_t>(b, 8, b.size() - 1); }, "invalid data size");
  // One byte is appended so the claimed size is really present, and the refusal comes from the
  // size check rather than from a short read.
  with("size field too large", [](std::string &b) {
    put<std::uint64_t>(b, 8, b.size() + 1);
    b.push_back('\0');
  }, "invalid data size");
  // Flipping a bit of the parms_id at offset 16 names no level of the context.
  with("unknown parms_id", [](std::string &b) { b[16] ^= 1; }, "ciphertext data is invalid");
  with("wrong ring degree", [](std::string &b) { put<std::uint64_t>(b, ct_n, 8192); }, "ciphertext data is invalid");
  with("wrong prime count", [](std::string &b) { put<std::uint64_t>(b, ct_l, 3); }, "ciphertext data is invalid");
  // Sizes 1 and 17 are both refused, even though the array still holds exactly two polynomials.
  with("size one", [](std::string &b) { put<std::uint64_t>(b, ct_size, 1); }, "ciphertext data is invalid");
  with("size seventeen", [](std::string &b) { put<std::uint64_t>(b, ct_size, 17); }, "ciphertext data is invalid");
  with("array longer than the metadata", [](std::string &b) { put<std::uint64_t>(b, ct_array + 16, 2 * 2 * 4096 + 1); },
       "unexpected size");
  with("huge array count", [](std::string &b) { put<std::uint64_t>(b, ct_array + 16, std::uint64_t(1) << 60); },
       "unexpected size");
  // The array is made internally consistent at 3·4096 residues and both size fields are patched.
  // Only the disagreement with size 2 × 2 primes × 4096 is left for load to catch.
  with("array shorter than the metadata", [](std::string &b) {
    put<std::uint64_t>(b, ct_array + 16, 3 * 4096);
    put<std::uint64_t>(b, ct_array + 8, 24 + 8 * 3 * 4096);
    b.resize(ct_array + 24 + 8 * 3 * 4096);
    put<std::uint64_t>(b, 8, b.size());
  }, "ciphertext data is invalid");
  with("residue not below its prime", [&](std::string &b) {
    // Offset ct_array + 24 + 40 is the sixth residue of the first prime; setting it equal to that
    // prime breaks the strict below-prime rule.
    put<std::uint64_t>(b, ct_array + 24 + 8 * 5, context.first_context_data()->parms().coeff_modulus()[0].value());
  }, "ciphertext data is invalid");
  with("nested header damaged", [](std::string &b) { b[ct_array] = 0x00; }, "loaded SEALHeader is invalid");
  for (const auto &c : logic_cases)
  {
    expect_refused<std::logic_error>(c);
  }

  // Each cut leaves the header claiming more bytes than exist. At 10 bytes the cut lands inside
  // the header, at 40 inside the parms_id, and at ct_array + 5 inside the nested header.
  std::vector<LoadCase> runtime_cases = {
    { "truncated header", good.substr(0, 10), "I/O error: input stream ended unexpectedly" },
    { "truncated fields", good.substr(0, 40), "I/O error: input stream ended unexpectedly" },
    { "truncated nested header", good.substr(0, ct_array + 5), "I/O error: input stream ended unexpectedly" },
    { "truncated data", good.substr(0, good.size() - 3), "I/O error: input stream ended unexpectedly" },
    // Long reads bypass the chunk buffer: a source ending inside one is caught too.
    { "truncated inside a long read", good.substr(0, good.size() / 2), "I/O error: input stream ended unexpectedly" },
  };
  for (const auto &c : runtime_cases)
  {
    expect_refused<std::runtime_error>(c);
    LoadCase buffer_case = c;
    buffer_case.message = "I/O error: input buffer ended unexpectedly";
    // Buffers shorter than the 16-byte header fail earlier with invalid_argument, which is checked
    // separately below.
    if (c.bytes.size() >= 16)
    {
      expect_refused<std::runtime_error>(buffer_case, true);
    }
  }
  expect_refused<std::invalid_argument>({ "buffer under 16 bytes", good.substr(0, 15), "insufficient size" }, true);
  Ciphertext target;
  try
  {
    // A null pointer with a nonzero size must be refused rather than read.
    target.load(context, nullptr, 100);
    ADD_FAILURE() << "null buffer accepted";
  }
  catch (const std::invalid_argument &e)
  {
    EXPECT_STREQ(e.what(), "in cannot be null");
  }
}

TEST_F(CiphertextSerializationTest, LoadRefusesDamagedCompressedBodies)
{
  for (auto mode : { compr_mode_type::zlib, compr_mode_type::zstd })
  {
    std::string bytes = save_to_string([&](std::ostream &out) { original.save(out, mode); });
    std::string damaged = bytes;
    // Flipping bits in the first body byte corrupts the compressed stream's start.
    damaged[16] ^= 0x5A;
    expect_refused<std::logic_error>({ "damaged stream start", damaged, "stream decompression failed" });
    std::string cut = bytes.substr(0, bytes.size() - 20);
    // The size field is made to match the cut, so the frame looks complete and only the
    // decompressor notices the missing tail.
    put<std::uint64_t>(cut, 8, cut.size());
    expect_refused<std::logic_error>({ "compressed stream cut short", cut, "stream decompression failed" });
    // Without that patch, the header claims 20 bytes that never arrive, so the stream read fails
    // first with a runtime_error.
    expect_refused<std::runtime_error>(
        { "source ends inside the body", bytes.substr(0, bytes.size() - 20), "I/O error: input stream ended unexpectedly" });
    std::string huge_claim = bytes.substr(0, 100);
    // A claim of 2^62 bytes over a 100-byte source ends as a failed read, not as some other error.
    put<std::uint64_t>(huge_claim, 8, std::uint64_t(1) << 62);
    expect_refused<std::runtime_error>({ "forged body size", huge_claim, "I/O error: input stream ended unexpectedly" });
  }
}

TEST_F(CiphertextSerializationTest, KeyLevelAndOutOfRangeDataNeedUnsafeLoad)
{
  // The key level holds all three primes; load refuses it while unsafe_load skips that metadata
  // check.
  Ciphertext key_level = random_ciphertext(context, context.key_parms_id(), 3);
  std::string bytes = save_to_string([&](std::ostream &out) { key_level.save(out, compr_mode_type::none); });
  expect_refused<std::logic_error>({ "key level", bytes, "ciphertext data is invalid" });
  Ciphertext target;
  std::stringstream in(bytes);
  target.unsafe_load(context, in);
  EXPECT_TRUE(same(target, key_level));

  std::string out_of_range = good;
  // 2^60 − 1 exceeds the 40-bit first prime. unsafe_load keeps the value, so the buffer shape
  // stays valid but the data check fails.
  put<std::uint64_t>(out_of_range, ct_array + 24, ~std::uint64_t(0) >> 4);
  std::stringstream in2(out_of_range);
  EXPECT_NO_THROW(target.unsafe_load(context, in2));
  EXPECT_FALSE(is_data_valid_for(target, context));
  EXPECT_TRUE(is_buffer_valid(target));

  // Ciphertexts saved outside NTT form load; evaluating them is refused later.
  std::string coefficient_form = good;
  coefficient_form[ct_ntt] = 0;
  std::stringstream in3(coefficient_form);
  target.load(context, in3);
  EXPECT_FALSE(target.is_ntt_form());
}

TEST_F(CiphertextSerializationTest, LoadNeedsAValidContext)
{
  EncryptionParameters parms(scheme_type::ckks);
  parms.set_poly_modulus_degree(4096);
  // Three 60-bit primes total 180 bits, more than SEAL's default security level admits at degree
  // 4096, so the context is not valid.
  parms.set_coeff_modulus(CoeffModulus::Create(4096, { 60, 60, 60 }));
  SEALContext insecure(parms);
  Ciphertext target;
  std::stringstream in(good);
  try
  {
    target.load(insecure, in);
    ADD_FAILURE() << "loaded against an invalid context";
  }
  catch (const std::invalid_argument &e)
  {
    EXPECT_STREQ(e.what(), "encryption parameters are not set correctly");
  }
}

TEST_F(CiphertextSerializationTest, SeededFormSavesFirstPolynomialAndSeed)
{
  const prng_seed_type seed{ { 11, 12, 13, 14, 15, 16, 17, 18 } };
  Ciphertext seeded = original;
  std::size_t poly = 2 * 4096;
  // The all-ones first word of the second polynomial marks the seeded form, and the 81-byte
  // generator info follows it. Save then writes only the first polynomial plus that info.
  seeded.data(1)[0] = 0xFFFFFFFFFFFFFFFFULL;
  UniformRandomGeneratorInfo info(prng_type::blake2xb, seed);
  info.save(reinterpret_cast<seal_byte *>(seeded.data(1) + 1), 81, compr_mode_type::none);

  std::string bytes = save_to_string([&](std::ostream &out) { seeded.save(out, compr_mode_type::none); });
  EXPECT_EQ(bytes.size(), static_cast<std::size_t>(seeded.save_size(compr_mode_type::none)));
  // Worked through: 16 + 65 + 24 + 8·8192 + 81 = 65722 bytes, with the array count at ct_array +
  // 16 covering one polynomial of 2·4096 residues.
  EXPECT_EQ(bytes.size(), 16u + 65u + 24u + 8u * poly + 81u);
  EXPECT_EQ(get<std::uint64_t>(bytes, ct_array + 16), poly);

  Ciphertext loaded;
  std::stringstream in(bytes);
  loaded.load(context, in);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_TRUE(std::equal(loaded.data(0), loaded.data(0) + poly, original.data(0)));
  // The second polynomial is the uniform expansion of the seed, prime by prime.
  Blake2xbPRNG prng(seed);
  std::vector<std::uint64_t> words(poly);
  prng.generate(poly * 8, reinterpret_cast<seal_byte *>(words.data()));
  const auto &primes = context.first_context_data()->parms().coeff_modulus();
  std::size_t mismatches = 0;
  for (std::size_t j = 0; j < 2; j++)
  {
    std::uint64_t q = primes[j].value();
    // Words at or above bound would be redrawn by rejection sampling. Asserting that none occur
    // makes each expanded residue simply w % q.
    std::uint64_t bound = ~std::uint64_t(0) - (~std::uint64_t(0) % q) - 1;
    for (std::size_t i = 0; i < 4096; i++)
    {
      std::uint64_t w = words[j * 4096 + i];
      ASSERT_LT(w, bound) << "rejection in a test stream";
      mismatches += loaded.data(1)[j * 4096 + i] != w % q;
    }
  }
  EXPECT_EQ(mismatches, 0u);

  // The expansion of the seeded standard size: 196794 bytes at N=8192, L=3.
  SEALContext big = make_context(8192, { 60, 40, 40, 60 });
  Ciphertext big_seeded = random_ciphertext(big, big.first_parms_id(), 8);
  big_seeded.data(1)[0] = 0xFFFFFFFFFFFFFFFFULL;
  info.save(reinterpret_cast<seal_byte *>(big_seeded.data(1) + 1), 81, compr_mode_type::none);
  // 16 + 65 + 24 + 8·3·8192 + 81 = 196794, because only one polynomial of 3 primes is stored.
  EXPECT_EQ(big_seeded.save_size(compr_mode_type::none), 196794);

  std::string bad_type = bytes;
  // The generator type byte follows the info's 16-byte header, so it sits 81 − 16 = 65 bytes from
  // the end.
  bad_type[bytes.size() - 65] = 3;
  expect_refused<std::logic_error>({ "prng type out of range", bad_type, "prng_type is invalid" });
  std::string unknown_type = bytes;
  unknown_type[bytes.size() - 65] = 0;
  expect_refused<std::logic_error>({ "unknown prng type", unknown_type, "unsupported prng_type" });
  std::string shake = bytes;
  shake[bytes.size() - 65] = 2;
  Ciphertext from_shake;
  std::stringstream shake_in(shake);
  EXPECT_NO_THROW(from_shake.load(context, shake_in));
  // Type 2 also loads, but the same seed expands to a different second polynomial.
  EXPECT_FALSE(std::equal(from_shake.data(1), from_shake.data(1) + poly, loaded.data(1)));
}

TEST(PlaintextSerializationTest, RoundTripsAndRefusesMalformedData)
{
  SEALContext context = make_context(4096, { 40, 30, 30 });
  CKKSEncoder encoder(context);
  Plaintext plain;
  // Encoding at the default level gives an NTT-form plaintext over the first level's 2 primes.
  encoder.encode(std::vector<double>{ 1.0, 2.0, 3.0 }, std::pow(2.0, 30), plain);
  for (auto mode : { compr_mode_type::none, compr_mode_type::zlib, compr_mode_type::zstd })
  {
    std::stringstream stream;
    plain.save(stream, mode);
    Plaintext loaded;
    loaded.load(context, stream);
    EXPECT_TRUE(loaded == plain);
    EXPECT_EQ(loaded.coeff_count(), plain.coeff_count());
  }
  std::string good = save_to_string([&](std::ostream &out) { plain.save(out, compr_mode_type::none); });
  // 48 body bytes carry the coefficient count at absolute offset 48, and the array holds one
  // residue per coefficient per prime: 2·4096.
  EXPECT_EQ(good.size(), 16u + 48u + 24u + 8u * 2u * 4096u);

  struct Case
  {
    std::string label;
    std::function<void(std::string &)> edit;
    std::string message;
  };
  const std::uint64_t q0 = context.first_context_data()->parms().coeff_modulus()[0].value();
  const std::vector<Case> cases = {
    { "unknown parms_id", [](std::string &b) { b[16] ^= 1; }, "plaintext data is invalid" },
    { "wrong coefficient count", [](std::string &b) { put<std::uint64_t>(b, 48, 4096); }, "plaintext data is invalid" },
    { "huge coefficient count", [](std::string &b) { put<std::uint64_t>(b, 48, std::uint64_t(1) << 62); },
      "plaintext data is invalid" },
    { "array longer than the count", [](std::string &b) { put<std::uint64_t>(b, 16 + 48 + 16, 2 * 4096 + 1); },
      "unexpected size" },
    { "residue not below its prime", [q0](std::string &b) { put<std::uint64_t>(b, 16 + 48 + 24, q0); },
      "Plaintext data is invalid" },
  };
  for (const auto &c : cases)
  {
    std::string bytes = good;
    c.edit(bytes);
    Plaintext target;
    // The target's contents differ from good, so the equality check below proves a refused load
    // left it alone.
    encoder.encode(5.0, std::pow(2.0, 20), target);
    Plaintext before = target;
    std::stringstream in(bytes);
    try
    {
      target.load(context, in);
      ADD_FAILURE() << c.label << ": no exception";
    }
    catch (const std::logic_error &e)
    {
      EXPECT_EQ(std::string(e.what()), c.message) << c.label;
    }
    EXPECT_TRUE(target == before) << c.label;
  }

  // A key-level plaintext loads only through unsafe_load.
  Plaintext key_level;
  // Encoding at key_parms_id gives a plaintext over all three primes.
  encoder.encode(1.0, context.key_parms_id(), std::pow(2.0, 20), key_level);
  std::string key_bytes = save_to_string([&](std::ostream &out) { key_level.save(out, compr_mode_type::none); });
  Plaintext target;
  std::stringstream in(key_bytes);
  EXPECT_THROW(target.load(context, in), std::logic_error);
  std::stringstream in2(key_bytes);
  target.unsafe_load(context, in2);
  EXPECT_TRUE(target == key_level);

  // An empty plaintext round-trips.
  Plaintext empty;
  std::stringstream empty_stream;
  empty.save(empty_stream, compr_mode_type::none);
  Plaintext loaded_empty;
  // loaded_empty holds NTT data before the load, so the checks show that load replaced both its
  // coefficients and its NTT flag.
  encoder.encode(1.0, std::pow(2.0, 20), loaded_empty);
  loaded_empty.load(context, empty_stream);
  EXPECT_EQ(loaded_empty.coeff_count(), 0u);
  EXPECT_FALSE(loaded_empty.is_ntt_form());
}

TEST(SerializationFrameTest, LegacyHeaderIsUpgraded)
{
  DynArray<std::uint64_t> array(3);
  array[0] = 7;
  array[1] = 8;
  array[2] = 9;
  std::string bytes = save_to_string([&](std::ostream &out) { array.save(out, compr_mode_type::none); });
  // The older layout: magic, a zero byte, the mode, a 32-bit size, 8 reserved bytes.
  std::string legacy = bytes;
  legacy[2] = 0;
  legacy[3] = 0;
  put<std::uint32_t>(legacy, 4, static_cast<std::uint32_t>(bytes.size()));
  put<std::uint64_t>(legacy, 8, 0);
  DynArray<std::uint64_t> loaded;
  std::stringstream in(legacy);
  loaded.load(in);
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[2], 9u);

  Serialization::SEALHeader header;
  std::stringstream header_in(legacy);
  // LoadHeader converts the legacy layout: the minor version reads back as 4 and the size comes
  // from the 32-bit field.
  Serialization::LoadHeader(header_in, header);
  EXPECT_EQ(header.version_minor, 4);
  EXPECT_EQ(header.size, bytes.size());
  EXPECT_TRUE(Serialization::IsValidHeader(header));
}

TEST(SerializationFrameTest, SaveSizeBoundsFollowTheDocumentedFormulas)
{
  EXPECT_EQ(Serialization::ComprSizeEstimate(1000, compr_mode_type::none), 1000u);
  EXPECT_EQ(Serialization::ComprSizeEstimate(524377, compr_mode_type::zstd), 524377u + 524377u / 256u);
  // For a small input: 1000 + 3 + (131072 − 1000)/2048 = 1000 + 3 + 63 = 1066.
  EXPECT_EQ(Serialization::ComprSizeEstimate(1000, compr_mode_type::zstd), 1000u + 3u + (131072u - 1000u) / 2048u);
  EXPECT_EQ(Serialization::ComprSizeEstimate(524377, compr_mode_type::zlib),
            524377u + 524377u / 4096u + 524377u / 16384u + 17u);
  // A public key's body at N=8192 with 4 primes (524393 bytes uncompressed).
  EXPECT_EQ(16 + Serialization::ComprSizeEstimate(524393 - 16, compr_mode_type::zstd), 526441u);
  // With the 16-byte header added: zstd gives 16 + 524377 + 2048 = 526441, and zlib gives 16 +
  // 524377 + 128 + 32 + 17 = 524570.
  EXPECT_EQ(16 + Serialization::ComprSizeEstimate(524393 - 16, compr_mode_type::zlib), 524570u);
}

TEST(SerializationFrameTest, BufferSaveRefusesTooSmallBuffers)
{
  DynArray<std::uint64_t> array(100);
  std::mt19937_64 rng(5);
  for (std::size_t i = 0; i < array.size(); i++)
  {
    array[i] = rng();
  }
  // 100 random words take 800 bytes, far beyond 50 in either mode.
  std::vector<seal_byte> small(50);
  for (auto mode : { compr_mode_type::none, compr_mode_type::zstd })
  {
    try
    {
      array.save(small.data(), small.size(), mode);
      ADD_FAILURE() << "saved into a buffer that is too small";
    }
    catch (const std::invalid_argument &e)
    {
      EXPECT_STREQ(e.what(), "insufficient size");
    }
  }
  std::vector<seal_byte> tiny(8);
  // 8 bytes cannot even hold the 16-byte header.
  EXPECT_THROW(array.save(tiny.data(), tiny.size(), compr_mode_type::none), std::invalid_argument);
}

TEST(ValidityTest, ShortBuffersAreInvalidWithoutBeingRead)
{
  SEALContext context = make_context(4096, { 40, 30, 30 });
  CKKSEncoder encoder(context);
  Plaintext plain;
  encoder.encode(1.0, std::pow(2.0, 20), plain);
  EXPECT_TRUE(is_valid_for(plain, context));
  EXPECT_TRUE(is_metadata_valid_for(plain, context));
  // With the array shrunk below what the metadata implies, the buffer and data checks fail, while
  // the metadata alone still passes.
  plain.dyn_array().resize(10);
  EXPECT_FALSE(is_buffer_valid(plain));
  EXPECT_FALSE(is_data_valid_for(plain, context));
  EXPECT_TRUE(is_metadata_valid_for(plain, context));

  Ciphertext ct = random_ciphertext(context, context.first_parms_id(), 4);
  EXPECT_TRUE(is_valid_for(ct, context));
  ct.dyn_array().resize(10);
  EXPECT_FALSE(is_buffer_valid(ct));
  EXPECT_FALSE(is_data_valid_for(ct, context));

  Ciphertext key_level = random_ciphertext(context, context.key_parms_id(), 4);
  EXPECT_FALSE(is_metadata_valid_for(key_level, context));
  EXPECT_TRUE(is_metadata_valid_for(key_level, context, true));
  // A 16-coefficient plaintext outside NTT form passes the metadata check.
  Plaintext coefficient_form(16);
  EXPECT_TRUE(is_metadata_valid_for(coefficient_form, context));
  EXPECT_FALSE(is_data_valid_for(coefficient_form, context)) << "CKKS has no plain modulus";
  Plaintext too_long(4097);
  // 4097 coefficients exceed the degree 4096.
  EXPECT_FALSE(is_metadata_valid_for(too_long, context));
}

namespace {

/// Takes the first bytes given, then fails every write: by throwing
/// std::bad_alloc (memory running out) or by refusing the bytes (a full disk
/// seen through a plain stream).
class FailingSink : public std::streambuf
{
public:
  // room is the number of bytes still accepted; throws picks between the two ways of failing.
  FailingSink(std::size_t room, bool throws) : room(room), throws(throws) {}

protected:
  // A write is accepted only if it fits entirely in room. Otherwise it throws, or returns 0 so
  // that the ostream marks itself bad.
  std::streamsize xsputn(const char *, std::streamsize n) override
  {
    if (static_cast<std::size_t>(n) <= room)
    {
      room -= static_cast<std::size_t>(n);
      return n;
    }
    if (throws)
    {
      throw std::bad_alloc();
    }
    return 0;
  }
  int_type overflow(int_type ch) override
  {
    const char c = traits_type::to_char_type(ch);
    // Single characters go through the same accounting; eof reports the failure to the ostream.
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }

private:
  std::size_t room;
  bool throws;
};

} // namespace

TEST_F(CiphertextSerializationTest, AFailedSaveReachesTheCallerAsItsCauseWithTheCallersMask)
{
  // Failing inside the nested save of the data array (uncompressed) or in
  // the write of the compressed body.
  for (auto mode : { compr_mode_type::none, compr_mode_type::zstd })
  {
    for (auto mask : { std::ios_base::goodbit, std::ios_base::badbit | std::ios_base::failbit })
    {
      SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + " with mask " + std::to_string(mask));
      // 200 bytes covers the 81 bytes of header and fields and the 24-byte nested header, so the
      // uncompressed save fails inside the residues.
      FailingSink memory(200, true);
      std::ostream toMemory(&memory);
      toMemory.exceptions(mask);
      EXPECT_THROW(original.save(toMemory, mode), std::bad_alloc);
      // Both mask settings must come back unchanged after the failure.
      EXPECT_EQ(mask, toMemory.exceptions());

      FailingSink disk(200, false);
      std::ostream toDisk(&disk);
      toDisk.exceptions(mask);
      try
      {
        // A refused write surfaces as runtime_error "I/O error" even with a goodbit mask.
        original.save(toDisk, mode);
        ADD_FAILURE() << "no exception";
      }
      catch (const std::runtime_error &e)
      {
        EXPECT_EQ(std::string("I/O error"), e.what());
      }
      EXPECT_EQ(mask, toDisk.exceptions());
    }
  }
}
