#include "EngineTestUtil.h"

#include "seal/ciphertext.h"
#include "seal/ckks.h"
#include "seal/encryptor.h"
#include "seal/evaluator.h"
#include "seal/keygenerator.h"
#include "seal/plaintext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

using namespace seal;
using namespace ckks_test;

namespace {

// Saved bytes of every object of a seeded pipeline: keys, encoding,
// encryption, multiplication with relinearization and rescaling, rotation.
std::vector<std::string> seededPipeline()
{
  SEALContext context = makeKatContext();
  KeyGenerator keygen(context);
  PublicKey pk;
  keygen.create_public_key(pk);
  RelinKeys rk;
  keygen.create_relin_keys(rk);
  GaloisKeys gk;
  keygen.create_galois_keys(std::vector<int>{ 1 }, gk);
  CKKSEncoder encoder(context);
  Encryptor encryptor(context, pk);
  Evaluator evaluator(context);

  std::vector<std::complex<double>> values(encoder.slot_count());
  for (std::size_t k = 0; k < values.size(); k++) {
    values[k] = { std::sin(0.01 * static_cast<double>(k)), 0.5 };
  }
  Plaintext plain;
  encoder.encode(values, std::pow(2.0, 40), plain);
  Ciphertext x;
  encryptor.encrypt(plain, x);
  Ciphertext product;
  evaluator.multiply(x, x, product);
  evaluator.relinearize_inplace(product, rk);
  evaluator.rescale_to_next_inplace(product);
  Ciphertext rotated;
  evaluator.rotate_vector(x, 1, gk, rotated);
  return { savedSha(keygen.secret_key()), savedSha(pk), savedSha(rk), savedSha(gk), savedSha(plain),
           savedSha(x), savedSha(product), savedSha(rotated) };
}

} // namespace

TEST(NttKernelPipelineTest, VectorAndPortableTransformsGiveIdenticalCiphertexts)
{
  const bool had_vector = util::ntt_vector_kernels_active();
  util::set_ntt_vector_kernels(false);
  const auto portable = seededPipeline();
  const bool vector_available = util::set_ntt_vector_kernels(true);
  const auto vector = seededPipeline();
  util::set_ntt_vector_kernels(had_vector);
  EXPECT_EQ(portable, vector) << "vector kernels available: " << vector_available;
  // The pipeline is deterministic, so a repeat on either path agrees too.
  EXPECT_EQ(seededPipeline(), vector);
}
