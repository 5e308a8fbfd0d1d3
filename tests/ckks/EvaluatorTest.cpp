/*
 * Runs the CKKS evaluator end to end. Values are encoded and encrypted through a cached Engine,
 * changed by evaluator calls, then decrypted and compared with the same arithmetic done on plain
 * complex vectors. Two engines are built lazily as function-local statics and shared by every test
 * that uses them, so key generation runs once per parameter set. Several tests compare savedBytes
 * output rather than decoded values, to show that aliasing, in-place forms, copies and threads all
 * give identical ciphertexts. A table-driven test checks that each rejected input raises the
 * expected exception type and message and leaves its operand untouched.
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

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace seal;
using namespace ckks_test;

namespace {

using Values = std::vector<std::complex<double>>;
using ckks_test::randomValues;

/// Keys and tools over one context, built once per parameter set.
struct Engine
{
  // Member initializers run in declaration order, so context must stay declared before keygen,
  // encoder and evaluator, which are all built from it. The encryptor and decryptor are held
  // through pointers because they can only be built after the body has created the public key.
  explicit Engine(const EncryptionParameters &parms)
    : context(parms), keygen(context), encoder(context), evaluator(context)
  {
    keygen.create_public_key(public_key);
    keygen.create_relin_keys(relin_keys);
    encryptor = std::make_unique<Encryptor>(context, public_key);
    decryptor = std::make_unique<Decryptor>(context, keygen.secret_key());
  }

  // Encodes at the encoder's default level with the given scale, then encrypts with the public
  // key. The ciphertext carries that scale forward.
  Ciphertext encrypt(const Values &values, double scale)
  {
    Plaintext plain;
    encoder.encode(values, scale, plain);
    Ciphertext encrypted;
    encryptor->encrypt(plain, encrypted);
    return encrypted;
  }

  // Decoding divides by the plaintext's scale, so a ciphertext at any scale or level decodes
  // straight back to plain values.
  Values decrypt(const Ciphertext &encrypted)
  {
    Plaintext plain;
    decryptor->decrypt(encrypted, plain);
    Values values;
    encoder.decode(plain, values);
    return values;
  }

  SEALContext context;
  KeyGenerator keygen;
  CKKSEncoder encoder;
  Evaluator evaluator;
  PublicKey public_key;
  RelinKeys relin_keys;
  std::unique_ptr<Encryptor> encryptor;
  std::unique_ptr<Decryptor> decryptor;
};

// Rotates left by steps, so result[i] = values[i + steps] with wrap-around. The double modulo
// brings negative offsets into range. For example, with n = 4, steps = -1 and i = 0, ((-1 % 4) +
// 4) % 4 = 3, so slot 0 takes the last value. An empty input makes n zero, and the modulo would
// then divide by zero.
Values rotated(const Values &values, int steps)
{
  const int n = static_cast<int>(values.size());
  Values result(values.size());
  for (int i = 0; i < n; i++) {
    result[i] = values[((i + steps) % n + n) % n];
  }
  return result;
}

// Small ring, two primes: cheap key switching for rotation tests. The data
// prime is well below the special prime, which keeps key-switching noise
// (proportional to their ratio) negligible.
Engine &smallEngine()
{
  // Built on the first call and reused by every later test in the process. Keys, encoder and
  // evaluator are therefore shared state between tests.
  static Engine engine(makeParms(4096, { 40, 54 }, false));
  return engine;
}

Engine &katEngine()
{
  // The later tests show this chain's first data level holds three primes and its last holds one.
  // The bit budgets they state are 140, 100 and 60.
  static Engine engine(makeParms(8192, { 60, 40, 40, 60 }, false));
  return engine;
}

} // namespace

// Checks that the size goes from 3 to 2 through relinearization. The product is then rescaled once
// before it is decrypted.
TEST(EvaluatorTest, MultiplyRelinearizeRescaleAgreesWithPlainProduct)
{
  Engine &e = katEngine();
  const double scale = std::pow(2.0, 40);
  Values a = randomValues(4096, 1);
  Values b = randomValues(4096, 2);
  Ciphertext x = e.encrypt(a, scale);
  Ciphertext y = e.encrypt(b, scale);

  e.evaluator.multiply_inplace(x, y);
  ASSERT_EQ(x.size(), 3u);
  e.evaluator.relinearize_inplace(x, e.relin_keys);
  ASSERT_EQ(x.size(), 2u);
  e.evaluator.rescale_to_next_inplace(x);

  Values expected(a.size());
  for (std::size_t i = 0; i < a.size(); i++) {
    expected[i] = a[i] * b[i];
  }
  Values actual = e.decrypt(x);
  for (std::size_t i = 0; i < expected.size(); i++) {
    // The bound is relative (2^-20 of the value) for products above 1 in magnitude and absolute
    // 2^-20 below that.
    ASSERT_LE(std::abs(actual[i] - expected[i]), std::pow(2.0, -20) * std::max(1.0, std::abs(expected[i])))
      << "slot " << i;
  }
}

TEST(EvaluatorTest, RescaleDividesScaleByDroppedPrimeExactly)
{
  Engine &e = katEngine();
  const double scale = std::pow(2.0, 40);
  Ciphertext x = e.encrypt(randomValues(16, 3), scale);
  e.evaluator.square_inplace(x);
  e.evaluator.relinearize_inplace(x, e.relin_keys);
  auto first = e.context.first_context_data();
  const std::uint64_t dropped = first->parms().coeff_modulus().back().value();
  // The exact scale check below depends on this value. Pinning it here makes a change in the
  // parameter set fail at this assertion rather than at the scale comparison.
  ASSERT_EQ(dropped, 1099511480321ULL);
  e.evaluator.rescale_to_next_inplace(x);
  // Squaring a 2^40 ciphertext gives scale 2^80, and rescaling divides by exactly the dropped
  // prime. The double must therefore match bit for bit.
  EXPECT_EQ(x.scale(), std::pow(2.0, 80) / static_cast<double>(dropped));
  EXPECT_EQ(x.parms_id(), first->next_context_data()->parms_id());

  // Rescaling twice more: each step divides by that level's last prime.
  Ciphertext y = e.encrypt(randomValues(16, 4), scale);
  Ciphertext z;
  // Copying form: z gets scale 2^40 divided by the same prime, while y keeps its level and scale.
  e.evaluator.rescale_to_next(y, z);
  EXPECT_EQ(z.scale(), scale / static_cast<double>(dropped));
  EXPECT_EQ(y.parms_id(), first->parms_id()) << "the source must stay unchanged";
}

TEST(EvaluatorTest, SquareMatchesMultiplyWithItself)
{
  Engine &e = smallEngine();
  Ciphertext x = e.encrypt(randomValues(2048, 5), std::pow(2.0, 15));
  Ciphertext squared;
  Ciphertext product;
  e.evaluator.square(x, squared);
  e.evaluator.multiply(x, x, product);
  // Squaring and multiplying x by itself must give identical bytes, not merely close values.
  EXPECT_EQ(savedBytes(squared), savedBytes(product));
}

/// The words of the product of two size-2 ciphertexts, computed residue by
/// residue with plain 128-bit arithmetic.
std::vector<std::uint64_t> productWords(const Ciphertext &a, const Ciphertext &b, const SEALContext &context)
{
  // Both inputs must be size 2, at the same parms_id, in NTT form. In that form the product is
  // computed word by word within each residue: c0 = a0·b0, c1 = a0·b1 + a1·b0 and c2 = a1·b1, each
  // reduced mod that residue's prime.
  const auto &parms = context.get_context_data(a.parms_id())->parms();
  const std::size_t n = parms.poly_modulus_degree();
  const std::size_t primes = parms.coeff_modulus().size();
  // Each component holds `primes` blocks of n words, one block per prime. Words j*n to (j+1)*n of
  // a component therefore belong to prime j.
  const std::size_t poly = n * primes;
  std::vector<std::uint64_t> words(3 * poly);
  for (std::size_t j = 0; j < primes; j++) {
    const unsigned __int128 q = parms.coeff_modulus()[j].value();
    for (std::size_t k = j * n; k < (j + 1) * n; k++) {
      const unsigned __int128 a0 = a.data(0)[k], a1 = a.data(1)[k];
      const unsigned __int128 b0 = b.data(0)[k], b1 = b.data(1)[k];
      // Each factor is below 2^64, so the product fits in 128 bits. The two partial products in c1
      // are each reduced first, which keeps their sum below 2q.
      words[k] = static_cast<std::uint64_t>(a0 * b0 % q);
      words[poly + k] = static_cast<std::uint64_t>((a0 * b1 % q + a1 * b0 % q) % q);
      words[2 * poly + k] = static_cast<std::uint64_t>(a1 * b1 % q);
    }
  }
  return words;
}

TEST(EvaluatorTest, SizeTwoProductHasTheSameWordsWhereverItIsWritten)
{
  Engine &e = katEngine();
  const double scale = std::pow(2.0, 40);
  const Ciphertext x = e.encrypt(randomValues(4096, 11), scale);
  const Ciphertext y = e.encrypt(randomValues(4096, 12), scale);

  // A size-2 ciphertext that kept the room of an earlier size-3 product.
  Ciphertext roomy = x;
  e.evaluator.multiply_inplace(roomy, y);
  e.evaluator.relinearize_inplace(roomy, e.relin_keys);
  ASSERT_EQ(2u, roomy.size());
  // After relinearizing, the array keeps room for three components. Its capacity is at least 3/2
  // of the two components' words.
  ASSERT_GE(roomy.dyn_array().capacity(), 3 * roomy.dyn_array().size() / 2);
  // Untouched snapshot of roomy. The second case multiplies roomy itself, so its expected words
  // and scale come from this copy.
  const Ciphertext roomySource = roomy;

  struct Case
  {
    const char *name;
    std::function<Ciphertext()> run;
    std::vector<std::uint64_t> expected;
    double scale;
  };
  // All expected words and scales are computed while the table is built, before any run lambda
  // executes. Because the second case changes roomy, the table is meant to run once.
  const std::vector<Case> cases = {
    { "copy with room for two", [&] { Ciphertext c = x; e.evaluator.multiply_inplace(c, y); return c; },
      productWords(x, y, e.context), scale * scale },
    { "destination with room for three", [&] { e.evaluator.multiply_inplace(roomy, y); return roomy; },
      productWords(roomySource, y, e.context), roomySource.scale() * scale },
    { "operand is the destination", [&] { Ciphertext c = x; e.evaluator.multiply_inplace(c, c); return c; },
      productWords(x, x, e.context), scale * scale },
    { "square", [&] { Ciphertext c = x; e.evaluator.square_inplace(c); return c; }, productWords(x, x, e.context),
      scale * scale },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Ciphertext result = c.run();
    ASSERT_EQ(3u, result.size());
    // Only the first 3 × poly words are compared. The next check makes sure spare capacity from an
    // earlier product does not leak into the array size.
    EXPECT_EQ(c.expected, std::vector<std::uint64_t>(result.data(), result.data() + c.expected.size()));
    EXPECT_EQ(c.expected.size(), result.dyn_array().size());
    // Scales multiply exactly; two fresh inputs give 2^40 × 2^40 = 2^80.
    EXPECT_EQ(c.scale, result.scale());
  }
}

TEST(EvaluatorTest, AdditiveOperationsAgreeWithPlainArithmetic)
{
  Engine &e = katEngine();
  const double scale = std::pow(2.0, 40);
  Values a = randomValues(4096, 6);
  Values b = randomValues(4096, 7);
  Ciphertext x = e.encrypt(a, scale);
  Ciphertext y = e.encrypt(b, scale);
  Plaintext pb;
  e.encoder.encode(b, scale, pb);

  // Decrypts the result, builds the expected vector slot by slot from f, and reports the largest
  // slot error under name. The calls below reuse r as the destination, so each call must overwrite
  // it fully.
  auto expect = [&](const Ciphertext &result, const std::function<std::complex<double>(std::size_t)> &f,
                    const char *name) {
    Values actual = e.decrypt(result);
    Values expected(a.size());
    for (std::size_t i = 0; i < a.size(); i++) {
      expected[i] = f(i);
    }
    EXPECT_LT(maxError(actual, expected), 1e-4) << name;
  };

  Ciphertext r;
  e.evaluator.add(x, y, r);
  expect(r, [&](std::size_t i) { return a[i] + b[i]; }, "add");
  e.evaluator.sub(x, y, r);
  expect(r, [&](std::size_t i) { return a[i] - b[i]; }, "sub");
  e.evaluator.negate(x, r);
  expect(r, [&](std::size_t i) { return -a[i]; }, "negate");
  e.evaluator.add_plain(x, pb, r);
  expect(r, [&](std::size_t i) { return a[i] + b[i]; }, "add_plain");
  e.evaluator.sub_plain(x, pb, r);
  expect(r, [&](std::size_t i) { return a[i] - b[i]; }, "sub_plain");
  // x appears twice, so slot i expects 2·a[i] + b[i].
  e.evaluator.add_many({ x, y, x }, r);
  expect(r, [&](std::size_t i) { return a[i] + a[i] + b[i]; }, "add_many");
  e.evaluator.multiply_plain(x, pb, r);
  // The product is not rescaled and stays at scale 2^80. Decoding divides by that scale, so values
  // still compare directly.
  EXPECT_EQ(r.scale(), scale * scale);
  expect(r, [&](std::size_t i) { return a[i] * b[i]; }, "multiply_plain");

  // Aliased outputs: the second operand is the destination.
  Ciphertext alias = y;
  // The destination is the second operand. Because sub is not symmetric, swapped operands would
  // show up as b - a.
  e.evaluator.sub(x, alias, alias);
  expect(alias, [&](std::size_t i) { return a[i] - b[i]; }, "sub into second operand");
  alias = y;
  e.evaluator.add(x, alias, alias);
  expect(alias, [&](std::size_t i) { return a[i] + b[i]; }, "add into second operand");
}

TEST(EvaluatorTest, TransparentResultsAreReturned)
{
  Engine &e = smallEngine();
  Ciphertext x = e.encrypt(randomValues(8, 8), std::pow(2.0, 30));
  Ciphertext difference;
  // x - x gives a transparent ciphertext. ASSERT_NO_THROW pins that the evaluator returns it
  // rather than refusing.
  ASSERT_NO_THROW(e.evaluator.sub(x, x, difference));
  EXPECT_TRUE(difference.is_transparent());

  Plaintext zero;
  // Zero is encoded at a small scale, so the product scale is only 2^35. Only the transparency
  // check can then fail.
  e.encoder.encode(0.0, std::pow(2.0, 5), zero);
  Ciphertext product;
  ASSERT_NO_THROW(e.evaluator.multiply_plain(x, zero, product));
  EXPECT_TRUE(product.is_transparent());
}

TEST(EvaluatorTest, RotationsByPowersOfTwoAndComposedStepsMatchPlainRotation)
{
  Engine &e = smallEngine();
  GaloisKeys powers;
  // No steps are given, so the key set is the default one. The loop below relies on it to cover
  // every ±2^k.
  e.keygen.create_galois_keys(powers);
  Values a = randomValues(2048, 9);
  Ciphertext x = e.encrypt(a, std::pow(2.0, 30));

  std::vector<int> steps;
  // k runs over 1, 2, 4, …, 1024, giving 22 signed power-of-two steps for 2048 slots.
  for (int k = 1; k < 2048; k <<= 1) {
    steps.push_back(k);
    steps.push_back(-k);
  }
  // Steps without keys of their own, composed from the powers of two.
  for (int s : { 3, -3, 5, 7, 100, -1000, 2047, -2047 }) {
    // 2047 and -2047 equal -1 and +1 modulo 2048 slots, so near-full rotations must wrap exactly
    // as short ones do.
    steps.push_back(s);
  }
  for (int s : steps) {
    Ciphertext r;
    e.evaluator.rotate_vector(x, s, powers, r);
    EXPECT_LT(maxError(e.decrypt(r), rotated(a, s)), 1e-4) << "steps " << s;
  }
}

TEST(EvaluatorTest, ConjugationNegatesImaginaryParts)
{
  Engine &e = smallEngine();
  GaloisKeys keys;
  // Only the step-0 key is made, and complex_conjugate succeeds with it. The failure table shows
  // that a key set without it is refused.
  e.keygen.create_galois_keys(std::vector<int>{ 0 }, keys);
  Values a = randomValues(2048, 10);
  Ciphertext x = e.encrypt(a, std::pow(2.0, 30));
  e.evaluator.complex_conjugate_inplace(x, keys);
  Values expected(a.size());
  for (std::size_t i = 0; i < a.size(); i++) {
    expected[i] = std::conj(a[i]);
  }
  EXPECT_LT(maxError(e.decrypt(x), expected), 1e-4);
}

TEST(EvaluatorTest, KnownAnswerPipelineKeepsSlotsAndScales)
{
  // The known-answer pipeline: a public-key and a symmetric encryption of the
  // same plaintext, multiplied, relinearized and rescaled, then rotated.
  SEALContext context = makeKatContext();
  KeyGenerator keygen(context);
  PublicKey pk;
  keygen.create_public_key(pk);
  RelinKeys rk;
  keygen.create_relin_keys(rk);
  GaloisKeys gk;
  keygen.create_galois_keys(std::vector<int>{ 1, -1, 0 }, gk);
  CKKSEncoder encoder(context);
  // Given both keys, so the same encryptor can serve encrypt and encrypt_symmetric below.
  Encryptor encryptor(context, pk, keygen.secret_key());
  Decryptor decryptor(context, keygen.secret_key());
  Evaluator evaluator(context);

  Values values(4096);
  for (std::size_t k = 0; k < values.size(); k++) {
    // Example values: slot 1 holds -99.5 + 0.25i, slot 3 holds -98.5 + 0.75i, and slot 4095 holds
    // 1947.5 + 0i because 4095 is a multiple of 7.
    values[k] = { 0.5 * static_cast<double>(k) - 100.0, 0.25 * static_cast<double>(k % 7) };
  }
  Plaintext plain;
  encoder.encode(values, std::pow(2.0, 40), plain);
  Ciphertext ct_pk;
  Ciphertext ct_sym;
  encryptor.encrypt(plain, ct_pk);
  encryptor.encrypt_symmetric(plain, ct_sym);

  Ciphertext product;
  evaluator.multiply(ct_pk, ct_sym, product);
  evaluator.relinearize_inplace(product, rk);
  evaluator.rescale_to_next_inplace(product);
  // 2^80 from multiplying two 2^40 scales, divided by the same prime value pinned in the rescale
  // test.
  EXPECT_EQ(product.scale(), std::pow(2.0, 80) / 1099511480321.0);
  // Seeded keys and encryptions make the result a pure function of the seed.
  Ciphertext again;
  evaluator.multiply(ct_pk, ct_sym, again);
  evaluator.relinearize_inplace(again, rk);
  evaluator.rescale_to_next_inplace(again);
  EXPECT_EQ(savedBytes(again), savedBytes(product));

  auto decode = [&](const Ciphertext &c) {
    Plaintext p;
    decryptor.decrypt(c, p);
    Values v;
    encoder.decode(p, v);
    return v;
  };
  Values squared = decode(product);
  // Slot 3 squared is 9701.6875 - 147.75i. The 1e-3 bound is absolute, so it is tight relative to
  // that magnitude.
  EXPECT_LT(std::abs(squared[3] - values[3] * values[3]), 1e-3);

  Ciphertext left;
  evaluator.rotate_vector(ct_pk, 1, gk, left);
  // Rotating by 1 moves slot 1 into slot 0, so slot 0 should read -99.5 + 0.25i.
  EXPECT_LT(std::abs(decode(left)[0] - values[1]), 1e-5);
  Ciphertext right;
  evaluator.rotate_vector(ct_pk, -1, gk, right);
  // Rotating by -1 wraps the last slot, 4095, into slot 0. The expected value is 1947.5 + 0i.
  EXPECT_LT(std::abs(decode(right)[0] - values[4095]), 1e-5);
  Ciphertext conjugated;
  evaluator.complex_conjugate(ct_pk, gk, conjugated);
  // Conjugating slot 3 should give -98.5 - 0.75i.
  EXPECT_LT(std::abs(decode(conjugated)[3] - std::conj(values[3])), 1e-5);
}

TEST(EvaluatorTest, ModulusSwitchingDropsPrimesAndKeepsValues)
{
  Engine &e = katEngine();
  const double scale = std::pow(2.0, 40);
  Values a = randomValues(4096, 11);
  Ciphertext x = e.encrypt(a, scale);
  Plaintext p;
  e.encoder.encode(a, scale, p);
  auto first = e.context.first_context_data();
  auto second = first->next_context_data();
  auto last = e.context.last_context_data();

  Ciphertext next;
  // Unlike rescaling, mod switching drops the last prime without dividing. The scale stays 2^40
  // and three primes become two.
  e.evaluator.mod_switch_to_next(x, next);
  EXPECT_EQ(next.parms_id(), second->parms_id());
  EXPECT_EQ(next.coeff_modulus_size(), 2u);
  EXPECT_EQ(next.scale(), scale);
  EXPECT_LT(maxError(e.decrypt(next), a), 1e-5);

  Ciphertext lowest = x;
  // Jumps straight to the last level in one call.
  e.evaluator.mod_switch_to_inplace(lowest, last->parms_id());
  EXPECT_EQ(lowest.parms_id(), last->parms_id());
  EXPECT_LT(maxError(e.decrypt(lowest), a), 1e-5);

  Plaintext pnext;
  e.evaluator.mod_switch_to_next(p, pnext);
  EXPECT_EQ(pnext.parms_id(), second->parms_id());
  // 16384 words: two residue blocks of the 8192-degree ring remain.
  EXPECT_EQ(pnext.coeff_count(), 2u * 4096u * 2u);
  // Dropping a prime keeps the lower residue blocks word for word, so pnext is a prefix of p.
  EXPECT_TRUE(std::equal(pnext.data(), pnext.data() + pnext.coeff_count(), p.data()));
  // Both operands sit at the second level with scale 2^40, so the product holds a[i]^2 at 2^80.
  // That fits the 100-bit second level.
  e.evaluator.multiply_plain_inplace(next, pnext);
  Values expected(a.size());
  for (std::size_t i = 0; i < a.size(); i++) {
    expected[i] = a[i] * a[i];
  }
  EXPECT_LT(maxError(e.decrypt(next), expected), 1e-4);

  Ciphertext rescaled = x;
  Ciphertext product = x;
  e.evaluator.multiply_plain_inplace(product, p);
  // Two rescale steps. The first divides by the first level's last prime (index 2), the second by
  // the second level's last prime (index 1). The expected value divides in the same order, so
  // rounding matches.
  e.evaluator.rescale_to_inplace(product, last->parms_id());
  EXPECT_EQ(product.parms_id(), last->parms_id());
  EXPECT_EQ(
    product.scale(), scale * scale / static_cast<double>(first->parms().coeff_modulus()[2].value()) /
                       static_cast<double>(second->parms().coeff_modulus()[1].value()));
}

TEST(EvaluatorTest, RefusesBadInputWithDocumentedTypesAndMessages)
{
  Engine &e = katEngine();
  const double scale = std::pow(2.0, 40);
  GaloisKeys gk;
  e.keygen.create_galois_keys(std::vector<int>{ 1 }, gk);
  Ciphertext x = e.encrypt(randomValues(8, 12), scale);
  Ciphertext low;
  // Fixtures: low is one level down and lowest sits at the last level. Each pairs with x to
  // trigger one level check.
  e.evaluator.mod_switch_to_next(x, low);
  Ciphertext lowest;
  e.evaluator.mod_switch_to(x, e.context.last_parms_id(), lowest);
  Ciphertext other_scale = e.encrypt(randomValues(8, 13), std::pow(2.0, 30));
  Ciphertext not_ntt = x;
  // Only the flag changes and the data stays the same, so only NTT checks can fire.
  not_ntt.is_ntt_form() = false;
  Ciphertext triple;
  // Squaring without relinearizing leaves a size-3 ciphertext, used by the relinearize and rotate
  // cases.
  e.evaluator.square(x, triple);
  Ciphertext foreign = x;
  // An id that no level of the context matches.
  foreign.parms_id() = parms_id_type{ 1, 2, 3, 4 };
  Plaintext p;
  e.encoder.encode(1.0, scale, p);
  Plaintext plow;
  e.encoder.encode(1.0, low.parms_id(), scale, plow);
  Plaintext big_scale;
  e.encoder.encode(1.0, std::pow(2.0, 100), big_scale);
  Plaintext plast;
  e.encoder.encode(1.0, e.context.last_parms_id(), scale, plast);
  RelinKeys no_keys;
  // Default-constructed, so it holds no keys for these parameters.
  GaloisKeys empty_galois;

  // Expected exception class, matched against the catch clauses below.
  enum class Kind
  {
    invalid_argument,
    logic_error,
    out_of_range
  };
  struct Case
  {
    const char *name;
    std::function<void(Ciphertext &)> call;
    Kind kind;
    const char *message;
  };
  // Each call gets a fresh copy of x as its operand. Cases that build their own input ignore it,
  // yet it must still come back unchanged.
  std::vector<Case> cases{
    { "add different levels", [&](Ciphertext &c) { e.evaluator.add_inplace(c, low); }, Kind::invalid_argument,
      "encrypted1 and encrypted2 parameter mismatch" },
    { "add different scales", [&](Ciphertext &c) { e.evaluator.add_inplace(c, other_scale); },
      Kind::invalid_argument, "scale mismatch" },
    { "add NTT mismatch", [&](Ciphertext &c) { e.evaluator.add_inplace(c, not_ntt); }, Kind::invalid_argument,
      "NTT form mismatch" },
    { "add unknown parms_id", [&](Ciphertext &c) { e.evaluator.add_inplace(c, foreign); },
      Kind::invalid_argument, "encrypted2 is not valid for encryption parameters" },
    { "sub different levels", [&](Ciphertext &c) { e.evaluator.sub_inplace(c, low); }, Kind::invalid_argument,
      "encrypted1 and encrypted2 parameter mismatch" },
    { "multiply different levels", [&](Ciphertext &c) { e.evaluator.multiply_inplace(c, low); },
      Kind::invalid_argument, "encrypted1 and encrypted2 parameter mismatch" },
    { "multiply not NTT", [&](Ciphertext &c) { e.evaluator.multiply_inplace(c, not_ntt); },
      Kind::invalid_argument, "encrypted1 or encrypted2 must be in NTT form" },
    { "multiply scale overflow", [&](Ciphertext &c) {
        // lowest has only the last prime. Multiplying two 2^40 scales gives 2^80, which is beyond
        // that level's budget.
        Ciphertext y = lowest;
        e.evaluator.multiply_inplace(y, lowest);
      },
      Kind::invalid_argument, "scale out of bounds" },
    { "square not NTT", [&](Ciphertext &) {
        Ciphertext y = not_ntt;
        e.evaluator.square_inplace(y);
      },
      Kind::invalid_argument, "encrypted must be in NTT form" },
    { "relinearize without keys", [&](Ciphertext &) {
        // triple has size 3, so relinearization would be needed, but no_keys has nothing for these
        // parameters.
        Ciphertext y = triple;
        e.evaluator.relinearize_inplace(y, no_keys);
      },
      Kind::invalid_argument, "relin_keys is not valid for encryption parameters" },
    { "rescale at the last level", [&](Ciphertext &) {
        // lowest is already at the end of the chain, so no prime remains to drop.
        Ciphertext y = lowest;
        e.evaluator.rescale_to_next_inplace(y);
      },
      Kind::invalid_argument, "end of modulus switching chain reached" },
    { "rescale not NTT", [&](Ciphertext &) {
        Ciphertext y = not_ntt;
        e.evaluator.rescale_to_next_inplace(y);
      },
      Kind::invalid_argument, "CKKS encrypted must be in NTT form" },
    { "mod switch at the last level", [&](Ciphertext &) {
        Ciphertext y = lowest;
        e.evaluator.mod_switch_to_next_inplace(y);
      },
      Kind::invalid_argument, "end of modulus switching chain reached" },
    { "mod switch upwards", [&](Ciphertext &) {
        // low is one level below the first data level, so the target lies above it.
        Ciphertext y = low;
        e.evaluator.mod_switch_to_inplace(y, e.context.first_parms_id());
      },
      Kind::invalid_argument, "cannot switch to higher level modulus" },
    { "mod switch to the key level", [&](Ciphertext &c) { e.evaluator.mod_switch_to_inplace(c, e.context.key_parms_id()); },
      Kind::invalid_argument, "cannot switch to higher level modulus" },
    { "mod switch to unknown level", [&](Ciphertext &c) { e.evaluator.mod_switch_to_inplace(c, parms_id_type{ 1, 2, 3, 4 }); },
      Kind::invalid_argument, "parms_id is not valid for encryption parameters" },
    { "add_plain level mismatch", [&](Ciphertext &c) { e.evaluator.add_plain_inplace(c, plow); },
      Kind::invalid_argument, "encrypted and plain parameter mismatch" },
    { "sub_plain scale mismatch", [&](Ciphertext &c) { e.evaluator.sub_plain_inplace(c, big_scale); },
      Kind::invalid_argument, "scale mismatch" },
    { "multiply_plain level mismatch", [&](Ciphertext &c) { e.evaluator.multiply_plain_inplace(c, plow); },
      Kind::invalid_argument, "encrypted_ntt and plain_ntt parameter mismatch" },
    { "multiply_plain scale overflow", [&](Ciphertext &c) { e.evaluator.multiply_plain_inplace(c, big_scale); },
      Kind::invalid_argument, "scale out of bounds" },
    { "multiply null pool", [&](Ciphertext &c) { e.evaluator.multiply_inplace(c, x, MemoryPoolHandle()); },
      Kind::invalid_argument, "pool is uninitialized" },
    { "rotate without key", [&](Ciphertext &c) { e.evaluator.rotate_vector_inplace(c, 2, gk); },
      Kind::invalid_argument, "Galois key not present" },
    { "rotate composed without key", [&](Ciphertext &c) { e.evaluator.rotate_vector_inplace(c, 3, gk); },
      Kind::invalid_argument, "Galois key not present" },
    { "rotate too far", [&](Ciphertext &c) { e.evaluator.rotate_vector_inplace(c, 4096, gk); },
      Kind::invalid_argument, "step count too large" },
    { "rotate with foreign keys", [&](Ciphertext &c) { e.evaluator.rotate_vector_inplace(c, 1, empty_galois); },
      Kind::invalid_argument, "galois_keys is not valid for encryption parameters" },
    { "rotate size 3", [&](Ciphertext &) {
        // Rotation needs size 2, so a size-3 input must be refused before any key switch.
        Ciphertext y = triple;
        e.evaluator.rotate_vector_inplace(y, 1, gk);
      },
      Kind::invalid_argument, "encrypted size must be 2" },
    { "rotate not NTT", [&](Ciphertext &) {
        Ciphertext y = not_ntt;
        e.evaluator.rotate_vector_inplace(y, 1, gk);
      },
      Kind::invalid_argument, "CKKS encrypted must be in NTT form" },
    { "conjugate without key", [&](Ciphertext &c) { e.evaluator.complex_conjugate_inplace(c, gk); },
      Kind::invalid_argument, "Galois key not present" },
    { "add_many empty", [&](Ciphertext &c) { e.evaluator.add_many({}, c); }, Kind::invalid_argument,
      "encrypteds cannot be empty" },
    { "multiply by an empty ciphertext", [&](Ciphertext &c) {
        Ciphertext empty;
        // Resized to zero components at c's level. The NTT flag and scale are then copied so that
        // level, NTT and scale checks pass and only the emptiness check is left to fail.
        empty.resize(e.context, c.parms_id(), 0);
        empty.is_ntt_form() = true;
        empty.scale() = c.scale();
        e.evaluator.multiply_inplace(c, empty);
      },
      Kind::invalid_argument, "encrypted1 or encrypted2 is empty" },
    { "plain mod switch at the end", [&](Ciphertext &) {
        // plast is already at the last level, with nothing below it.
        Plaintext q = plast;
        e.evaluator.mod_switch_to_next_inplace(q);
      },
      Kind::invalid_argument, "end of modulus switching chain reached" },
    { "plain mod switch upwards", [&](Ciphertext &) {
        // plow sits one level down, so first_parms_id lies above it.
        Plaintext q = plow;
        e.evaluator.mod_switch_to_inplace(q, e.context.first_parms_id());
      },
      Kind::invalid_argument, "cannot switch to higher level modulus" },
  };

  for (const auto &c : cases) {
    Ciphertext operand = x;
    std::string before = savedBytes(operand);
    // Most specific clauses come first. out_of_range and invalid_argument both derive from
    // logic_error, so the last clause only sees other logic_error types, and exceptions outside
    // logic_error escape and fail the test.
    try {
      c.call(operand);
      ADD_FAILURE() << c.name << ": no exception";
      // Skips the unchanged check, since the missing exception is already reported.
      continue;
    } catch (const std::out_of_range &ex) {
      EXPECT_EQ(c.kind, Kind::out_of_range) << c.name << ": " << ex.what();
      EXPECT_STREQ(ex.what(), c.message) << c.name;
    } catch (const std::invalid_argument &ex) {
      EXPECT_EQ(c.kind, Kind::invalid_argument) << c.name << ": " << ex.what();
      EXPECT_STREQ(ex.what(), c.message) << c.name;
    } catch (const std::logic_error &ex) {
      EXPECT_EQ(c.kind, Kind::logic_error) << c.name << ": " << ex.what();
      EXPECT_STREQ(ex.what(), c.message) << c.name;
    }
    // A call that throws must leave its operand byte-identical to the copy taken before it.
    EXPECT_EQ(savedBytes(operand), before) << c.name << ": the operand changed";
  }
}

TEST(EvaluatorTest, FailedRotationLeavesCiphertextUnchanged)
{
  Engine &e = smallEngine();
  GaloisKeys only_minus_one;
  e.keygen.create_galois_keys(std::vector<int>{ -1 }, only_minus_one);
  Ciphertext x = e.encrypt(randomValues(2048, 14), std::pow(2.0, 30));
  std::string before = savedBytes(x);
  // 3 = -1 + 4: the first term has a key, the second does not.
  EXPECT_THROW(e.evaluator.rotate_vector_inplace(x, 3, only_minus_one), std::invalid_argument);
  EXPECT_EQ(savedBytes(x), before);

  Ciphertext not_ntt = x;
  not_ntt.is_ntt_form() = false;
  std::string not_ntt_before = savedBytes(not_ntt);
  // A non-NTT ciphertext must be refused even though a valid -1 key exists, and its data must stay
  // untouched.
  EXPECT_THROW(e.evaluator.rotate_vector_inplace(not_ntt, -1, only_minus_one), std::invalid_argument);
  EXPECT_EQ(savedBytes(not_ntt), not_ntt_before);
}

TEST(EvaluatorTest, MultiLevelSwitchFailingBelowLeavesCiphertextUnchanged)
{
  Engine &e = katEngine();
  // 2^70 fits the first level (140 bits) and the next (100) but not the last (60).
  Ciphertext x = e.encrypt(randomValues(8, 16), std::pow(2.0, 70));
  std::string before = savedBytes(x);
  try {
    // One call crosses two levels, and the scale check only fails at the last one. Equal bytes
    // afterwards show that no intermediate level was written back.
    e.evaluator.mod_switch_to_inplace(x, e.context.last_parms_id());
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument &ex) {
    EXPECT_STREQ(ex.what(), "scale out of bounds");
  }
  EXPECT_EQ(savedBytes(x), before);

  // Rescaling divides the scale each step, so it has no such bound; a
  // multi-step rescale works on a copy and replaces the ciphertext at the end.
  Ciphertext y = e.encrypt(randomValues(8, 17), std::pow(2.0, 100));
  e.evaluator.rescale_to_inplace(y, e.context.last_parms_id());
  EXPECT_EQ(y.parms_id(), e.context.last_parms_id());
}

TEST(EvaluatorTest, ConstEvaluatorServesManyThreads)
{
  Engine &e = smallEngine();
  GaloisKeys keys;
  e.keygen.create_galois_keys(std::vector<int>{ 1 }, keys);
  Values a = randomValues(2048, 15);
  Ciphertext x = e.encrypt(a, std::pow(2.0, 15));
  Ciphertext reference;
  // The reference is computed on this thread before any worker starts.
  e.evaluator.square(x, reference);
  e.evaluator.relinearize_inplace(reference, e.relin_keys);
  e.evaluator.rotate_vector_inplace(reference, 1, keys);
  std::string expected = savedBytes(reference);

  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); t++) {
    // t is captured by value, and each thread writes only results[t]. x, the keys and the
    // evaluator are shared by all threads and only read.
    threads.emplace_back([&, t]() {
      Ciphertext y;
      e.evaluator.square(x, y);
      e.evaluator.relinearize_inplace(y, e.relin_keys);
      e.evaluator.rotate_vector_inplace(y, 1, keys);
      results[t] = savedBytes(y);
    });
  }
  for (auto &thread : threads) {
    // All threads are joined before results is read.
    thread.join();
  }
  for (const auto &result : results) {
    EXPECT_EQ(result, expected);
  }
}

TEST(EvaluatorTest, InPlaceAndCopyingLevelChangesGiveTheSameCiphertext)
{
  Engine &e = katEngine();
  // Squares stay within the single last prime at this scale.
  Ciphertext x = e.encrypt(randomValues(64, 31), std::pow(2.0, 25));
  // Size 3 as well as size 2: the in-place forms move every component down.
  Ciphertext size3;
  // size3 has scale 2^50, so both sizes go through each level change.
  e.evaluator.square(x, size3);
  for (const Ciphertext *input : { &x, &size3 }) {
    Ciphertext copied;
    e.evaluator.rescale_to_next(*input, copied);
    Ciphertext in_place = *input;
    e.evaluator.rescale_to_next_inplace(in_place);
    EXPECT_EQ(savedBytes(in_place), savedBytes(copied)) << "rescale, size " << input->size();

    Ciphertext twice;
    e.evaluator.rescale_to_next(copied, twice);
    Ciphertext to_last = *input;
    // One rescale_to call to the last level must match two chained rescale_to_next calls.
    e.evaluator.rescale_to_inplace(to_last, twice.parms_id());
    EXPECT_EQ(savedBytes(to_last), savedBytes(twice)) << "rescale_to, size " << input->size();

    Ciphertext switched;
    e.evaluator.mod_switch_to_next(*input, switched);
    Ciphertext switched_in_place = *input;
    e.evaluator.mod_switch_to_next_inplace(switched_in_place);
    EXPECT_EQ(savedBytes(switched_in_place), savedBytes(switched)) << "mod switch, size " << input->size();
    Ciphertext switched_twice;
    e.evaluator.mod_switch_to_next(switched, switched_twice);
    Ciphertext switched_to = *input;
    // One mod_switch_to call across two levels must match two chained single steps.
    e.evaluator.mod_switch_to_inplace(switched_to, switched_twice.parms_id());
    EXPECT_EQ(savedBytes(switched_to), savedBytes(switched_twice)) << "mod_switch_to, size " << input->size();
    // Dropping primes keeps the remaining residues word for word.
    const std::size_t n = 8192;
    for (std::size_t c = 0; c < input->size(); c++) {
      for (std::size_t j = 0; j < 1; j++) {
        EXPECT_TRUE(std::equal(
          input->data(c) + j * n, input->data(c) + (j + 1) * n, switched_twice.data(c) + j * n));
      }
    }
  }
}

TEST(EvaluatorTest, KeySwitchingKeepsValuesAtEveryLevel)
{
  Engine &e = katEngine();
  GaloisKeys keys;
  e.keygen.create_galois_keys(std::vector<int>{ 1 }, keys);
  Values a = randomValues(4096, 37);
  Ciphertext x = e.encrypt(a, std::pow(2.0, 40));
  Values squares(a.size());
  for (std::size_t i = 0; i < a.size(); i++) {
    squares[i] = a[i] * a[i];
  }
  // Three, two and one data primes: every digit count of the key switch, with
  // digits reduced into smaller primes as well as copied into larger ones.
  for (int level = 0; level < 3; level++) {
    Ciphertext rotated_x;
    // Named rotated_x so it does not hide the helper rotated used on the next line.
    e.evaluator.rotate_vector(x, 1, keys, rotated_x);
    EXPECT_LT(maxError(e.decrypt(rotated_x), rotated(a, 1)), 1e-3) << "rotation at level " << level;
    if (level < 2) {
      // The squared scale 2^80 does not fit under the last prime alone.
      Ciphertext squared;
      e.evaluator.square(x, squared);
      e.evaluator.relinearize_inplace(squared, e.relin_keys);
      EXPECT_LT(maxError(e.decrypt(squared), squares), 1e-3) << "relinearization at level " << level;
      // Moves x one level down for the next round. The last round skips this, since no level lies
      // below.
      e.evaluator.mod_switch_to_next_inplace(x);
    }
  }
}

TEST(EvaluatorTest, EncryptorAndDecryptorServeManyThreads)
{
  Engine &e = smallEngine();
  Values a = randomValues(2048, 41);
  Plaintext plain;
  e.encoder.encode(a, std::pow(2.0, 30), plain);
  // Starts at 1e9, so a thread that never writes its slot fails the check.
  std::vector<double> errors(4, 1e9);
  std::vector<std::string> bytes(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < errors.size(); t++) {
    threads.emplace_back([&, t]() {
      Ciphertext encrypted;
      // One encryptor is shared by all threads, while each thread builds its own Decryptor below.
      e.encryptor->encrypt(plain, encrypted);
      bytes[t] = savedBytes(encrypted);
      Plaintext decrypted;
      Decryptor decryptor(e.context, e.keygen.secret_key());
      decryptor.decrypt(encrypted, decrypted);
      Values values;
      e.encoder.decode(decrypted, values);
      errors[t] = maxError(values, a);
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  for (std::size_t t = 0; t < errors.size(); t++) {
    EXPECT_LT(errors[t], 1e-3) << "thread " << t;
    // Compares every pair of threads once. Equal bytes would mean two encryptions drew the same
    // randomness.
    for (std::size_t u = 0; u < t; u++) {
      EXPECT_NE(bytes[t], bytes[u]) << "each encryption draws fresh randomness";
    }
  }
}
