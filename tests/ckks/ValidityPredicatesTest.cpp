/*
 * Checks three validity predicates of SEAL keys, plus is_valid_for, against a small key context.
 * Each test copies a key from one shared generated set and applies one change from a table. It
 * then expects a verdict from every predicate through expectVerdict. The changes push a residue up
 * to its prime, move the key to another level, break its NTT flag or polynomial count, or empty
 * its buffer. A last test checks that a context whose parameters were refused makes the metadata
 * check false for every object.
 */
#include "EngineTestUtil.h"

#include "seal/ciphertext.h"
#include "seal/galoiskeys.h"
#include "seal/keygenerator.h"
#include "seal/plaintext.h"
#include "seal/publickey.h"
#include "seal/relinkeys.h"
#include "seal/secretkey.h"
#include "seal/valcheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// The three validity predicates of keys: metadata (what sizes the data),
// buffer (the data has that size) and data (every word below its prime).

using namespace seal;
using namespace ckks_test;

namespace {

/// N = 8 with two 30-bit primes: keys small enough to build by the dozen.
struct TinyKeys
{
  // Security level none is what lets this N be accepted; the last test shows the same parameters
  // refused under the default level.
  TinyKeys() : context(makeParms(8, { 30, 30 }, false), true, sec_level_type::none), keygen(context)
  {
    keygen.create_public_key(public_key);
    keygen.create_relin_keys(relin_keys);
    // The Galois keys are built for rotation step 1 only; the galois cases find their generated
    // entry with get_index(3).
    keygen.create_galois_keys(std::vector<int>{ 1 }, galois_keys);
  }

  SEALContext context;
  KeyGenerator keygen;
  PublicKey public_key;
  RelinKeys relin_keys;
  GaloisKeys galois_keys;
};

TinyKeys &tiny()
{
  // Function-local static, built on the first call and shared by all tests, so each case changes a
  // copy and never these keys.
  static TinyKeys keys;
  return keys;
}

struct Verdict
{
  bool metadata;
  bool buffer;
  bool data;
};

// Checks each predicate on its own and labels each failure; is_valid_for is expected true only
// when buffer and data both hold, so the metadata verdict takes no part in that expectation.
template <class Key>
void expectVerdict(const std::string &label, const Key &key, const SEALContext &context, Verdict expected)
{
  EXPECT_EQ(is_metadata_valid_for(key, context), expected.metadata) << label << ": metadata";
  EXPECT_EQ(is_buffer_valid(key), expected.buffer) << label << ": buffer";
  EXPECT_EQ(is_data_valid_for(key, context), expected.data) << label << ": data";
  EXPECT_EQ(is_valid_for(key, context), expected.buffer && expected.data) << label << ": valid";
}

} // namespace

TEST(ValidityPredicatesTest, SecretKeyRules)
{
  TinyKeys &k = tiny();
  // q0 is the first prime of the key level. Word 3 lies within that prime's first N = 8 words, so
  // writing q0 there keeps every size and fails only the data check.
  const std::uint64_t q0 = k.context.key_context_data()->parms().coeff_modulus()[0].value();
  struct Case
  {
    std::string label;
    std::function<void(SecretKey &)> change;
    Verdict expected;
  };
  const std::vector<Case> cases{
    { "as generated", [](SecretKey &) {}, { true, true, true } },
    { "residue equal to its prime", [q0](SecretKey &sk) { sk.data()[3] = q0; }, { true, true, false } },
    { "at the first data level", [&](SecretKey &sk) { sk.parms_id() = k.context.first_parms_id(); },
      { false, true, false } },
    { "unknown level", [](SecretKey &sk) { sk.parms_id() = parms_id_type{ 1, 2, 3, 4 }; }, { false, true, false } },
    // The data test must not read words the buffer does not have.
    { "buffer shorter than its count", [](SecretKey &sk) { sk.data().dyn_array().resize(0); },
      { true, false, false } },
  };
  for (const auto &c : cases) {
    // A fresh copy of the generated secret key for each case, so one case's change never reaches
    // the next.
    SecretKey sk = k.keygen.secret_key();
    c.change(sk);
    expectVerdict(c.label, sk, k.context, c.expected);
  }
}

TEST(ValidityPredicatesTest, PublicKeyRules)
{
  TinyKeys &k = tiny();
  // Polynomial 1 holds q0's 8 words and then q1's, so offset 8 + 2 is word 2 of the q1 residues;
  // q1 written there is one past the largest allowed value.
  const std::uint64_t q1 = k.context.key_context_data()->parms().coeff_modulus()[1].value();
  struct Case
  {
    std::string label;
    std::function<void(PublicKey &)> change;
    Verdict expected;
  };
  const std::vector<Case> cases{
    { "as generated", [](PublicKey &) {}, { true, true, true } },
    { "residue equal to its prime", [q1](PublicKey &pk) { pk.data().data(1)[8 + 2] = q1; }, { true, true, false } },
    { "not in NTT form", [](PublicKey &pk) { pk.data().is_ntt_form() = false; }, { false, true, false } },
    { "three polynomials",
      [&](PublicKey &pk) { pk.data().resize(k.context, k.context.key_parms_id(), 3); }, { false, true, false } },
    { "at the first data level",
      [&](PublicKey &pk) {
        pk.data().resize(k.context, k.context.first_parms_id(), 2);
        // With NTT form set true again, the level is what differs from the generated key.
        pk.data().is_ntt_form() = true;
      },
      { false, true, false } },
    { "buffer shorter than its size", [](PublicKey &pk) { pk.data().dyn_array().resize(0); },
      { true, false, false } },
  };
  for (const auto &c : cases) {
    PublicKey pk = k.public_key;
    c.change(pk);
    expectVerdict(c.label, pk, k.context, c.expected);
  }
}

TEST(ValidityPredicatesTest, KeySwitchingKeyRules)
{
  TinyKeys &k = tiny();
  struct Case
  {
    std::string label;
    std::function<void(KSwitchKeys &)> change;
    Verdict expected;
  };
  // The verdicts bound the count of non-empty entries. Resizing to 14 entries filled with copies
  // of entry 0 is accepted and 15 is refused. Twenty entries with 18 empty ones between two full
  // ones stay valid.
  const std::vector<Case> relin_cases{
    { "as generated", [](KSwitchKeys &) {}, { true, true, true } },
    { "other level", [&](KSwitchKeys &rk) { rk.parms_id() = k.context.first_parms_id(); }, { false, true, false } },
    { "entry count not the data prime count",
      [&](KSwitchKeys &rk) { rk.data()[0].push_back(k.public_key); }, { false, true, false } },
    { "an entry not in NTT form", [](KSwitchKeys &rk) { rk.data()[0][0].data().is_ntt_form() = false; },
      { false, true, false } },
    { "an entry with a short buffer", [](KSwitchKeys &rk) { rk.data()[0][0].data().dyn_array().resize(0); },
      { true, false, false } },
    { "fourteen powers", [](KSwitchKeys &rk) { rk.data().resize(14, rk.data()[0]); }, { true, true, true } },
    { "fifteen powers", [](KSwitchKeys &rk) { rk.data().resize(15, rk.data()[0]); }, { false, true, false } },
    { "empty entries do not count",
      [](KSwitchKeys &rk) {
        rk.data().resize(20);
        rk.data()[19] = rk.data()[0];
      },
      { true, true, true } },
  };
  for (const auto &c : relin_cases) {
    RelinKeys rk = k.relin_keys;
    c.change(rk);
    expectVerdict("relin " + c.label, rk, k.context, c.expected);
  }

  // Galois keys may hold at most N keys (here 8).
  const std::size_t present = GaloisKeys::get_index(3);
  const std::vector<Case> galois_cases{
    { "as generated", [](KSwitchKeys &) {}, { true, true, true } },
    { "eight keys",
      [present](KSwitchKeys &gk) {
        // Every slot of the generated vector receives the present key, making the eight keys of
        // the label.
        for (auto &slot : gk.data()) {
          slot = gk.data()[present];
        }
      },
      { true, true, true } },
    { "nine keys",
      [present](KSwitchKeys &gk) {
        // Nine slots, all filled, exceed N = 8: metadata and data fail while every buffer stays
        // valid.
        gk.data().resize(9);
        for (auto &slot : gk.data()) {
          slot = gk.data()[present];
        }
      },
      { false, true, false } },
  };
  for (const auto &c : galois_cases) {
    GaloisKeys gk = k.galois_keys;
    c.change(gk);
    expectVerdict("galois " + c.label, gk, k.context, c.expected);
  }
}

TEST(ValidityPredicatesTest, NothingIsValidForAnInvalidContext)
{
  TinyKeys &k = tiny();
  // The same parameters under 128-bit security: N = 8 has no compliant size.
  SEALContext refused(makeParms(8, { 30, 30 }, false));
  // Asserted rather than expected, because if this context were accepted the checks below would
  // test nothing.
  ASSERT_FALSE(refused.parameters_set());
  EXPECT_FALSE(is_metadata_valid_for(k.keygen.secret_key(), refused));
  EXPECT_FALSE(is_metadata_valid_for(k.public_key, refused));
  EXPECT_FALSE(is_metadata_valid_for(k.relin_keys, refused));
  EXPECT_FALSE(is_metadata_valid_for(k.galois_keys, refused));
  EXPECT_FALSE(is_valid_for(k.public_key, refused));
  // Even an empty plaintext and a default ciphertext fail the metadata check under this context.
  Plaintext empty;
  EXPECT_FALSE(is_metadata_valid_for(empty, refused));
  Ciphertext none;
  EXPECT_FALSE(is_metadata_valid_for(none, refused));
}
