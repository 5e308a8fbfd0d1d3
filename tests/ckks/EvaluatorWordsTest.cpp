// The element-wise operations and rescaling on fixed words: every result is
// compared with the digest of the words the engine gave when these cases
// were written, on whichever kernel path runs (VANTELIS_CKKS_KERNELS). The
// inputs are random residues with the extremes 0, 1, q - 2 and q - 1 spread
// among them, on chains whose dropped prime is larger, smaller and mixed
// against the primes that remain.

#include "EngineTestUtil.h"

#include "seal/ciphertext.h"
#include "seal/context.h"
#include "seal/evaluator.h"
#include "seal/plaintext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace seal;

namespace {

SEALContext wordsContext(const std::vector<int> &bits)
{
  EncryptionParameters parms(scheme_type::ckks);
  parms.set_poly_modulus_degree(4096);
  // Each entry of bits is one prime's size, so the chain has bits.size() primes; for { 60, 50, 40,
  // 30, 60 } that is 240 bits in all.
  parms.set_coeff_modulus(CoeffModulus::Create(4096, bits));
  // The true expands the chain so that each level below the first exists and rescale_to_next has a
  // target; sec_level_type::none lets chains of up to 240 bits stand at degree 4096, which the
  // standard security table would refuse.
  return SEALContext(parms, true, sec_level_type::none);
}

// Residues below each block's prime; every 61st word is an extreme.
void fillWords(std::uint64_t *data, std::size_t polys, const SEALContext::ContextData &level, std::mt19937_64 &engine)
{
  // The primes are those of the given level, so at the first data level the last prime of the
  // chain is not among them.
  const auto &primes = level.parms().coeff_modulus();
  const std::size_t n = level.parms().poly_modulus_degree();
  for (std::size_t p = 0; p < polys; p++) {
    for (std::size_t j = 0; j < primes.size(); j++) {
      const std::uint64_t q = primes[j].value();
      const std::uint64_t extremes[4] = { 0, 1, q - 2, q - 1 };
      // Words are laid out polynomial by polynomial and, within each, prime by prime, n words per
      // block: polynomial 1 at prime 2 of a 4-prime level starts at (1 * 4 + 2) * 4096 = 24576.
      std::uint64_t *block = data + (p * primes.size() + j) * n;
      for (std::size_t k = 0; k < n; k++) {
        // Words k = 0, 61, 122 and 183 get 0, 1, q - 2 and q - 1, and k = 244 starts again at 0;
        // all other words are random below q, so every word stays a residue of its prime.
        block[k] = k % 61 == 0 ? extremes[(k / 61) % 4] : engine() % q;
      }
    }
  }
}

Ciphertext wordsCiphertext(const SEALContext &context, std::size_t size, std::mt19937_64 &engine)
{
  auto level = context.first_context_data();
  Ciphertext ct(context, level->parms_id());
  ct.resize(size);
  // The words are written directly, with no encryption, so results are compared word for word;
  // marking the data as NTT form matches what the CKKS evaluator operates on.
  ct.is_ntt_form() = true;
  ct.scale() = std::pow(2.0, 30);
  fillWords(ct.data(), size, *level, engine);
  return ct;
}

Plaintext wordsPlaintext(const SEALContext &context, std::mt19937_64 &engine)
{
  auto level = context.first_context_data();
  Plaintext plain(level->parms().coeff_modulus().size() * level->parms().poly_modulus_degree());
  fillWords(plain.data(), 1, *level, engine);
  // parms_id is set only after the data is written and ties the plaintext to the same level as the
  // ciphertexts, which multiply_plain requires.
  plain.parms_id() = level->parms_id();
  // Scale 2^20 against the ciphertexts' 2^30 gives a product scale of 2^50, and multiplying two
  // ciphertexts gives 2^60; both stay below the bit count of every first level here, 140 bits at
  // the least.
  plain.scale() = std::pow(2.0, 20);
  return plain;
}

// The digests of the results, in a fixed order, for one chain.
std::vector<std::string> wordsDigests(const std::vector<int> &bits)
{
  using ckks_test::Sha256;
  SEALContext context = wordsContext(bits);
  Evaluator evaluator(context);
  // The seed depends on the chain, 5060 for { 60, 50, 40, 30, 60 } and 4040 for { 40, 60, 40, 50
  // }; since x, y, x3 and plain draw from one engine in this order, reordering them changes every
  // digest.
  std::mt19937_64 engine(bits.size() * 1000 + static_cast<std::size_t>(bits[0]));
  const Ciphertext x = wordsCiphertext(context, 2, engine);
  const Ciphertext y = wordsCiphertext(context, 2, engine);
  const Ciphertext x3 = wordsCiphertext(context, 3, engine);
  const Plaintext plain = wordsPlaintext(context, engine);
  auto digest = [](const Ciphertext &c) {
    std::stringstream stream;
    // Uncompressed saving makes the digest cover the level, size, scale and NTT flag along with
    // the words, and keeps it independent of any compressor's output.
    c.save(stream, compr_mode_type::none);
    return Sha256::hex(stream.str());
  };
  std::vector<std::string> out;
  // Each operation starts from a fresh copy of x or x3, so no result feeds the next.
  Ciphertext r = x;
  evaluator.rescale_to_next_inplace(r);
  out.push_back(digest(r));
  Ciphertext r3;
  // rescale_to_next writes to a separate output and must accept three polynomials, the size an
  // unrelinearized product has.
  evaluator.rescale_to_next(x3, r3);
  out.push_back(digest(r3));
  r = x;
  evaluator.multiply_plain_inplace(r, plain);
  out.push_back(digest(r));
  r = x3;
  evaluator.multiply_plain_inplace(r, plain);
  out.push_back(digest(r));
  r = x;
  evaluator.add_inplace(r, y);
  out.push_back(digest(r));
  r = x;
  evaluator.sub_inplace(r, y);
  out.push_back(digest(r));
  r = x;
  // Two size-2 operands give a size-3 result, since no relinearization follows.
  evaluator.multiply_inplace(r, y);
  out.push_back(digest(r));
  return out;
}

} // namespace

TEST(EvaluatorWordsTest, ElementwiseAndRescaleKeepTheirWords)
{
  const std::vector<std::pair<std::vector<int>, std::vector<std::string>>> cases = {
    { { 60, 50, 40, 30, 60 },
      { "0eb9da2db60165f05a7e40dad18ee06eb77d4f8426cc4a05fe13c783294051ba",
        "7fe3070198e9dc332a53a018197b5d57ef4d4d672bc233a63127b1b8f6e8e818",
        "a25299312411fbdd550a1c78989e316414142ca538686a72dcdaf443b34df373",
        "901179157ca82ba9f0da98d803f87ea41bbf57642e149368cf0c31ffb1610d62",
        "1e963d6bb46c18b1c439893d20246e4e6bd10029e8e8d91418a8fa1d2c86c8bf",
        "7a306b843aa26ad7a53959658e591bb3c7112e63774d98d6f62efaa4d68ce93a",
        "f2f8f14f2577782c03980fd66430457e41d3a807293a7cbc9935be33668beb60" } },
    { { 30, 40, 50, 60, 60 },
      { "0ab4a6ec8e8534d4a1a9aeda1864343dc7b995e29788ff9b08c08df51878c92e",
        "26984a1bfcd10684cf1c1bc5bff54b7f103676f1b5427ed5f452986a27ee8429",
        "125c11dffe9e973f4baa7bf93282cb7013cbd2c8fec42edbfd62ebaddeac724b",
        "ca13440388a102311452765d6a53b0d6187bd5460ac967fe8a9f46343d23a1da",
        "60d1e9c848bf4b277f47f3664854a2b4dbd876cacdc7a666d2914cb0b33c782e",
        "89be7db10ba0846d317541ce8dd2a41db6e43cfb26a5dd889859e4b93f095d9f",
        "5f4f16d58896a438192f4f50467b3b2307ad2982fe9a0cfd14a94e4bf19c23a7" } },
    { { 40, 60, 40, 50 },
      { "824087f842db2b524efbbe04acbdbb3232b02c5a194919f2460963d4ed7845b1",
        "710bfad94904e5139c7285580252ef866a66a057a8a2dce265e81c98d703f225",
        "18983f7419d3851016acdc102bfbb56c73d22f847221b7502d50d88855ebf5d1",
        "6cccda46a661bc6e3e74ef6a5ba4d803d93acf853118433ddcdedd18735d5959",
        "664a0ba5e9f786a689390ab0c3da0256b76ff07b64653bdb5cf062c377bbfc06",
        "6e775325eea433837f958dfd810db4b1b8b02dd0abbe5f7b621d2052cb8fc721",
        "4402d30d80c63be4db6bd69d9514ae84274a0a8c060b39442bcacca90588caff" } },
    { { 60, 40, 40, 60 },
      { "a0df64eb32ff4fe288921271c2ed623a1abfa2fe52b2c626db9f32bb98a73d9b",
        "4683c42cd1946cf94cab3d6687264530ec1bc0e97762ed2f7be549f8ec2474da",
        "f93b8ce047d76751555d3d568e5577f2d9d1bf3ebb508a3e77b2b266fbf271f2",
        "5e42cc26c6335db4f9ba93a5df3d07e2d27c29ff2e35d870aa2649ed85797dd8",
        "81e0538744d1ad972be06b3ef55acc93eab058fd1817d912c43d0a9d31540a74",
        "c330a9af2c18c2235bec9adec673e5337c9b839e04215ca1f280bece598f05c2",
        "4bf98e79272e365926cb4e4e672402d94465be7073d744eb1fd7c3c0a681548a" } },
  };
  for (const auto &c : cases) {
    const auto got = wordsDigests(c.first);
    // Stopping here when the counts differ keeps names[i] and c.second[i] within their seven
    // entries.
    ASSERT_EQ(got.size(), c.second.size());
    // The names follow the order in which wordsDigests pushes its results.
    const char *names[] = { "rescale", "rescale size 3", "multiply_plain", "multiply_plain size 3", "add", "sub",
                            "multiply" };
    for (std::size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i], c.second[i]) << names[i] << " on a chain of " << c.first.size() << " primes, first "
                                     << c.first[0] << " bits";
    }
  }
}
