/*
 * Checks the key generator against fixed answers and against its rules for input. Tests built on
 * makeKatContext compare the secret, public, relinearization and Galois keys with stored
 * coefficients, saved sizes and SHA-256 digests of the saved bytes, so any change in how a key is
 * drawn or laid out shows as a mismatch. Two such contexts yield the same keys, while
 * makeKatContext(false) does not. Other tests build small contexts with makeParms and check which
 * Galois elements get keys, how repeats are dropped, which inputs are refused with which message,
 * and that secret-key memory comes from a pool of its own.
 */
#include "EngineTestUtil.h"

#include "seal/galoiskeys.h"
#include "seal/keygenerator.h"
#include "seal/publickey.h"
#include "seal/relinkeys.h"
#include "seal/secretkey.h"
#include "seal/util/galois.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

using namespace seal;
using namespace ckks_test;

TEST(KeyGeneratorTest, SeededSecretKeyMatchesKnownAnswer)
{
  SEALContext context = makeKatContext();
  KeyGenerator keygen(context);
  const SecretKey &sk = keygen.secret_key();
  auto key_data = context.key_context_data();

  ASSERT_EQ(sk.parms_id(), context.key_parms_id());
  // The key level holds four primes of 8192 coefficients each, stored as one block per prime, one
  // after another.
  ASSERT_EQ(sk.data().coeff_count(), 4u * 8192u);
  EXPECT_EQ(sk.data().scale(), 1.0);

  // The first sixteen coefficients of the secret as signed values, read from the first prime's
  // block using that prime's tables; each is -1, 0 or 1.
  std::vector<std::int64_t> expected{ 0, 1, -1, -1, 1, 1, -1, -1, -1, 1, 0, 1, -1, 1, -1, 0 };
  auto coefficients = signedCoefficients(sk.data().data(), key_data->small_ntt_tables()[0]);
  EXPECT_EQ(std::vector<std::int64_t>(coefficients.begin(), coefficients.begin() + 16), expected);
  // The same ternary value sits in every prime's block.
  for (std::size_t j = 1; j < 4; j++) {
    auto other = signedCoefficients(sk.data().data() + j * 8192, key_data->small_ntt_tables()[j]);
    EXPECT_EQ(other, coefficients) << "prime " << j;
  }

  // The raw stored words at the start of the first prime's block, pinned separately from the
  // signed values above.
  std::vector<std::uint64_t> ntt_words(sk.data().data(), sk.data().data() + 4);
  EXPECT_EQ(
    ntt_words, (std::vector<std::uint64_t>{ 118902144900494913ULL, 373993843088640607ULL, 855361409709864853ULL,
                                            604973733393486890ULL }));

  std::string bytes = savedBytes(sk);
  EXPECT_EQ(bytes.size(), 262232u);
  EXPECT_EQ(Sha256::hex(bytes), "cc222ec91cae90a654e1990f36167e22b538a895e742aa9fcf5e8495cf1b366b");
}

TEST(KeyGeneratorTest, SeededPublicKeyMatchesKnownAnswer)
{
  SEALContext context = makeKatContext();
  KeyGenerator keygen(context);
  PublicKey pk;
  keygen.create_public_key(pk);

  ASSERT_EQ(pk.parms_id(), context.key_parms_id());
  ASSERT_EQ(pk.data().size(), 2u);
  EXPECT_TRUE(pk.data().is_ntt_form());
  EXPECT_EQ(pk.data().data(0)[0], 489120474321015191ULL);
  EXPECT_EQ(pk.data().data(0)[1], 289121904638217294ULL);
  EXPECT_EQ(pk.data().data(1)[0], 345325434568335089ULL);
  EXPECT_EQ(pk.data().data(1)[1], 915733326326437227ULL);

  std::string bytes = savedBytes(pk);
  EXPECT_EQ(bytes.size(), 524393u);
  EXPECT_EQ(Sha256::hex(bytes), "90811d4b822eb7e625f0d7011410d9dfb49b408963fc177ccd3637612c44ef7c");

  // With no argument, create_public_key returns the seeded form. It saves 262330 bytes against
  // 524393 for the full key. The full key is 105 bytes of header and layout plus two polynomials
  // of 4 × 8192 words (524288 bytes); the seeded one is 105 + 262144 for one polynomial + 81 bytes
  // more.
  std::string seeded = savedBytes(keygen.create_public_key());
  EXPECT_EQ(seeded.size(), 262330u);
  EXPECT_EQ(Sha256::hex(seeded), "33439d2e185aa3f1fb2a12900a0f10769ccdb73810f764ddc745f3cbbfa92345");
}

TEST(KeyGeneratorTest, SeededPublicKeyLoadsBackToTheFullKey)
{
  SEALContext context = makeKatContext();
  KeyGenerator keygen(context);
  PublicKey full;
  keygen.create_public_key(full);

  // Loading the saved seeded form expands it back to exactly the full key made by the same
  // generator.
  std::stringstream stream;
  keygen.create_public_key().save(stream);
  PublicKey loaded;
  loaded.load(context, stream);
  EXPECT_EQ(savedBytes(loaded), savedBytes(full));
}

TEST(KeyGeneratorTest, SeededRelinAndGaloisKeysMatchKnownAnswers)
{
  SEALContext context = makeKatContext();
  KeyGenerator keygen(context);

  RelinKeys rk;
  keygen.create_relin_keys(rk);
  // Relinearization makes a single key: has_key answers yes for 2 and no for 3.
  EXPECT_EQ(rk.size(), 1u);
  EXPECT_TRUE(rk.has_key(2));
  EXPECT_FALSE(rk.has_key(3));
  std::string rk_bytes = savedBytes(rk);
  EXPECT_EQ(rk_bytes.size(), 1573243u);
  EXPECT_EQ(Sha256::hex(rk_bytes), "a3cd7fb0081de9f44c8dc4c3de7186a3bb6a7ba7b8055f5b443e6bdab7a5e195");

  GaloisKeys gk;
  // Steps 1, -1 and 0 give Galois elements 3, 10923 and 16383 modulo 2N = 16384 (3 × 10923 = 32769
  // ≡ 1, and step 0 gives 2N − 1). Element e sits at slot (e − 1) / 2 of 8192 slots, so slots 1,
  // 5461 and 8191 are filled and every other slot stays empty.
  keygen.create_galois_keys(std::vector<int>{ 1, -1, 0 }, gk);
  EXPECT_EQ(gk.data().size(), 8192u);
  EXPECT_EQ(gk.size(), 3u);
  for (std::size_t index = 0; index < gk.data().size(); index++) {
    bool expected = index == 1 || index == 5461 || index == 8191;
    ASSERT_EQ(!gk.data()[index].empty(), expected) << "index " << index;
  }
  EXPECT_TRUE(gk.has_key(3));
  EXPECT_TRUE(gk.has_key(10923));
  EXPECT_TRUE(gk.has_key(16383));
  std::string gk_bytes = savedBytes(gk);
  EXPECT_EQ(gk_bytes.size(), 4785129u);
  EXPECT_EQ(Sha256::hex(gk_bytes), "a788dc7d3be1b528a0e8779262f80b0e1b809e6232175acc69c59f520eb3a0a5");
}

TEST(KeyGeneratorTest, SameSeedGivesSameKeysAndAdoptedSecretKeyIsKept)
{
  SEALContext first = makeKatContext();
  SEALContext second = makeKatContext();
  KeyGenerator keygen1(first);
  KeyGenerator keygen2(second);
  // Two contexts with the same seed give byte-identical secret keys.
  EXPECT_EQ(savedBytes(keygen1.secret_key()), savedBytes(keygen2.secret_key()));

  // An unseeded context draws a different key, which a generator can adopt.
  SEALContext random_context = makeKatContext(false);
  KeyGenerator random_keygen(random_context);
  EXPECT_NE(savedBytes(random_keygen.secret_key()), savedBytes(keygen1.secret_key()));
  // A generator handed a secret key keeps that key instead of drawing its own.
  KeyGenerator adopting(random_context, keygen1.secret_key());
  EXPECT_EQ(savedBytes(adopting.secret_key()), savedBytes(keygen1.secret_key()));
}

TEST(KeyGeneratorTest, GaloisKeysFromElementsSkipRepeatsAndDefaultToAllElements)
{
  SEALContext context(makeParms(4096, { 40, 20, 40 }, true));
  KeyGenerator keygen(context);
  GaloisKeys from_elements;
  // The repeated element 3 counts once, so two keys are made. key(3) holds one key per data prime,
  // and {40, 20, 40} has two data primes.
  keygen.create_galois_keys(std::vector<std::uint32_t>{ 3, 3, 8191 }, from_elements);
  EXPECT_EQ(from_elements.size(), 2u);
  EXPECT_EQ(from_elements.key(3).size(), 2u);

  GaloisKeys all;
  keygen.create_galois_keys(all);
  auto elements = context.key_context_data()->galois_tool()->get_elts_all();
  EXPECT_EQ(all.size(), elements.size() - 1); // the last pair repeats
  for (std::uint32_t element : elements) {
    EXPECT_TRUE(all.has_key(element)) << element;
  }
}

TEST(KeyGeneratorTest, RefusesBadInput)
{
  SEALContext context(makeParms(4096, { 40, 20, 40 }, false));
  KeyGenerator keygen(context);
  GaloisKeys gk;
  // With N = 4096 a valid element is odd and below 2N = 8192. 2 is even, 8192 equals 2N and 8193
  // exceeds it. The valid 3 placed before each one does not save the list.
  for (std::uint32_t element : { 2u, 8192u, 8193u }) {
    try {
      keygen.create_galois_keys(std::vector<std::uint32_t>{ 3, element }, gk);
      FAIL() << "element " << element << " was accepted";
    } catch (const std::invalid_argument &e) {
      EXPECT_STREQ(e.what(), "Galois element is not valid") << element;
    }
  }

  // One prime: no special prime to switch keys with.
  SEALContext single(makeParms(4096, { 40 }, false));
  KeyGenerator single_keygen(single);
  RelinKeys rk;
  EXPECT_THROW(single_keygen.create_relin_keys(rk), std::logic_error);
  EXPECT_THROW(single_keygen.create_galois_keys(gk), std::logic_error);

  // A key of another parameter set is refused.
  SEALContext other(makeParms(4096, { 40, 21, 40 }, false));
  try {
    // A second prime of 21 bits instead of 20 makes a different parameter set, so the first
    // generator's key is refused here.
    KeyGenerator adopting(other, keygen.secret_key());
    FAIL() << "foreign secret key accepted";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "secret key is not valid for encryption parameters");
  }
}

TEST(KeyGeneratorTest, SecretKeyMemoryComesFromPrivateWipingPools)
{
  SEALContext context(makeParms(4096, { 40, 20, 40 }, false));
  KeyGenerator keygen(context);
  SecretKey copy = keygen.secret_key();
  // Every secret key (and every copy) owns a pool of its own that wipes its
  // memory on release, never the shared global pool.
  EXPECT_TRUE(static_cast<bool>(copy.pool()));
  EXPECT_NE(keygen.secret_key().pool(), MemoryManager::GetPool());
  EXPECT_NE(copy.pool(), MemoryManager::GetPool());
  // A copy also gets its own pool, separate from the source key's pool, while its saved bytes stay
  // equal.
  EXPECT_NE(copy.pool(), keygen.secret_key().pool());
  EXPECT_EQ(savedBytes(copy), savedBytes(keygen.secret_key()));
}

TEST(KeyGeneratorTest, InsecureParametersAreRefused)
{
  // 4096 allows 109 bits at 128-bit security; these primes have 140.
  SEALContext insecure(makeParms(4096, { 60, 40, 40 }, false));
  // Building the context does not throw; it only marks the parameters as not set. The refusal
  // comes when the generator is created.
  ASSERT_FALSE(insecure.parameters_set());
  try {
    KeyGenerator keygen(insecure);
    FAIL() << "insecure parameters accepted";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "encryption parameters are not set correctly");
  }
}
