/*
 * Pins down the byte layout of saved ciphertexts beyond what round trips show. smallContext and
 * filledCiphertext give a deterministic object, and saved and loaded convert between it and a byte
 * string. Tests edit that string at fixed offsets: a 16-byte header, the total size at offset 8,
 * the minor version at 4, and reserved bytes at 6 and 7. They then check the load result or
 * compare against independent zlib and zstd decompression of the body. Size tests compare
 * save_size bounds and exact seeded and unseeded lengths.
 */
#include "EngineTestUtil.h"

#include "seal/ciphertext.h"
#include "seal/ckks.h"
#include "seal/context.h"
#include "seal/decryptor.h"
#include "seal/encryptor.h"
#include "seal/keygenerator.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Framing rules of saved objects that the round trips do not pin down.

using namespace seal;
using namespace ckks_test;

namespace {

SEALContext smallContext()
{
  return SEALContext(makeParms(4096, { 40, 30, 30 }, false));
}

Ciphertext filledCiphertext(const SEALContext &context, const parms_id_type &parms_id)
{
  Ciphertext ct;
  ct.resize(context, parms_id, 2);
  ct.is_ntt_form() = true;
  ct.scale() = std::pow(2.0, 30);
  const auto &primes = context.get_context_data(parms_id)->parms().coeff_modulus();
  const std::size_t n = context.get_context_data(parms_id)->parms().poly_modulus_degree();
  for (std::size_t c = 0; c < 2; c++) {
    for (std::size_t j = 0; j < primes.size(); j++) {
      for (std::size_t i = 0; i < n; i++) {
        // Values are reduced modulo each prime, so every coefficient is a valid residue. i, j and
        // c vary them across slots, primes and polynomials so a misplaced word would show.
        ct.data(c)[j * n + i] = (i * 2654435761u + j * 97 + c) % primes[j].value();
      }
    }
  }
  return ct;
}

std::string saved(const Ciphertext &ct, compr_mode_type mode)
{
  std::stringstream stream;
  ct.save(stream, mode);
  return stream.str();
}

Ciphertext loaded(const SEALContext &context, const std::string &bytes)
{
  Ciphertext ct;
  std::stringstream stream(bytes);
  ct.load(context, stream);
  return ct;
}

} // namespace

TEST(SerializationRulesTest, CompressionCoversTheBodyOnlyAndNestedObjectsStayUncompressed)
{
  SEALContext context = smallContext();
  Ciphertext ct = filledCiphertext(context, context.first_parms_id());
  const std::string plain_bytes = saved(ct, compr_mode_type::none);
  // The body is everything after the 16-byte header; compressed saves must inflate back to exactly
  // these bytes.
  const std::string body = plain_bytes.substr(16);

  const std::string zlib_bytes = saved(ct, compr_mode_type::zlib);
  // Only the first five header bytes are expected to match; the compressed saves differ from byte
  // 5 on.
  EXPECT_EQ(zlib_bytes.substr(0, 5), plain_bytes.substr(0, 5));
  std::uint64_t total = 0;
  // Bytes 8 to 15 hold the total saved size, header included.
  std::memcpy(&total, &zlib_bytes[8], sizeof(total));
  EXPECT_EQ(total, zlib_bytes.size());
  std::string inflated(body.size(), '\0');
  uLongf inflated_size = static_cast<uLongf>(inflated.size());
  ASSERT_EQ(
    uncompress(
      reinterpret_cast<Bytef *>(&inflated[0]), &inflated_size, reinterpret_cast<const Bytef *>(zlib_bytes.data() + 16),
      static_cast<uLong>(zlib_bytes.size() - 16)),
    Z_OK);
  EXPECT_EQ(inflated_size, body.size());
  // Equality with the uncompressed body shows that only the outer body is compressed and nested
  // data inside it is left as is.
  EXPECT_EQ(inflated, body) << "the nested array must be saved uncompressed inside the body";

  const std::string zstd_bytes = saved(ct, compr_mode_type::zstd);
  std::memcpy(&total, &zstd_bytes[8], sizeof(total));
  EXPECT_EQ(total, zstd_bytes.size());
  EXPECT_EQ(ZSTD_getFrameContentSize(zstd_bytes.data() + 16, zstd_bytes.size() - 16), body.size());
  std::string decompressed(body.size(), '\0');
  std::size_t got = ZSTD_decompress(&decompressed[0], decompressed.size(), zstd_bytes.data() + 16, zstd_bytes.size() - 16);
  ASSERT_FALSE(ZSTD_isError(got));
  EXPECT_EQ(decompressed, body);

  // A body compressed by another writer at another level loads the same.
  std::string recompressed(ZSTD_compressBound(body.size()), '\0');
  // Level 19 differs from what save uses, so loading must not rely on a particular encoder's
  // output.
  std::size_t written = ZSTD_compress(&recompressed[0], recompressed.size(), body.data(), body.size(), 19);
  ASSERT_FALSE(ZSTD_isError(written));
  recompressed.resize(written);
  std::string other_writer = zstd_bytes.substr(0, 16) + recompressed;
  total = other_writer.size();
  // The size field is rewritten to the new length; the loader checks it against the stream.
  std::memcpy(&other_writer[8], &total, sizeof(total));
  EXPECT_EQ(saved(loaded(context, other_writer), compr_mode_type::none), plain_bytes);
}

TEST(SerializationRulesTest, HeaderFieldsThatLoadingIgnoresOrWidens)
{
  SEALContext context = smallContext();
  Ciphertext ct = filledCiphertext(context, context.first_parms_id());
  const std::string good = saved(ct, compr_mode_type::none);

  // The reserved bytes are not checked, and 3.4 and 3.5 headers are read too.
  for (std::size_t offset : { 6u, 7u }) {
    std::string bytes = good;
    bytes[offset] = 0x5A;
    EXPECT_EQ(saved(loaded(context, bytes), compr_mode_type::none), good) << "reserved byte " << offset;
  }
  for (char minor : { 4, 5 }) {
    std::string bytes = good;
    // Offset 4 holds the minor version; both 4 and 5 must load to the same object.
    bytes[4] = minor;
    EXPECT_EQ(saved(loaded(context, bytes), compr_mode_type::none), good) << "version 3." << int(minor);
  }
  // The NTT byte is written 0 or 1; any other value is a damaged stream.
  for (char flag : { 2, 7, -1 })
  {
    std::string ntt_other = good;
    // Offset 32 within the body, after the 16-byte header, is the NTT flag byte.
    ntt_other[16 + 32] = flag;
    EXPECT_THROW(loaded(context, ntt_other), std::logic_error) << "NTT byte " << int(flag);
  }
}

TEST(SerializationRulesTest, SaveSizeOfObjectsFollowsTheBodyBounds)
{
  // A size-2 ciphertext at the key level of N = 8192 with four primes has the
  // layout and size of a public key.
  SEALContext context = makeKatContext(false);
  Ciphertext ct = filledCiphertext(context, context.key_parms_id());
  EXPECT_EQ(ct.save_size(compr_mode_type::none), 524393);
  EXPECT_EQ(ct.save_size(compr_mode_type::zstd), 526441);
  EXPECT_EQ(ct.save_size(compr_mode_type::zlib), 524570);
  for (auto mode : { compr_mode_type::zlib, compr_mode_type::zstd }) {
    // save_size is an upper bound, so real compressed output may be shorter but never longer.
    EXPECT_LE(static_cast<std::streamoff>(saved(ct, mode).size()), ct.save_size(mode)) << static_cast<int>(mode);
  }
}

TEST(SerializationRulesTest, SeededSymmetricFormNeedsRoomForTheSeed)
{
  // The seeded form keeps a marker word and the 81-byte generator info in the
  // second polynomial: 12 words. Levels with fewer words save in full.
  SEALContext context(makeParms(8, { 30, 30, 30 }, false), true, sec_level_type::none);
  ASSERT_TRUE(context.parameters_set());
  KeyGenerator keygen(context);
  Encryptor encryptor(context, keygen.secret_key());
  Decryptor decryptor(context, keygen.secret_key());
  CKKSEncoder encoder(context);
  struct Case
  {
    std::string label;
    parms_id_type parms_id;
    std::size_t words; // N * L
    bool seeded;
  };
  const std::vector<Case> cases{
    { "two primes, 16 words", context.first_parms_id(), 16, true },
    { "one prime, 8 words", context.last_parms_id(), 8, false },
  };
  for (const auto &c : cases) {
    Plaintext plain;
    encoder.encode(std::vector<double>{ 1.0, -2.0 }, c.parms_id, std::pow(2.0, 20), plain);
    std::stringstream stream;
    encryptor.encrypt_symmetric(plain).save(stream, compr_mode_type::none);
    // For 16 words, full is 16 + 65 + 24 + 256 = 361 and seeded is 16 + 65 + 24 + 128 + 81 = 314.
    // For 8 words, full is 233 while seeded would be 250, so the full form is kept.
    const std::size_t full = 16 + 65 + 24 + 8 * 2 * c.words;
    const std::size_t seeded = 16 + 65 + 24 + 8 * c.words + 81;
    EXPECT_EQ(stream.str().size(), c.seeded ? seeded : full) << c.label;
    Ciphertext back;
    // Both forms load from the same stream position and must decrypt to the encoded values.
    back.load(context, stream);
    Plaintext decrypted;
    decryptor.decrypt(back, decrypted);
    std::vector<double> values;
    encoder.decode(decrypted, values);
    EXPECT_NEAR(values[0], 1.0, 0.01) << c.label;
    EXPECT_NEAR(values[1], -2.0, 0.01) << c.label;
  }
}
