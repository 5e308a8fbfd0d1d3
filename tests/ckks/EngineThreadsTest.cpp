// One context, one set of keys and one set of tools shared by several
// threads that each run a whole computation at once. Under ThreadSanitizer
// (see the README) this is the run that shows a race inside the engine.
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
#include <string>
#include <thread>
#include <vector>

using namespace seal;
using namespace ckks_test;

namespace {

using Values = std::vector<std::complex<double>>;

Values randomValues(std::size_t count, unsigned seed)
{
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  Values values(count);
  for (auto &v : values) {
    v = { dist(engine), dist(engine) };
  }
  return values;
}

TEST(EngineThreadsTest, SharedContextKeysAndToolsServeAWholeComputationPerThread)
{
  // N = 4096: a 35-bit last prime above the 2^30 scale, one 30-bit prime to
  // rescale by, and a special prime above both for cheap key switching.
  SEALContext context(makeParms(4096, { 35, 30, 44 }, false));
  KeyGenerator keygen(context);
  PublicKey public_key;
  keygen.create_public_key(public_key);
  RelinKeys relin_keys;
  keygen.create_relin_keys(relin_keys);
  GaloisKeys galois_keys;
  keygen.create_galois_keys(std::vector<int>{ 1, -3 }, galois_keys);
  const CKKSEncoder encoder(context);
  const Encryptor encryptor(context, public_key);
  const Evaluator evaluator(context);
  Decryptor decryptor(context, keygen.secret_key());
  const double scale = std::pow(2.0, 30);
  const std::size_t slots = encoder.slot_count();

  const int threadCount = 4;
  const int rounds = 2;
  std::vector<double> errors(threadCount * rounds, 1e9);
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; t++) {
    threads.emplace_back([&, t]() {
      for (int r = 0; r < rounds; r++) {
        const int run = t * rounds + r;
        const Values a = randomValues(slots, 100 + run);
        const Values b = randomValues(slots, 200 + run);
        const int steps = run % 2 == 0 ? 1 : -3;

        Plaintext plain_a, plain_b;
        encoder.encode(a, scale, plain_a);
        encoder.encode(b, scale, plain_b);
        Ciphertext x, y;
        encryptor.encrypt(plain_a, x);
        encryptor.encrypt(plain_b, y);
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

} // namespace
