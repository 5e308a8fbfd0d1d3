/*
 * Checks the CKKS encryptor and decryptor in six areas. Seeded known-answer encryptions are pinned
 * by byte size and SHA-256. Encrypt and decrypt must round-trip at every level of the modulus
 * chain, and the seeded symmetric form must survive save and load. A size-3 product must decrypt,
 * encryptions made from many threads must all differ, and bad keys, plaintexts, ciphertexts and
 * contexts must raise exact exception messages. Each test builds its own context, keys and tools
 * through the shared helpers, so no test depends on another having run first.
 */
#include "EngineTestUtil.h"

#include "seal/ciphertext.h"
#include "seal/ckks.h"
#include "seal/decryptor.h"
#include "seal/encryptor.h"
#include "seal/evaluator.h"
#include "seal/keygenerator.h"
#include "seal/plaintext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace seal;
using namespace ckks_test;

namespace {

// Fills 4096 slots, all that N = 8192 offers, with values that follow from the slot index alone,
// so the known answers depend only on the seeded generator. Real parts step by 0.5 from -100 up to
// 1947.5. Imaginary parts cycle through 0, 0.25, ..., 1.5 with period 7; for example slot 3 holds
// (-98.5, 0.75).
std::vector<std::complex<double>> katValues()
{
  std::vector<std::complex<double>> values(4096);
  for (std::size_t k = 0; k < values.size(); k++) {
    values[k] = { 0.5 * static_cast<double>(k) - 100.0, 0.25 * static_cast<double>(k % 7) };
  }
  return values;
}

} // namespace

TEST(EncryptorTest, SeededEncryptionsMatchKnownAnswers)
{
  // The seeded context makes key generation and encryption deterministic, which is what lets the
  // byte hashes below stay fixed; any change to sampling order or serialization changes them.
  SEALContext context = makeKatContext();
  KeyGenerator keygen(context);
  PublicKey pk;
  keygen.create_public_key(pk);
  CKKSEncoder encoder(context);
  Plaintext plain;
  encoder.encode(katValues(), std::pow(2.0, 40), plain);
  // Pins the encoding first, so that a mismatch further on points at the encryptor rather than the
  // encoder.
  ASSERT_EQ(savedSha(plain), "54f5d8b2fabc9ea734a4cc4393f3b9e3f6ee258996a4a8d067f3e965fdecf74f");

  // Holding both keys, encrypt uses the public key and encrypt_symmetric the secret key.
  Encryptor encryptor(context, pk, keygen.secret_key());
  Ciphertext encrypted;
  encryptor.encrypt(plain, encrypted);
  // A fresh encryption lands at the first data level and keeps the plaintext's scale.
  EXPECT_EQ(encrypted.parms_id(), context.first_parms_id());
  EXPECT_EQ(encrypted.scale(), std::pow(2.0, 40));
  std::string bytes = savedBytes(encrypted);
  EXPECT_EQ(bytes.size(), 393321u);
  EXPECT_EQ(Sha256::hex(bytes), "e0a404f0ef014c155775455b82c887d0382c735e940c5776c8334c055335d142");

  // Without a destination, encrypt_symmetric returns the seeded serializable form, which stores a
  // seed in place of one polynomial; hence roughly half the bytes of the full ciphertext above.
  std::string seeded = savedBytes(encryptor.encrypt_symmetric(plain));
  EXPECT_EQ(seeded.size(), 196794u);
  EXPECT_EQ(Sha256::hex(seeded), "fd0f33f7822be910a8ee00dc6139ff328cfeee13154e3373c0ca083b8472f17f");
}

TEST(EncryptorTest, EncryptDecryptRoundTripsAtEveryLevel)
{
  // Unseeded, so only decryption accuracy is checked, not bytes. Of the primes {60, 40, 40, 60}
  // the last is the special prime, leaving data levels of three, two and one primes.
  SEALContext context(makeParms(8192, { 60, 40, 40, 60 }, false));
  KeyGenerator keygen(context);
  PublicKey pk;
  keygen.create_public_key(pk);
  CKKSEncoder encoder(context);
  Encryptor encryptor(context, pk, keygen.secret_key());
  Decryptor decryptor(context, keygen.secret_key());
  auto values = katValues();

  // Walks the chain from the first data level down to the last, where next_context_data returns
  // null. A 2^30 scale fits even the single 60-bit prime left at the bottom.
  for (auto data = context.first_context_data(); data; data = data->next_context_data()) {
    Plaintext plain;
    // Encoding at the level's parms_id puts the plaintext there directly, so the ciphertext and
    // the decrypted plaintext must come out at that same level.
    encoder.encode(values, data->parms_id(), std::pow(2.0, 30), plain);
    for (bool symmetric : { false, true }) {
      Ciphertext encrypted;
      if (symmetric) {
        encryptor.encrypt_symmetric(plain, encrypted);
      } else {
        encryptor.encrypt(plain, encrypted);
      }
      ASSERT_EQ(encrypted.parms_id(), data->parms_id());
      Plaintext decrypted;
      decryptor.decrypt(encrypted, decrypted);
      EXPECT_EQ(decrypted.parms_id(), data->parms_id());
      std::vector<std::complex<double>> decoded;
      encoder.decode(decrypted, decoded);
      EXPECT_LT(maxError(decoded, values), 1e-4) << "chain index " << data->chain_index() << " symmetric "
                                                << symmetric;
    }
  }
}

TEST(EncryptorTest, SeededSymmetricCiphertextLoadsAndDecrypts)
{
  SEALContext context(makeParms(8192, { 60, 40, 40, 60 }, false));
  KeyGenerator keygen(context);
  CKKSEncoder encoder(context);
  // Secret key only: symmetric encryption needs no public key.
  Encryptor encryptor(context, keygen.secret_key());
  Decryptor decryptor(context, keygen.secret_key());
  auto values = katValues();
  Plaintext plain;
  encoder.encode(values, std::pow(2.0, 40), plain);

  std::stringstream stream;
  // Saving the seeded form writes the seed, and load expands it back into a full ciphertext
  // against the context. The decryptor then accepts it like any other ciphertext.
  encryptor.encrypt_symmetric(plain).save(stream);
  Ciphertext loaded;
  loaded.load(context, stream);
  Plaintext decrypted;
  decryptor.decrypt(loaded, decrypted);
  std::vector<std::complex<double>> decoded;
  encoder.decode(decrypted, decoded);
  // At scale 2^40 the error is far smaller than at 2^30, hence the tighter bound.
  EXPECT_LT(maxError(decoded, values), 1e-6);
}

TEST(EncryptorTest, DecryptsSizeThreeCiphertexts)
{
  SEALContext context(makeParms(8192, { 60, 40, 40, 60 }, false));
  KeyGenerator keygen(context);
  CKKSEncoder encoder(context);
  Encryptor encryptor(context, keygen.secret_key());
  Decryptor decryptor(context, keygen.secret_key());
  Evaluator evaluator(context);
  auto values = katValues();
  Plaintext plain;
  encoder.encode(values, std::pow(2.0, 40), plain);
  Ciphertext encrypted;
  encryptor.encrypt_symmetric(plain, encrypted);
  // Squaring without relinearizing leaves three polynomials, so decryption must handle a size
  // above two; the scale becomes 2^40 · 2^40 = 2^80.
  evaluator.square_inplace(encrypted);
  ASSERT_EQ(encrypted.size(), 3u);

  Plaintext decrypted;
  decryptor.decrypt(encrypted, decrypted);
  EXPECT_EQ(decrypted.scale(), std::pow(2.0, 80));
  std::vector<std::complex<double>> decoded;
  encoder.decode(decrypted, decoded);
  for (std::size_t i = 0; i < values.size(); i++) {
    // The bound grows with the squared magnitude because a product's absolute error grows with its
    // operands. For slot 0, -100 squares to 10000 and may be off by up to 10.
    ASSERT_LT(std::abs(decoded[i] - values[i] * values[i]), 1e-3 * std::max(1.0, std::norm(values[i]))) << i;
  }
}

TEST(EncryptorTest, EveryEncryptionDrawsFreshRandomnessFromManyThreads)
{
  // Unseeded and public-key only, so every encryption draws from the system generator. Eight
  // threads share one encryptor and one plaintext.
  SEALContext context(makeParms(4096, { 40, 20, 40 }, false));
  KeyGenerator keygen(context);
  PublicKey pk;
  keygen.create_public_key(pk);
  CKKSEncoder encoder(context);
  Encryptor encryptor(context, pk);
  Plaintext plain;
  encoder.encode(1.5, std::pow(2.0, 20), plain);

  const int count = 8;
  std::vector<std::string> saved(count);
  std::vector<std::thread> threads;
  for (int t = 0; t < count; t++) {
    // Each thread writes only its own entry of saved, so the vector needs no lock; the joins below
    // make those writes visible before the comparison.
    threads.emplace_back([&, t]() {
      Ciphertext encrypted;
      encryptor.encrypt(plain, encrypted);
      saved[t] = savedBytes(encrypted);
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  // A set keeps one copy of equal strings, so eight distinct entries mean no two encryptions came
  // out the same.
  std::set<std::string> distinct(saved.begin(), saved.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(count));
}

TEST(EncryptorTest, RefusesBadInputWithDocumentedMessages)
{
  SEALContext context(makeParms(4096, { 40, 20, 40 }, false));
  KeyGenerator keygen(context);
  PublicKey pk;
  keygen.create_public_key(pk);
  CKKSEncoder encoder(context);
  Plaintext plain;
  encoder.encode(1.0, std::pow(2.0, 20), plain);
  Plaintext key_level;
  // Encoded at the key level, which includes the special prime, so this plaintext's parms_id is
  // one the encryptor refuses.
  encoder.encode(1.0, context.key_parms_id(), std::pow(2.0, 20), key_level);
  Plaintext corrupted = plain;
  // A residue equal to the first prime itself lies outside [0, q), which the validity check
  // refuses.
  corrupted.data()[0] = context.first_context_data()->parms().coeff_modulus()[0].value();

  Encryptor public_only(context, pk);
  Encryptor secret_only(context, keygen.secret_key());
  Ciphertext destination;

  struct Case
  {
    const char *name;
    std::function<void()> call;
    const char *message;
  };
  // Each call must throw, and its what() must match exactly; a call that returns normally is
  // reported by name.
  std::vector<Case> cases{
    { "symmetric without secret key", [&] { public_only.encrypt_symmetric(plain, destination); },
      "secret key is not set" },
    { "public without public key", [&] { secret_only.encrypt(plain, destination); }, "public key is not set" },
    { "key-level plaintext", [&] { public_only.encrypt(key_level, destination); },
      "plain is not valid for encryption parameters" },
    { "residue out of range", [&] { public_only.encrypt(corrupted, destination); },
      "plain is not valid for encryption parameters" },
    { "null pool", [&] { public_only.encrypt(plain, destination, MemoryPoolHandle()); },
      "pool is uninitialized" },
    { "unknown parms_id", [&] { public_only.encrypt_zero(parms_id_type{ 1, 2, 3, 4 }, destination); },
      "parms_id is not valid for encryption parameters" },
  };
  for (const auto &c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::exception &e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
  // The cases above catch any std::exception, so the type of the missing-secret-key error is
  // checked separately.
  EXPECT_THROW(public_only.encrypt_symmetric(plain, destination), std::logic_error);

  // The 21-bit middle prime gives a different parms_id chain, so keys made under the first context
  // belong to no level here.
  SEALContext other(makeParms(4096, { 40, 21, 40 }, false));
  try {
    Encryptor foreign(other, pk);
    ADD_FAILURE() << "foreign public key accepted";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "public key is not valid for encryption parameters");
  }
  try {
    Decryptor foreign(other, keygen.secret_key());
    ADD_FAILURE() << "foreign secret key accepted";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "secret key is not valid for encryption parameters");
  }
  // 140 bits of modulus at N = 4096 exceed the 128-bit security bound, so this context is not
  // valid and each tool refuses it at construction.
  SEALContext insecure(makeParms(4096, { 60, 40, 40 }, false));
  EXPECT_THROW(Encryptor(insecure, pk), std::invalid_argument);
  EXPECT_THROW(Decryptor(insecure, keygen.secret_key()), std::invalid_argument);
  EXPECT_THROW(Evaluator{ insecure }, std::invalid_argument);
}

TEST(EncryptorTest, DecryptorRefusesBadCiphertexts)
{
  SEALContext context(makeParms(4096, { 40, 20, 40 }, false));
  KeyGenerator keygen(context);
  CKKSEncoder encoder(context);
  Encryptor encryptor(context, keygen.secret_key());
  Decryptor decryptor(context, keygen.secret_key());
  Plaintext plain;
  encoder.encode(1.0, std::pow(2.0, 20), plain);
  Ciphertext good;
  encryptor.encrypt_symmetric(plain, good);

  Ciphertext out_of_range = good;
  // All ones exceeds every prime, so coefficient 5 of the second polynomial is out of range.
  out_of_range.data(1)[5] = ~std::uint64_t(0);
  Ciphertext not_ntt = good;
  // Only the flag changes and the data stays valid, so the NTT check is the one that fires.
  not_ntt.is_ntt_form() = false;
  Ciphertext empty;
  // Size zero at a valid level, so only the emptiness check can reject it.
  empty.resize(context, context.first_parms_id(), 0);

  struct Case
  {
    const char *name;
    const Ciphertext *encrypted;
    const char *message;
  };
  for (const auto &c : std::vector<Case>{ { "residue out of range", &out_of_range,
                                            "encrypted is not valid for encryption parameters" },
                                          { "not in NTT form", &not_ntt, "encrypted must be in NTT form" },
                                          { "empty", &empty, "encrypted is empty" } }) {
    Plaintext destination;
    try {
      decryptor.decrypt(*c.encrypted, destination);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::invalid_argument &e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
}
