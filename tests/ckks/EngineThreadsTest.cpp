// One context, one set of keys and one set of tools shared by several
// threads that each run a whole computation at once. Under ThreadSanitizer
// (docs/sanitizers-and-fuzzing.md) this is the run that shows a race inside
// the engine.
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
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace seal;
using namespace ckks_test;

namespace {

using Values = std::vector<std::complex<double>>;
using ckks_test::randomValues;

TEST(EngineThreadsTest, SharedContextKeysAndToolsServeAWholeComputationPerThread)
{
  // N = 4096: a 35-bit last prime above the 2^30 scale, one 30-bit prime to
  // rescale by, and a special prime above both for cheap key switching.
  SEALContext context(makeParms(4096, { 35, 30, 44 }, false));
  // One context and one set of keys are made here and shared by every thread below.
  KeyGenerator keygen(context);
  PublicKey public_key;
  keygen.create_public_key(public_key);
  RelinKeys relin_keys;
  keygen.create_relin_keys(relin_keys);
  GaloisKeys galois_keys;
  // Keys for exactly the two step counts the threads use, 1 and -3.
  keygen.create_galois_keys(std::vector<int>{ 1, -3 }, galois_keys);
  const CKKSEncoder encoder(context);
  const Encryptor encryptor(context, public_key);
  const Evaluator evaluator(context);
  Decryptor decryptor(context, keygen.secret_key());
  const double scale = std::pow(2.0, 30);
  // 2048 slots at N = 4096.
  const std::size_t slots = encoder.slot_count();

  const int threadCount = 4;
  const int rounds = 2;
  // Each entry starts at 1e9, far above the bound, so a run that never records its error still
  // fails the check below.
  std::vector<double> errors(threadCount * rounds, 1e9);
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; t++) {
    threads.emplace_back([&, t]() {
      for (int r = 0; r < rounds; r++) {
        // Run numbers 0 to 7 are distinct across threads and rounds. Each run therefore gets its
        // own seeds and its own entry in errors, and no two threads write the same element.
        const int run = t * rounds + r;
        const Values a = randomValues(slots, 100 + run);
        const Values b = randomValues(slots, 200 + run);
        // Even runs rotate by 1 and odd runs by -3.
        const int steps = run % 2 == 0 ? 1 : -3;

        Plaintext plain_a, plain_b;
        encoder.encode(a, scale, plain_a);
        encoder.encode(b, scale, plain_b);
        Ciphertext x, y;
        encryptor.encrypt(plain_a, x);
        encryptor.encrypt(plain_b, y);
        // The product has scale 2^60 and size 3. Relinearization brings the size back to 2, and
        // rescaling by the 30-bit prime brings the scale back near 2^30.
        evaluator.multiply_inplace(x, y);
        evaluator.relinearize_inplace(x, relin_keys);
        evaluator.rescale_to_next_inplace(x);
        evaluator.rotate_vector_inplace(x, steps, galois_keys);

        Plaintext decrypted;
        decryptor.decrypt(x, decrypted);
        Values got;
        encoder.decode(decrypted, got);
        Values expected(slots);
        const long n = static_cast<long>(slots);
        for (long i = 0; i < n; i++) {
          // Rotating by steps moves slot i + steps into slot i, and the double modulo keeps
          // negative indices in range: i = 0, steps = -3, n = 2048 gives -3 % 2048 = -3, then (-3
          // + 2048) % 2048 = 2045.
          const std::size_t source = static_cast<std::size_t>(((i + steps) % n + n) % n);
          expected[static_cast<std::size_t>(i)] = a[source] * b[source];
        }
        errors[static_cast<std::size_t>(run)] = maxError(got, expected);
      }
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  for (std::size_t run = 0; run < errors.size(); run++) {
    EXPECT_LT(errors[run], 1e-3) << "run " << run;
  }
}

TEST(EngineThreadsTest, KeysMadeAndObjectsReloadedInEachThreadOverASharedContext)
{
  // Each thread makes its own rotation key from the shared secret key, sends
  // it and a ciphertext through a compressed stream (the seeded key form is
  // expanded on load) and rotates with what it loaded.
  SEALContext context(makeParms(4096, { 35, 30, 44 }, false));
  KeyGenerator keygen(context);
  PublicKey public_key;
  keygen.create_public_key(public_key);
  const CKKSEncoder encoder(context);
  const Encryptor encryptor(context, public_key);
  const Evaluator evaluator(context);
  Decryptor decryptor(context, keygen.secret_key());
  const double scale = std::pow(2.0, 30);
  const std::size_t slots = encoder.slot_count();
  // Encrypted once here; the threads only save it, never change it.
  const Values a = randomValues(slots, 7);
  Plaintext plain;
  encoder.encode(a, scale, plain);
  Ciphertext shared;
  encryptor.encrypt(plain, shared);

  const std::vector<int> steps = { 1, 2, -1, 5 };
  // Same 1e9 sentinel: a thread that never finishes leaves its step failing.
  std::vector<double> errors(steps.size(), 1e9);
  std::vector<std::string> failures(steps.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < steps.size(); t++) {
    threads.emplace_back([&, t]() {
      // An exception escaping a thread function calls std::terminate, so each thread catches and
      // records the message for the main thread to report after the join.
      try {
        // A second generator built from the shared secret key makes keys that work on ciphertexts
        // made under the shared public key.
        KeyGenerator own(context, keygen.secret_key());
        std::stringstream keyStream;
        own.create_galois_keys(std::vector<int>{ steps[t] }).save(keyStream, compr_mode_type::zstd);
        GaloisKeys keys;
        keys.load(context, keyStream);

        std::stringstream ciphertextStream;
        // Every thread saves the same shared ciphertext, so concurrent reads of one object are
        // exercised as well.
        shared.save(ciphertextStream, compr_mode_type::zlib);
        Ciphertext x;
        x.load(context, ciphertextStream);
        evaluator.rotate_vector_inplace(x, steps[t], keys);

        Plaintext decrypted;
        decryptor.decrypt(x, decrypted);
        Values got;
        encoder.decode(decrypted, got);
        const long n = static_cast<long>(slots);
        Values expected(slots);
        for (long i = 0; i < n; i++) {
          expected[static_cast<std::size_t>(i)] = a[static_cast<std::size_t>(((i + steps[t]) % n + n) % n)];
        }
        errors[t] = maxError(got, expected);
      } catch (const std::exception &e) {
        failures[t] = e.what();
      }
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  for (std::size_t t = 0; t < steps.size(); t++) {
    // An empty message means the thread finished without throwing.
    EXPECT_EQ(failures[t], "") << "step " << steps[t];
    EXPECT_LT(errors[t], 1e-3) << "step " << steps[t];
  }
}

} // namespace
