// The engine's loaders of serialised parameters, plaintexts, ciphertexts and
// keys, fed truncated, oversized, bit-flipped and count-inflated variants of
// valid objects: each variant loads or is refused with an exception, a
// truncated one is refused, and a refusal leaves the target unchanged.
// VANTELIS_FUZZ_CASES and VANTELIS_FUZZ_SEED run a longer or other campaign.
#include "../fuzz/LoaderMutator.h"

#include "seal/ciphertext.h"
#include "seal/ckks.h"
#include "seal/context.h"
#include "seal/encryptionparams.h"
#include "seal/encryptor.h"
#include "seal/galoiskeys.h"
#include "seal/keygenerator.h"
#include "seal/modulus.h"
#include "seal/plaintext.h"
#include "seal/publickey.h"
#include "seal/relinkeys.h"
#include "seal/secretkey.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace seal;
namespace fuzz = vantelis::fuzz;

namespace {

// Saves with no compression, so the string is the object's own serialised bytes; runCampaign uses
// it both as the input the mutator changes and, through state(), as a byte-for-byte snapshot of a
// target.
template <typename T>
std::string saved(const T &object)
{
  std::ostringstream out;
  object.save(out, compr_mode_type::none);
  return out.str();
}

/// Runs the seeded cases derived from valid: load(in) loads into the
/// target, state() shows it.
void runCampaign(
  const std::string &what, const std::string &valid, const std::function<void(std::istream &)> &load,
  const std::function<std::string()> &state, int defaultCases)
{
  // Every failure below carries the object's name, since one test runs several campaigns.
  SCOPED_TRACE(what);
  {
    // The unmutated bytes must load first; otherwise every refusal below would say nothing about
    // the mutations. This also leaves the target holding the valid object's state.
    std::istringstream in(valid);
    ASSERT_NO_THROW(load(in)) << "the valid input does not load";
  }
  // fuzz::fuzzCaseCount receives defaultCases and returns the count to run. The seed goes into
  // every failure message, so a case can be rebuilt as mutate(valid, seed, i).
  const int cases = fuzz::fuzzCaseCount(defaultCases);
  const std::uint64_t seed = fuzz::fuzzSeed();
  int failures = 0;
  // Stops after five failures to keep the output short once a loader is plainly broken.
  for (int i = 0; i < cases && failures < 5; ++i)
  {
    const fuzz::MutatedCase c = fuzz::mutate(valid, seed, i);
    const std::string where = std::string(fuzz::mutationName(c.mutation)) + " case " + std::to_string(i) +
                              " of seed " + std::to_string(seed);
    // Taken again for each case, because a mutated input that loaded in an earlier case may have
    // changed the target.
    const std::string before = state();
    std::istringstream in(c.bytes);
    try
    {
      load(in);
    }
    catch (const std::exception &)
    {
      // A refusal by std::exception passes only if the target's saved bytes are exactly as before
      // the load.
      if (state() != before)
      {
        ADD_FAILURE() << where << ": a refused load changed the target";
        ++failures;
      }
      continue;
    }
    catch (...)
    {
      ADD_FAILURE() << where << ": refused with something not a std::exception";
      ++failures;
      continue;
    }
    // A load that succeeds passes for every mutation but truncation: a truncated stream lacks
    // bytes the valid object had, so loading it counts as a failure.
    if (c.mutation == fuzz::Mutation::TRUNCATED)
    {
      ADD_FAILURE() << where << ": " << c.bytes.size() << " of " << valid.size() << " bytes loaded";
      ++failures;
    }
  }
}

/// A small ring keeps every case quick.
class EngineLoadFuzzTest : public ::testing::Test
{
protected:
  // Two 27-bit primes at N = 1024 give 54 bits, twice the 27 that MaxBitCount(1024) allows, so the
  // context below is built with sec_level_type::none.
  static EncryptionParameters parms()
  {
    EncryptionParameters p(scheme_type::ckks);
    p.set_poly_modulus_degree(1024);
    p.set_coeff_modulus(CoeffModulus::Create(1024, { 27, 27 }));
    return p;
  }
  SEALContext context{ parms(), true, sec_level_type::none };
  // Declared after context, so it is built from an already constructed context.
  KeyGenerator keygen{ context };
};

TEST_F(EngineLoadFuzzTest, ParametersLoadOrRefuseCleanly)
{
  EncryptionParameters target(scheme_type::ckks);
  EncryptionParameters valid = parms();
  std::ostringstream out;
  valid.save(out, compr_mode_type::none);
  runCampaign(
    "encryption parameters", out.str(), [&](std::istream &in) { target.load(in); },
    [&] {
      std::ostringstream s;
      target.save(s, compr_mode_type::none);
      return s.str();
    },
    300);
}

TEST_F(EngineLoadFuzzTest, PlaintextsAndCiphertextsLoadOrRefuseCleanly)
{
  // plainTarget and cipherTarget start from a different value, so a refused load that overwrote
  // them would show up in state().
  CKKSEncoder encoder(context);
  Encryptor encryptor(context, keygen.secret_key());
  Plaintext plain, plainTarget;
  encoder.encode(std::vector<double>{ 1, 2, 3 }, std::pow(2.0, 20), plain);
  encoder.encode(std::vector<double>{ 7 }, std::pow(2.0, 20), plainTarget);
  runCampaign(
    "plaintext", saved(plain), [&](std::istream &in) { plainTarget.load(context, in); },
    [&] { return saved(plainTarget); }, 200);

  Ciphertext cipher, cipherTarget;
  encryptor.encrypt_symmetric(plain, cipher);
  encryptor.encrypt_symmetric(plainTarget, cipherTarget);
  runCampaign(
    "ciphertext", saved(cipher), [&](std::istream &in) { cipherTarget.load(context, in); },
    [&] { return saved(cipherTarget); }, 200);
}

TEST_F(EngineLoadFuzzTest, KeysLoadOrRefuseCleanly)
{
  KeyGenerator other(context);
  // Taken from a second generator, so the target's starting bytes differ from the key being
  // loaded.
  SecretKey secretTarget = other.secret_key();
  runCampaign(
    "secret key", saved(keygen.secret_key()), [&](std::istream &in) { secretTarget.load(context, in); },
    [&] { return saved(secretTarget); }, 200);

  PublicKey publicKey, publicTarget;
  keygen.create_public_key(publicKey);
  other.create_public_key(publicTarget);
  runCampaign(
    "public key", saved(publicKey), [&](std::istream &in) { publicTarget.load(context, in); },
    [&] { return saved(publicTarget); }, 200);

  RelinKeys relin, relinTarget;
  keygen.create_relin_keys(relin);
  other.create_relin_keys(relinTarget);
  runCampaign(
    "relinearisation keys", saved(relin), [&](std::istream &in) { relinTarget.load(context, in); },
    [&] { return saved(relinTarget); }, 100);

  GaloisKeys galois, galoisTarget;
  keygen.create_galois_keys(std::vector<int>{ 1, -1 }, galois);
  // The target holds keys for a different step, so it differs from the loaded keys in which keys
  // it holds, not only in their words.
  other.create_galois_keys(std::vector<int>{ 2 }, galoisTarget);
  runCampaign(
    "Galois keys", saved(galois), [&](std::istream &in) { galoisTarget.load(context, in); },
    [&] { return saved(galoisTarget); }, 100);
}

} // namespace
