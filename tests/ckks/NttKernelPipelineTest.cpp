#include "EngineTestUtil.h"

#include "seal/ciphertext.h"
#include "seal/ckks.h"
#include "seal/decryptor.h"
#include "seal/encryptor.h"
#include "seal/evaluator.h"
#include "seal/keygenerator.h"
#include "seal/plaintext.h"
#include "seal/util/elementwise.h"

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
  // The element-wise operations: plain product, square, sum, difference,
  // negation, and the decryption of a size-3 result.
  Ciphertext plain_product;
  evaluator.multiply_plain(x, plain, plain_product);
  Ciphertext squared;
  evaluator.square(rotated, squared);
  Ciphertext mixed;
  evaluator.sub(x, rotated, mixed);
  evaluator.add_inplace(mixed, x);
  evaluator.negate_inplace(mixed);
  Decryptor decryptor(context, keygen.secret_key());
  Plaintext decrypted;
  decryptor.decrypt(squared, decrypted);
  return { savedSha(keygen.secret_key()), savedSha(pk), savedSha(rk), savedSha(gk), savedSha(plain),
           savedSha(x), savedSha(product), savedSha(rotated), savedSha(plain_product), savedSha(squared),
           savedSha(mixed), savedSha(decrypted) };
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

// Every kernel path (element-wise arithmetic and transforms together) gives
// the portable path's bytes; paths the processor lacks are skipped.
TEST(NttKernelPipelineTest, EveryKernelPathGivesThePortableBytes)
{
  const util::KernelPath saved = util::kernel_path();
  util::set_kernel_path(util::KernelPath::portable);
  const auto portable = seededPipeline();
  for (util::KernelPath path : { util::KernelPath::avx2, util::KernelPath::avx512, util::KernelPath::avx512ifma }) {
    if (util::set_kernel_path(path) != path) {
      continue;
    }
    EXPECT_EQ(seededPipeline(), portable) << util::kernel_path_name(path);
  }
  util::set_kernel_path(saved);
}
