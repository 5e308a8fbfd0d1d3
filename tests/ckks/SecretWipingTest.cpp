// Secret-key bytes never reach freed memory: every block released while a
// secret key is generated, saved, loaded or used is searched for the key's
// words and for the seed that regenerates it.

#include "EngineTestUtil.h"
#include "HeapWatch.h"

#include "seal/ckks.h"
#include "seal/decryptor.h"
#include "seal/encryptor.h"
#include "seal/galoiskeys.h"
#include "seal/keygenerator.h"
#include "seal/relinkeys.h"
#include "seal/secretkey.h"
#include "seal/util/scratch.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace seal;
using namespace ckks_test;

namespace {

/// Random seed words, so that no other data of the process holds them.
prng_seed_type freshSeed()
{
  prng_seed_type seed;
  for (auto &word : seed) {
    word = random_uint64();
  }
  return seed;
}

/// A small context with 60-bit primes: the key's words are then as good as
/// unique 8-byte patterns, with no chance match in ciphertexts or counts.
EncryptionParameters wipingParms(const prng_seed_type &seed)
{
  EncryptionParameters parms(scheme_type::ckks);
  parms.set_poly_modulus_degree(1024);
  parms.set_coeff_modulus(CoeffModulus::Create(1024, { 60, 60, 60 }));
  parms.set_random_generator(std::make_shared<Blake2xbPRNGFactory>(seed));
  return parms;
}

std::vector<std::uint64_t> secretWords(const SecretKey &key, const prng_seed_type &seed)
{
  std::vector<std::uint64_t> words(key.data().data(), key.data().data() + key.data().coeff_count());
  words.insert(words.end(), seed.begin(), seed.end());
  return words;
}

} // namespace

TEST(SecretWipingTest, TheWatchFindsKeyWordsInReleasedBlocks)
{
  // The search itself works: a released copy of one key word is found.
  const prng_seed_type seed = freshSeed();
  ReleasedBlockWatch watch({ seed[3] });
  {
    std::vector<char> block(100, 'x');
    std::memcpy(&block[13], &seed[3], sizeof(seed[3]));
  }
  EXPECT_EQ(watch.hits(), 1u);
  {
    std::vector<std::uint64_t> clean(100, 7);
  }
  EXPECT_EQ(watch.hits(), 1u);
  EXPECT_GE(watch.releases(), 2u);
}

TEST(SecretWipingTest, NoReleasedBlockHoldsSecretKeyMaterial)
{
  const prng_seed_type seed = freshSeed();
  // The seeded generator gives the same key every time: learn it first.
  std::vector<std::uint64_t> watched;
  {
    SEALContext context(wipingParms(seed), true, sec_level_type::none);
    KeyGenerator keygen(context);
    watched = secretWords(keygen.secret_key(), seed);
  }

  auto context = std::make_unique<SEALContext>(wipingParms(seed), true, sec_level_type::none);
  std::unique_ptr<KeyGenerator> keygen;
  std::unique_ptr<SecretKey> loaded = std::make_unique<SecretKey>();
  PublicKey public_key;
  RelinKeys relin_keys;
  GaloisKeys galois_keys;
  // Everything holding the context holds the seeded factory: all of it is released at the end.
  auto encoder = std::make_unique<CKKSEncoder>(*context);
  Plaintext plain;
  encoder->encode(std::vector<double>{ 1.5, -2.25, 3.0 }, std::pow(2.0, 40), plain);
  std::vector<double> values;
  Ciphertext encrypted;
  Plaintext decrypted;
  const compr_mode_type modes[] = { compr_mode_type::none, compr_mode_type::zlib, compr_mode_type::zstd };
  // Saved keys live in buffers allocated before the watch; the test wipes them itself.
  std::vector<std::vector<seal_byte>> saved(3);
  std::size_t written[3] = { 0, 0, 0 };
  std::vector<seal_byte> too_small(100);

  auto save = [&](int m) {
    return static_cast<std::size_t>(keygen->secret_key().save(saved[m].data(), saved[m].size(), modes[m]));
  };

  ReleasedBlockWatch watch(watched);
  struct Step
  {
    std::string name;
    std::function<void()> run;
  };
  const std::vector<Step> steps{
    { "generate the secret key", [&] { keygen = std::make_unique<KeyGenerator>(*context); } },
    { "create the public key", [&] { keygen->create_public_key(public_key); } },
    { "create relinearization keys", [&] { keygen->create_relin_keys(relin_keys); } },
    { "create Galois keys", [&] { keygen->create_galois_keys(std::vector<int>{ 1, -3 }, galois_keys); } },
    { "size the saved keys",
      [&] {
        for (int m = 0; m < 3; m++) {
          saved[m].resize(static_cast<std::size_t>(keygen->secret_key().save_size(modes[m])));
        }
      } },
    { "save with no compression", [&] { written[0] = save(0); } },
    { "save with zlib", [&] { written[1] = save(1); } },
    { "save with zstd", [&] { written[2] = save(2); } },
    { "save into a buffer too small",
      [&] {
        EXPECT_THROW(
          keygen->secret_key().save(too_small.data(), too_small.size(), compr_mode_type::zstd),
          std::invalid_argument);
      } },
    { "load with no compression", [&] { loaded->load(*context, saved[0].data(), written[0]); } },
    { "load with zlib", [&] { loaded->load(*context, saved[1].data(), written[1]); } },
    { "load with zstd", [&] { loaded->load(*context, saved[2].data(), written[2]); } },
    { "load truncated files",
      [&] {
        for (int m = 0; m < 3; m++) {
          EXPECT_ANY_THROW(loaded->load(*context, saved[m].data(), written[m] - 40)) << m;
        }
      } },
    { "encrypt with the secret key", [&] { Encryptor(*context, *loaded).encrypt_symmetric(plain, encrypted); } },
    { "encrypt with the public key", [&] { Encryptor(*context, public_key).encrypt(plain, encrypted); } },
    { "decrypt",
      [&] {
        Decryptor(*context, *loaded).decrypt(encrypted, decrypted);
        encoder->decode(decrypted, values);
      } },
    { "release the keys and the seeded context",
      [&] {
        keygen.reset();
        loaded.reset();
        encoder.reset();
        context.reset();
      } },
  };
  for (const auto &step : steps) {
    watch.resetCounts();
    step.run();
    EXPECT_EQ(watch.hits(), 0u) << step.name << ": of " << watch.releases() << " blocks released";
  }
  for (auto &bytes : saved) {
    util::secure_wipe(bytes.data(), bytes.size());
  }

  // The loaded key decrypts.
  ASSERT_GE(values.size(), 2u);
  EXPECT_NEAR(values[1], -2.25, 1e-6);
}
