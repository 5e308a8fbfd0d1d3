// Key switching spreads its error evenly over the slots. With N = 8192, the
// primes {41, 30, 30, 41} and a scale of 2^30, a digit taken in [0, q_J)
// instead of centred put about a hundred times the median slot's error into
// slot 0 (the slot whose root lies nearest 1), above 1e-3 for a few key sets
// in a hundred, on every rotation, conjugation and relinearisation.

#include "EngineTestUtil.h"

#include "seal/ciphertext.h"
#include "seal/ckks.h"
#include "seal/decryptor.h"
#include "seal/encryptor.h"
#include "seal/evaluator.h"
#include "seal/keygenerator.h"
#include "seal/plaintext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace seal;

namespace {

constexpr double kScale = 1073741824.0; // 2^30

// A size-3 ciphertext's key-switching error alone: what relinearisation adds
// to the decryption, decoded at the scale of a fresh ciphertext (the product's
// own scale would shrink it by 2^30, and rescaling would bury it under the
// rounding of the division).
std::vector<std::complex<double>> relinearisationError(
  const SEALContext &context, const Evaluator &evaluator, Decryptor &decryptor, const CKKSEncoder &encoder,
  const RelinKeys &relin_keys, const Ciphertext &x)
{
  Ciphertext product;
  evaluator.multiply(x, x, product);
  Plaintext before;
  decryptor.decrypt(product, before);
  evaluator.relinearize_inplace(product, relin_keys);
  Plaintext after;
  decryptor.decrypt(product, after);

  const auto &primes = context.get_context_data(after.parms_id())->parms().coeff_modulus();
  const std::size_t n = context.get_context_data(after.parms_id())->parms().poly_modulus_degree();
  for (std::size_t j = 0; j < primes.size(); j++) {
    const std::uint64_t q = primes[j].value();
    for (std::size_t k = j * n; k < (j + 1) * n; k++) {
      after.data()[k] = after.data()[k] >= before.data()[k] ? after.data()[k] - before.data()[k]
                                                            : after.data()[k] + q - before.data()[k];
    }
  }
  after.scale() = kScale;
  std::vector<std::complex<double>> error;
  encoder.decode(after, error);
  return error;
}

} // namespace

// Per-slot mean errors over 200 fresh key sets, after rotations by 1 and -1,
// conjugation, and the key switching of relinearisation: the worst slot's
// mean stays within twice the median slot's, and no slot of any key set
// reaches 1e-3. Digits taken in [0, q_J) fail both by far: slot 0's mean
// near 6e-4 against a median near 6e-6, and single errors near 2e-3.
TEST(KeySwitchNoiseTest, NoSlotGathersTheKeySwitchingError)
{
  const std::size_t key_sets = 200;
  const SEALContext context(ckks_test::makeParms(8192, { 41, 30, 30, 41 }, false));
  ASSERT_TRUE(context.parameters_set());
  const CKKSEncoder encoder(context);
  const std::size_t slots = encoder.slot_count();
  const Evaluator evaluator(context);
  const util::GaloisTool &galois = *context.key_context_data()->galois_tool();
  const std::vector<std::uint32_t> elts{ galois.get_elt_from_step(1), galois.get_elt_from_step(-1),
                                         galois.get_elt_from_step(0) };

  std::vector<double> values(slots);
  for (std::size_t i = 0; i < slots; i++) {
    values[i] = static_cast<double>(i % 8) / 4;
  }
  Plaintext plain;
  encoder.encode(values, kScale, plain);

  const char *names[] = { "rotate(1)", "rotate(-1)", "conjugation", "relinearisation" };
  std::vector<std::vector<double>> mean(4, std::vector<double>(slots, 0.0));
  struct Worst
  {
    double error = 0;
    std::size_t key_set = 0;
    std::size_t slot = 0;
  };
  std::vector<Worst> worst(4);
  auto record = [&](int op, std::size_t key_set, const std::vector<std::complex<double>> &decoded,
                    const std::function<double(std::size_t)> &expected) {
    ASSERT_EQ(decoded.size(), slots);
    for (std::size_t i = 0; i < slots; i++) {
      const double error = std::abs(decoded[i] - expected(i));
      mean[op][i] += error / static_cast<double>(key_sets);
      if (error > worst[op].error) {
        worst[op] = { error, key_set, i };
      }
    }
  };

  for (std::size_t key_set = 0; key_set < key_sets; key_set++) {
    KeyGenerator keygen(context);
    PublicKey public_key;
    keygen.create_public_key(public_key);
    RelinKeys relin_keys;
    keygen.create_relin_keys(relin_keys);
    GaloisKeys galois_keys;
    keygen.create_galois_keys(elts, galois_keys);
    const Encryptor encryptor(context, public_key);
    Decryptor decryptor(context, keygen.secret_key());

    Ciphertext x;
    encryptor.encrypt(plain, x);
    auto decoded = [&](const Ciphertext &c) {
      Plaintext p;
      decryptor.decrypt(c, p);
      std::vector<std::complex<double>> out;
      encoder.decode(p, out);
      return out;
    };
    Ciphertext result;
    evaluator.rotate_vector(x, 1, galois_keys, result);
    record(0, key_set, decoded(result), [&](std::size_t i) { return values[(i + 1) % slots]; });
    evaluator.rotate_vector(x, -1, galois_keys, result);
    record(1, key_set, decoded(result), [&](std::size_t i) { return values[(i + slots - 1) % slots]; });
    evaluator.complex_conjugate(x, galois_keys, result);
    record(2, key_set, decoded(result), [&](std::size_t i) { return values[i]; });
    record(3, key_set, relinearisationError(context, evaluator, decryptor, encoder, relin_keys, x),
           [](std::size_t) { return 0.0; });
  }

  for (int op = 0; op < 4; op++) {
    std::vector<double> sorted = mean[op];
    std::nth_element(sorted.begin(), sorted.begin() + slots / 2, sorted.end());
    const double median = sorted[slots / 2];
    const auto top = std::max_element(mean[op].begin(), mean[op].end());
    EXPECT_LE(*top, 2 * median) << names[op] << ": slot " << (top - mean[op].begin()) << " has a mean error of "
                                << *top << " against the median slot's " << median;
    EXPECT_LT(worst[op].error, 1e-3) << names[op] << ": key set " << worst[op].key_set << ", slot "
                                     << worst[op].slot;
  }
}
