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

// The seeded pipeline's bytes: the speed work on transforms, key switching
// and rescaling must not move a single word. The keys, the plaintext, the
// ciphertext and the plain product are the bytes the engine first gave. The
// relinearized product, the rotation and what is computed from the rotation
// (square, sums, decryption) differ from those first bytes in their low bits
// since key switching centres its digits (less noise near slots 0 and N/2).
TEST(NttKernelPipelineTest, SeededPipelineKeepsItsKnownBytes)
{
  const std::vector<std::string> known = {
    "cc222ec91cae90a654e1990f36167e22b538a895e742aa9fcf5e8495cf1b366b",
    "90811d4b822eb7e625f0d7011410d9dfb49b408963fc177ccd3637612c44ef7c",
    "a3cd7fb0081de9f44c8dc4c3de7186a3bb6a7ba7b8055f5b443e6bdab7a5e195",
    "6387ebe2a6927ae3815ae093045359ddfdbf42c7862bf0de0191b17f18b60d15",
    "9baac65e5eb37fa0a3ebd6e3bd93520eee95248ed171c9f6183e30e6a0e11b89",
    "16590183c64e4fefa613991a6909acdf51b499c7565112d87f7338e615660ac5",
    "12fa433415b450d9c3650eb350f9eb9c937a765a1c2acc4f2f867e564f8a16c1",
    "8e713e5c522512c95d53daccf8ba4a5cb670d45c55f03b6f6e76f1f1753086d4",
    "f8feb0d9bbe2835aaebf19f085d63869468d94bd5c334ed2c31f7a3323e3603e",
    "60d33d86e8dc07d766e452a9c87d9a3c094b985ba8d84f50a0077dbaf222efe1",
    "e1c57e18644e7244d7a53854bf5f4bbc852b5512845005d2f1b0911f3a2d1f99",
    "634a122f668c28dd4ca69e84439fe4582f9cc47713318148cf3e17a7b9786824",
  };
  const char *names[] = { "secret key", "public key", "relin keys", "galois keys", "plaintext", "ciphertext",
                          "relinearized rescaled product", "rotation", "plain product", "square", "sums",
                          "decryption of size 3" };
  const auto got = seededPipeline();
  ASSERT_EQ(got.size(), known.size());
  for (std::size_t i = 0; i < known.size(); i++) {
    EXPECT_EQ(got[i], known[i]) << names[i];
  }
}
