/*
 * Round-trips keys through saving and loading, and checks what a loader refuses. One set of keys
 * for a small context is built once and shared by every test; tests read it and load into copies.
 * Saved sizes are checked word by word against the layout. Byte strings forged by overwriting
 * single words at known offsets must fail with a given exception type and message while leaving
 * the target as it was. unsafe_load is shown to skip the residue check, and the buffer form of
 * save and load must round-trip and refuse a buffer too short.
 */
#include "EngineTestUtil.h"

#include "seal/galoiskeys.h"
#include "seal/keygenerator.h"
#include "seal/publickey.h"
#include "seal/relinkeys.h"
#include "seal/secretkey.h"
#include "seal/valcheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace seal;
using namespace ckks_test;

namespace {

// Holds N = 4096 with primes of 40, 20 and 40 bits, plus the public key, the relinearization keys
// and Galois keys for steps 1 and -1, which are two elements.
struct Keys
{
  Keys() : context(makeParms(4096, { 40, 20, 40 }, false)), keygen(context)
  {
    keygen.create_public_key(public_key);
    keygen.create_relin_keys(relin_keys);
    keygen.create_galois_keys(std::vector<int>{ 1, -1 }, galois_keys);
  }

  SEALContext context;
  KeyGenerator keygen;
  PublicKey public_key;
  RelinKeys relin_keys;
  GaloisKeys galois_keys;
};

Keys &keys()
{
  // A function-local static: it is built on the first call and shared by every later test, so no
  // test may change these keys. The refusal test works on copies instead.
  static Keys k;
  return k;
}

// Overwrites the eight bytes starting at offset with value in host byte order; offset + 8 must lie
// inside bytes.
void setWord(std::string &bytes, std::size_t offset, std::uint64_t value)
{
  std::memcpy(&bytes[offset], &value, sizeof(value));
}

// Loads through a stream. On this path a short input surfaces as the I/O error the truncation
// cases expect.
template <class T>
void loadFromString(T &target, const SEALContext &context, const std::string &bytes)
{
  std::istringstream stream(bytes);
  target.load(context, stream);
}

} // namespace

TEST(KeySerializationTest, KeysRoundTripInEveryCompressionMode)
{
  Keys &k = keys();
  for (compr_mode_type mode : { compr_mode_type::none, compr_mode_type::zlib, compr_mode_type::zstd }) {
    std::stringstream sk_stream, pk_stream, rk_stream, gk_stream;
    k.keygen.secret_key().save(sk_stream, mode);
    k.public_key.save(pk_stream, mode);
    k.relin_keys.save(rk_stream, mode);
    k.galois_keys.save(gk_stream, mode);

    SecretKey sk;
    PublicKey pk;
    RelinKeys rk;
    GaloisKeys gk;
    sk.load(k.context, sk_stream);
    pk.load(k.context, pk_stream);
    rk.load(k.context, rk_stream);
    gk.load(k.context, gk_stream);
    // The objects are compared by their uncompressed saved bytes, so the check holds whatever mode
    // the stream used.
    EXPECT_EQ(savedBytes(sk), savedBytes(k.keygen.secret_key())) << static_cast<int>(mode);
    EXPECT_EQ(savedBytes(pk), savedBytes(k.public_key)) << static_cast<int>(mode);
    EXPECT_EQ(savedBytes(rk), savedBytes(k.relin_keys)) << static_cast<int>(mode);
    EXPECT_EQ(savedBytes(gk), savedBytes(k.galois_keys)) << static_cast<int>(mode);
    EXPECT_TRUE(gk.has_key(3));
  }
}

TEST(KeySerializationTest, SizesFollowTheLayout)
{
  Keys &k = keys();
  // N = 4096, K = 3 key-level primes, D = 2 data primes.
  const std::size_t public_key_size = 16 + 65 + 24 + 2 * 3 * 4096 * 8;
  EXPECT_EQ(savedBytes(k.public_key).size(), public_key_size);
  EXPECT_EQ(k.public_key.save_size(compr_mode_type::none), static_cast<std::streamoff>(public_key_size));
  // The relin file holds the header, parms_id and outer count, then one slot's inner count and its
  // D = 2 keys, each laid out like a public key.
  EXPECT_EQ(savedBytes(k.relin_keys).size(), 16 + 32 + 8 + 8 + 2 * public_key_size);
  // Galois keys keep one slot per odd element below 2N = 8192, giving 4096 inner counts of 8 bytes
  // with empty slots included. They also hold 2 elements × 2 data primes = 4 keys.
  EXPECT_EQ(savedBytes(k.galois_keys).size(), 16 + 32 + 8 + 4096 * 8 + 4 * public_key_size);
  EXPECT_EQ(k.galois_keys.save_size(compr_mode_type::none), static_cast<std::streamoff>(savedBytes(k.galois_keys).size()));

  // Seeded key-switching keys save only the first polynomial and a seed.
  std::string seeded = savedBytes(k.keygen.create_relin_keys());
  // Each seeded key keeps the header, the fields and one polynomial of 3 × 4096 words, then 81
  // bytes more.
  EXPECT_EQ(seeded.size(), 16 + 32 + 8 + 8 + 2 * (16 + 65 + 24 + 3 * 4096 * 8 + 81));
  RelinKeys loaded;
  loadFromString(loaded, k.context, seeded);
  // A seeded file loads into keys that pass the full validity check.
  EXPECT_TRUE(is_valid_for(loaded, k.context));
}

TEST(KeySerializationTest, LoadRefusesBadDataAndKeepsTarget)
{
  Keys &k = keys();
  const std::string sk_bytes = savedBytes(k.keygen.secret_key());
  const std::string pk_bytes = savedBytes(k.public_key);
  const std::string rk_bytes = savedBytes(k.relin_keys);
  const std::string gk_bytes = savedBytes(k.galois_keys);
  SEALContext other(makeParms(4096, { 40, 21, 40 }, false));
  SEALContext insecure(makeParms(4096, { 60, 40, 40 }, false));

  enum class Kind
  {
    invalid_argument,
    logic_error,
    runtime_error
  };
  struct Case
  {
    std::string name;
    std::string which; // sk, pk, rk, gk
    std::string bytes;
    const SEALContext *context;
    Kind kind;
    std::string message;
  };
  // Takes the saved bytes by value and returns the changed copy, so the originals stay intact for
  // the other cases.
  auto modified = [](std::string bytes, const std::function<void(std::string &)> &change) {
    change(bytes);
    return bytes;
  };
  // Offsets: header 16; Ciphertext body: parms_id 32, ntt flag 1, size 8, N 8, L 8, scale 8, then the
  // nested array (header 16, count 8, words). KSwitchKeys body: parms_id 32, dim1 8, then dim2 8 and keys.
  const std::size_t pk_words = 16 + 65 + 24;
  // Offset of the first key in the relin file: header 16, parms_id 32, then the outer and inner
  // counts at 8 each, 64 in all.
  const std::size_t rk_first_key = 16 + 32 + 8 + 8;
  // Each offset hits one field: 16 + 33 is the size after parms_id and flag, 16 + 32 and 16 + 40
  // are the outer and inner counts, and 16 is the first parms_id word. Byte 8 of the header holds
  // the total size, here set 8 short. A count of 2^60 or an all-ones residue must be refused by
  // the checks, not by running out of input. An insecure context is refused before any data.
  std::vector<Case> cases{
    { "public key truncated", "pk", pk_bytes.substr(0, pk_bytes.size() - 100), &k.context, Kind::runtime_error,
      "I/O error: input stream ended unexpectedly" },
    { "public key bad magic", "pk", modified(pk_bytes, [](std::string &b) { b[0] = 0; }), &k.context,
      Kind::logic_error, "loaded SEALHeader is invalid" },
    { "public key size 17", "pk", modified(pk_bytes, [](std::string &b) { setWord(b, 16 + 33, 17); }),
      &k.context, Kind::logic_error, "ciphertext data is invalid" },
    { "public key residue out of range", "pk",
      modified(pk_bytes, [&](std::string &b) { setWord(b, pk_words, ~std::uint64_t(0)); }), &k.context,
      Kind::logic_error, "PublicKey data is invalid" },
    { "public key of other parameters", "pk", pk_bytes, &other, Kind::logic_error, "ciphertext data is invalid" },
    { "public key with insecure context", "pk", pk_bytes, &insecure, Kind::invalid_argument,
      "encryption parameters are not set correctly" },
    { "secret key residue out of range", "sk",
      modified(sk_bytes, [](std::string &b) { setWord(b, 16 + 48 + 24, ~std::uint64_t(0)); }), &k.context,
      Kind::logic_error, "SecretKey data is invalid" },
    { "secret key truncated", "sk", sk_bytes.substr(0, 200), &k.context, Kind::runtime_error,
      "I/O error: input stream ended unexpectedly" },
    { "relin keys truncated", "rk", rk_bytes.substr(0, rk_bytes.size() / 2), &k.context, Kind::runtime_error,
      "I/O error: input stream ended unexpectedly" },
    { "relin keys huge outer count", "rk",
      modified(rk_bytes, [](std::string &b) { setWord(b, 16 + 32, std::uint64_t(1) << 60); }), &k.context,
      Kind::logic_error, "KSwitchKeys data is invalid" },
    { "relin keys huge inner count", "rk",
      modified(rk_bytes, [](std::string &b) { setWord(b, 16 + 40, std::uint64_t(1) << 60); }), &k.context,
      Kind::logic_error, "KSwitchKeys data is invalid" },
    { "relin keys with foreign parms_id", "rk",
      modified(rk_bytes, [](std::string &b) { setWord(b, 16, 12345); }), &k.context, Kind::logic_error,
      "KSwitchKeys data is invalid" },
    { "relin key residue out of range", "rk",
      modified(rk_bytes, [&](std::string &b) { setWord(b, rk_first_key + pk_words, ~std::uint64_t(0)); }),
      &k.context, Kind::logic_error, "KSwitchKeys data is invalid" },
    { "galois keys with wrong total size", "gk",
      modified(gk_bytes, [&](std::string &b) { setWord(b, 8, gk_bytes.size() - 8); }), &k.context,
      Kind::logic_error, "invalid data size" },
    { "galois keys incompatible version", "gk", modified(gk_bytes, [](std::string &b) { b[4] = 2; }),
      &k.context, Kind::logic_error, "incompatible version" },
  };

  // Each case starts from fresh copies of all four keys. The checks after it then prove that a
  // refused load left every target byte for byte as it was.
  for (const auto &c : cases) {
    SecretKey sk = k.keygen.secret_key();
    PublicKey pk = k.public_key;
    RelinKeys rk = k.relin_keys;
    GaloisKeys gk = k.galois_keys;
    // invalid_argument derives from logic_error, so it must be caught first. Otherwise those cases
    // would be filed under the wrong kind.
    try {
      if (c.which == "sk") {
        loadFromString(sk, *c.context, c.bytes);
      } else if (c.which == "pk") {
        loadFromString(pk, *c.context, c.bytes);
      } else if (c.which == "rk") {
        loadFromString(rk, *c.context, c.bytes);
      } else {
        loadFromString(gk, *c.context, c.bytes);
      }
      // Reached only when the load went through without an exception.
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::invalid_argument &e) {
      EXPECT_EQ(c.kind, Kind::invalid_argument) << c.name << ": " << e.what();
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    } catch (const std::logic_error &e) {
      EXPECT_EQ(c.kind, Kind::logic_error) << c.name << ": " << e.what();
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(c.kind, Kind::runtime_error) << c.name << ": " << e.what();
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
    EXPECT_EQ(savedBytes(sk), sk_bytes) << c.name;
    EXPECT_EQ(savedBytes(pk), pk_bytes) << c.name;
    EXPECT_EQ(savedBytes(rk), rk_bytes) << c.name;
    EXPECT_EQ(savedBytes(gk), gk_bytes) << c.name;
  }
}

TEST(KeySerializationTest, UnsafeLoadAcceptsOutOfRangeResidues)
{
  Keys &k = keys();
  std::string bytes = savedBytes(k.public_key);
  // Sets the first coefficient word of the public key to all ones. unsafe_load keeps it, so only
  // the full check notices, and the metadata check still passes.
  setWord(bytes, 16 + 65 + 24, ~std::uint64_t(0));
  PublicKey pk;
  std::istringstream stream(bytes);
  pk.unsafe_load(k.context, stream);
  EXPECT_EQ(pk.data().data(0)[0], ~std::uint64_t(0));
  EXPECT_FALSE(is_valid_for(pk, k.context));
  EXPECT_TRUE(is_metadata_valid_for(pk, k.context));
}

TEST(KeySerializationTest, BufferApiRoundTripsAndRefusesShortBuffers)
{
  Keys &k = keys();
  // save_size sizes the buffer for the zstd save. save returns the bytes actually written, and
  // load must report consuming exactly that many.
  std::vector<seal_byte> buffer(static_cast<std::size_t>(k.relin_keys.save_size(compr_mode_type::zstd)));
  std::streamoff written = k.relin_keys.save(buffer.data(), buffer.size(), compr_mode_type::zstd);
  RelinKeys rk;
  EXPECT_EQ(rk.load(k.context, buffer.data(), static_cast<std::size_t>(written)), written);
  EXPECT_EQ(savedBytes(rk), savedBytes(k.relin_keys));

  try {
    // Ten bytes cannot hold the 16-byte header, so the load throws and rk still matches the
    // original afterwards.
    rk.load(k.context, buffer.data(), 10);
    ADD_FAILURE() << "short buffer accepted";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "insufficient size");
  }
  EXPECT_EQ(savedBytes(rk), savedBytes(k.relin_keys));
}
