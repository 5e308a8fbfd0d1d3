/*
 * Pins the exception type and exact message of each evaluator check that callers can trigger,
 * along with related checks in the encoder, encryptor and tool constructors. A shared fixture
 * supplies one context, its keys and a fresh ciphertext, and each case alters only copies, so
 * cases never see one another's changes. Further tests confirm five things: failed operations
 * leave their operand unchanged, key switching needs a special prime, invalid contexts are
 * refused, composed rotations apply their terms in a fixed order, and scale bounds sit exactly at
 * each level's bit count.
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
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// Every check of the evaluator that a caller can reach, with the exception
// type and message callers match on, in the order the checks run: where an
// input breaks two rules, the earlier check is the one reported.

using namespace seal;
using namespace ckks_test;

namespace {

// The three exception types the checks raise; expectFailure compares the caught type against the
// expected one.
enum class Kind
{
  invalid_argument,
  logic_error,
  out_of_range
};

// Name used in failure messages. The final return covers a value outside the listed enumerators.
const char *kindName(Kind kind)
{
  switch (kind) {
  case Kind::invalid_argument: return "invalid_argument";
  case Kind::logic_error: return "logic_error";
  case Kind::out_of_range: return "out_of_range";
  }
  return "?";
}

/// Runs call, which must throw exactly `kind` with `message`.
void expectFailure(const std::string &name, const std::function<void()> &call, Kind kind, const std::string &message)
{
  // Handlers are tried in order, and out_of_range and invalid_argument both derive from
  // logic_error, so they must come before it; otherwise every error would be reported as
  // logic_error. Any other exception fails outright.
  try {
    call();
    ADD_FAILURE() << name << ": no exception";
  } catch (const std::out_of_range &e) {
    // A wrong type and a wrong message are reported separately, so both show up in one run.
    EXPECT_EQ(kind, Kind::out_of_range) << name << ": out_of_range " << e.what();
    EXPECT_EQ(std::string(e.what()), message) << name;
  } catch (const std::invalid_argument &e) {
    EXPECT_EQ(kind, Kind::invalid_argument) << name << ": invalid_argument " << e.what();
    EXPECT_EQ(std::string(e.what()), message) << name;
  } catch (const std::logic_error &e) {
    EXPECT_EQ(kind, Kind::logic_error) << name << ": logic_error " << e.what();
    EXPECT_EQ(std::string(e.what()), message) << name;
  } catch (const std::exception &e) {
    ADD_FAILURE() << name << ": expected " << kindName(kind) << ", got " << e.what();
  }
}

struct Fixture
{
  // Members are built in declaration order, not list order. Because context is declared before
  // keygen, encoder and evaluator, it is ready when they take it here; reordering the fields would
  // hand them an unbuilt context.
  Fixture()
    : context(makeParms(8192, { 60, 40, 40, 60 }, false)), keygen(context), encoder(context), evaluator(context)
  {
    keygen.create_public_key(public_key);
    keygen.create_relin_keys(relin_keys);
    // Only step 1 has a Galois key; the missing-key cases rely on this.
    keygen.create_galois_keys(std::vector<int>{ 1 }, galois_keys);
    Encryptor encryptor(context, public_key);
    Plaintext plain;
    // A fixed seed keeps the 64 encoded values the same on every run.
    std::mt19937_64 engine(21);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> values(64);
    for (auto &v : values) {
      v = dist(engine);
    }
    encoder.encode(values, scale, plain);
    // x ends at the first data level with scale 2^40 and size 2; every case starts from a copy of
    // it.
    encryptor.encrypt(plain, x);
  }

  // Declared first with an initializer, so it is set before the constructor body reads it.
  const double scale = std::pow(2.0, 40);
  SEALContext context;
  KeyGenerator keygen;
  CKKSEncoder encoder;
  Evaluator evaluator;
  PublicKey public_key;
  RelinKeys relin_keys;
  GaloisKeys galois_keys;
  Ciphertext x;
};

// Built on first use and then shared by every test in the file; as a function-local static it is
// constructed exactly once. Tests must alter only copies of its members, never the members
// themselves.
Fixture &fixture()
{
  static Fixture f;
  return f;
}

} // namespace

TEST(EvaluatorChecksTest, EveryCheckThrowsTheDocumentedTypeAndMessage)
{
  Fixture &f = fixture();
  const Evaluator &ev = f.evaluator;
  // A parms_id that matches no level of this context.
  const parms_id_type unknown{ 1, 2, 3, 4 };
  const MemoryPoolHandle no_pool;

  // Valid data under a parms_id the context does not know.
  Ciphertext foreign = f.x;
  foreign.parms_id() = unknown;
  Ciphertext not_ntt = f.x;
  not_ntt.is_ntt_form() = false;
  Ciphertext triple;
  // Squaring gives a size-3 ciphertext, and multiplying that by x gives a size-4 one; both feed
  // the relinearization cases.
  ev.square(f.x, triple);
  Ciphertext quadruple;
  ev.multiply(triple, f.x, quadruple);
  Ciphertext triple_not_ntt = triple;
  triple_not_ntt.is_ntt_form() = false;
  Ciphertext empty;
  // Size zero but with NTT form and scale set, so checks of those properties pass and the size
  // check is reached.
  empty.resize(f.context, f.context.first_parms_id(), 0);
  empty.is_ntt_form() = true;
  empty.scale() = f.scale;
  Ciphertext lowest;
  // lowest keeps only the 60-bit prime, so squaring its 2^40 scale to 2^80 would not fit.
  ev.mod_switch_to(f.x, f.context.last_parms_id(), lowest);
  // 2^100 fits the first level's 140 bits but not the 100 bits one level down.
  Ciphertext big_scale = f.x;
  big_scale.scale() = std::pow(2.0, 100);
  Ciphertext other_scale = f.x;
  other_scale.scale() = std::pow(2.0, 30);

  Plaintext plain;
  f.encoder.encode(1.0, f.scale, plain);
  Plaintext plain_foreign = plain;
  plain_foreign.parms_id() = unknown;
  Plaintext plain_out_of_range = plain;
  // A residue equal to the first prime itself is out of range.
  plain_out_of_range.data()[7] = f.context.first_context_data()->parms().coeff_modulus()[0].value();
  Plaintext plain_coefficient_form; // empty: valid, but not in NTT form
  Plaintext plain_big_scale;
  // Encoding zero at 2^100 fits the first level but not the level below it.
  f.encoder.encode(0.0, std::pow(2.0, 100), plain_big_scale);

  RelinKeys relin_short = f.relin_keys;
  // Dropping the last key of the first key-switching vector leaves fewer keys than the key switch
  // needs.
  relin_short.data()[0].pop_back();
  RelinKeys relin_bad_key = f.relin_keys;
  // Giving one inner key the first data level's parms_id instead of the key level's makes that key
  // invalid, while the set as a whole keeps its own parms_id.
  relin_bad_key.data()[0][1].parms_id() = f.context.first_parms_id();
  RelinKeys relin_foreign = f.relin_keys;
  relin_foreign.parms_id() = unknown;
  GaloisKeys galois_foreign = f.galois_keys;
  galois_foreign.parms_id() = unknown;

  struct Case
  {
    std::string name;
    std::function<void()> call;
    Kind kind;
    std::string message;
  };
  // Messages shared by many cases, matched exactly.
  const std::string ct_invalid = "encrypted is not valid for encryption parameters";
  const std::string plain_invalid = "plain is not valid for encryption parameters";
  const std::string parms_invalid = "parms_id is not valid for encryption parameters";
  const std::string ckks_ntt = "CKKS encrypted must be in NTT form";
  const std::string no_pool_message = "pool is uninitialized";
  // Every case mutates a copy, so the shared operands stay as built for later cases.
  auto copy = [](const Ciphertext &c) { return c; };
  auto copy_plain = [](const Plaintext &p) { return p; };
  // Each entry pairs a call with the type and message it must raise; where an input breaks two
  // rules, the case name says which one is reported. The Galois cases rely on the fixture holding
  // a key only for step 1. -4096 equals the slot count at N = 8192, and 16385 is one above 2N =
  // 16384.
  const std::vector<Case> cases{
    // negate
    { "negate invalid", [&] { auto c = copy(foreign); ev.negate_inplace(c); }, Kind::invalid_argument, ct_invalid },
    // add, sub
    { "add first invalid", [&] { auto c = copy(foreign); ev.add_inplace(c, f.x); }, Kind::invalid_argument,
      "encrypted1 is not valid for encryption parameters" },
    { "add both invalid reports the first", [&] { auto c = copy(foreign); ev.add_inplace(c, foreign); },
      Kind::invalid_argument, "encrypted1 is not valid for encryption parameters" },
    { "sub second invalid", [&] { auto c = copy(f.x); ev.sub_inplace(c, foreign); }, Kind::invalid_argument,
      "encrypted2 is not valid for encryption parameters" },
    { "sub level mismatch", [&] { auto c = copy(f.x); ev.sub_inplace(c, lowest); }, Kind::invalid_argument,
      "encrypted1 and encrypted2 parameter mismatch" },
    { "sub NTT mismatch", [&] { auto c = copy(f.x); ev.sub_inplace(c, not_ntt); }, Kind::invalid_argument,
      "NTT form mismatch" },
    { "sub scale mismatch", [&] { auto c = copy(f.x); ev.sub_inplace(c, other_scale); }, Kind::invalid_argument,
      "scale mismatch" },
    { "add NTT mismatch before scale mismatch",
      [&] {
        // other_scale is in NTT form at 2^30, and not_ntt is in coefficient form at 2^40. Both
        // rules are broken, and the NTT check must win.
        auto c = copy(other_scale);
        ev.add_inplace(c, not_ntt);
      },
      Kind::invalid_argument, "NTT form mismatch" },
    // multiply, square
    { "multiply first invalid", [&] { auto c = copy(foreign); ev.multiply_inplace(c, f.x); },
      Kind::invalid_argument, "encrypted1 is not valid for encryption parameters" },
    { "multiply second invalid", [&] { auto c = copy(f.x); ev.multiply_inplace(c, foreign); },
      Kind::invalid_argument, "encrypted2 is not valid for encryption parameters" },
    { "multiply first not NTT", [&] { auto c = copy(not_ntt); ev.multiply_inplace(c, f.x); },
      Kind::invalid_argument, "encrypted1 or encrypted2 must be in NTT form" },
    { "multiply scale out of bounds at the last level", [&] { auto c = copy(lowest); ev.multiply_inplace(c, lowest); },
      Kind::invalid_argument, "scale out of bounds" },
    { "square invalid", [&] { auto c = copy(foreign); ev.square_inplace(c); }, Kind::invalid_argument, ct_invalid },
    { "square scale out of bounds", [&] { auto c = copy(lowest); ev.square_inplace(c); }, Kind::invalid_argument,
      "scale out of bounds" },
    { "square null pool", [&] { auto c = copy(f.x); ev.square_inplace(c, no_pool); }, Kind::invalid_argument,
      no_pool_message },
    // relinearize and its key switch
    { "relinearize unknown parms_id",
      [&] {
        // A size-3 ciphertext under an unknown parms_id is rejected before any key is looked at.
        auto c = copy(triple);
        c.parms_id() = unknown;
        ev.relinearize_inplace(c, f.relin_keys);
      },
      Kind::invalid_argument, ct_invalid },
    { "relinearize foreign keys", [&] { auto c = copy(triple); ev.relinearize_inplace(c, relin_foreign); },
      Kind::invalid_argument, "relin_keys is not valid for encryption parameters" },
    { "relinearize empty ciphertext", [&] { auto c = copy(empty); ev.relinearize_inplace(c, f.relin_keys); },
      Kind::invalid_argument, "destination_size must be at least 2 and less than or equal to current count" },
    { "relinearize size 4 with one key", [&] { auto c = copy(quadruple); ev.relinearize_inplace(c, f.relin_keys); },
      Kind::invalid_argument, "not enough relinearization keys" },
    { "relinearize null pool", [&] { auto c = copy(triple); ev.relinearize_inplace(c, f.relin_keys, no_pool); },
      Kind::invalid_argument, no_pool_message },
    { "relinearize not NTT", [&] { auto c = copy(triple_not_ntt); ev.relinearize_inplace(c, f.relin_keys); },
      Kind::invalid_argument, ckks_ntt },
    { "relinearize with a key missing", [&] { auto c = copy(triple); ev.relinearize_inplace(c, relin_short); },
      Kind::invalid_argument, "kswitch_keys is not valid for encryption parameters" },
    { "relinearize with an invalid key", [&] { auto c = copy(triple); ev.relinearize_inplace(c, relin_bad_key); },
      Kind::invalid_argument, "kswitch_keys is not valid for encryption parameters" },
    // mod_switch_to_next and mod_switch_to on ciphertexts
    { "mod switch invalid", [&] { auto c = copy(foreign); ev.mod_switch_to_next_inplace(c); },
      Kind::invalid_argument, ct_invalid },
    { "mod switch null pool", [&] { auto c = copy(f.x); ev.mod_switch_to_next_inplace(c, no_pool); },
      Kind::invalid_argument, no_pool_message },
    { "mod switch not NTT", [&] { auto c = copy(not_ntt); ev.mod_switch_to_next_inplace(c); },
      Kind::invalid_argument, ckks_ntt },
    { "mod switch scale out of bounds one level down",
      [&] {
        // One level down leaves 100 bits, which 2^100 does not fit below.
        auto c = copy(big_scale);
        ev.mod_switch_to_next_inplace(c);
      },
      Kind::invalid_argument, "scale out of bounds" },
    { "mod switch copying form checks the same",
      [&] {
        Ciphertext d;
        // The copying form must run the same scale check as the in-place one.
        ev.mod_switch_to_next(big_scale, d);
      },
      Kind::invalid_argument, "scale out of bounds" },
    { "mod switch to from unknown level",
      [&] {
        auto c = copy(foreign);
        // The unknown source level is reported before the target is considered.
        ev.mod_switch_to_inplace(c, f.context.last_parms_id());
      },
      Kind::invalid_argument, ct_invalid },
    { "mod switch to, step not NTT",
      [&] {
        // The target is valid, so the refusal comes from the first step down, which sees
        // coefficient form.
        auto c = copy(not_ntt);
        ev.mod_switch_to_inplace(c, f.context.last_parms_id());
      },
      Kind::invalid_argument, ckks_ntt },
    { "mod switch to, step scale out of bounds",
      [&] {
        // Stepping from the first level toward the last passes through the 100-bit level, where
        // 2^100 no longer fits.
        auto c = copy(big_scale);
        ev.mod_switch_to_inplace(c, f.context.last_parms_id());
      },
      Kind::invalid_argument, "scale out of bounds" },
    // mod_switch_to_next and mod_switch_to on plaintexts
    { "plain mod switch invalid residue",
      [&] {
        auto p = copy_plain(plain_out_of_range);
        // The residue check rejects the plaintext before anything is dropped.
        ev.mod_switch_to_next_inplace(p);
      },
      Kind::invalid_argument, plain_invalid },
    { "plain mod switch coefficient form",
      [&] {
        auto p = copy_plain(plain_coefficient_form);
        // The empty plaintext passes the residue check and fails only the NTT requirement.
        ev.mod_switch_to_next_inplace(p);
      },
      Kind::invalid_argument, "plain is not in NTT form" },
    { "plain mod switch scale out of bounds one level down",
      [&] {
        auto p = copy_plain(plain_big_scale);
        // plain_big_scale is at 2^100 on the first level: fine there, refused one level down.
        ev.mod_switch_to_next_inplace(p);
      },
      Kind::invalid_argument, "scale out of bounds" },
    { "plain mod switch to from unknown level",
      [&] {
        auto p = copy_plain(plain_foreign);
        // The source level is unknown, so the plaintext itself is reported invalid.
        ev.mod_switch_to_inplace(p, f.context.last_parms_id());
      },
      Kind::invalid_argument, plain_invalid },
    { "plain mod switch to unknown level",
      [&] {
        auto p = copy_plain(plain);
        // The plaintext is valid; only the target parms_id is unknown.
        ev.mod_switch_to_inplace(p, unknown);
      },
      Kind::invalid_argument, parms_invalid },
    { "plain mod switch to the key level",
      [&] {
        auto p = copy_plain(plain);
        // The key level sits above the first data level, and switching only goes down.
        ev.mod_switch_to_inplace(p, f.context.key_parms_id());
      },
      Kind::invalid_argument, "cannot switch to higher level modulus" },
    // rescale_to_next and rescale_to
    { "rescale invalid", [&] { auto c = copy(foreign); ev.rescale_to_next_inplace(c); }, Kind::invalid_argument,
      ct_invalid },
    { "rescale null pool", [&] { auto c = copy(f.x); ev.rescale_to_next_inplace(c, no_pool); },
      Kind::invalid_argument, no_pool_message },
    { "rescale to invalid", [&] { auto c = copy(foreign); ev.rescale_to_inplace(c, f.context.last_parms_id()); },
      Kind::invalid_argument, ct_invalid },
    { "rescale to unknown level", [&] { auto c = copy(f.x); ev.rescale_to_inplace(c, unknown); },
      Kind::invalid_argument, parms_invalid },
    { "rescale to the key level", [&] { auto c = copy(f.x); ev.rescale_to_inplace(c, f.context.key_parms_id()); },
      Kind::invalid_argument, "cannot switch to higher level modulus" },
    { "rescale to null pool",
      [&] {
        auto c = copy(f.x);
        // With a valid target, the null pool is the only fault.
        ev.rescale_to_inplace(c, f.context.last_parms_id(), no_pool);
      },
      Kind::invalid_argument, no_pool_message },
    { "rescale to, step not NTT",
      [&] {
        auto c = copy(not_ntt);
        // rescale_to reaches the same NTT check as a single rescale step.
        ev.rescale_to_inplace(c, f.context.last_parms_id());
      },
      Kind::invalid_argument, ckks_ntt },
    // add_plain, sub_plain
    { "add_plain ciphertext invalid", [&] { auto c = copy(foreign); ev.add_plain_inplace(c, plain); },
      Kind::invalid_argument, ct_invalid },
    { "add_plain plain invalid", [&] { auto c = copy(f.x); ev.add_plain_inplace(c, plain_foreign); },
      Kind::invalid_argument, plain_invalid },
    { "add_plain ciphertext not NTT", [&] { auto c = copy(not_ntt); ev.add_plain_inplace(c, plain); },
      Kind::invalid_argument, ckks_ntt },
    { "add_plain plain not NTT", [&] { auto c = copy(f.x); ev.add_plain_inplace(c, plain_coefficient_form); },
      Kind::invalid_argument, "NTT form mismatch" },
    { "sub_plain plain at another level",
      [&] {
        auto c = copy(lowest);
        // lowest is two levels below where plain was encoded, so the levels differ.
        ev.sub_plain_inplace(c, plain);
      },
      Kind::invalid_argument, "encrypted and plain parameter mismatch" },
    { "sub_plain scale mismatch", [&] { auto c = copy(other_scale); ev.sub_plain_inplace(c, plain); },
      Kind::invalid_argument, "scale mismatch" },
    // multiply_plain
    { "multiply_plain ciphertext invalid", [&] { auto c = copy(foreign); ev.multiply_plain_inplace(c, plain); },
      Kind::invalid_argument, ct_invalid },
    { "multiply_plain plain invalid", [&] { auto c = copy(f.x); ev.multiply_plain_inplace(c, plain_foreign); },
      Kind::invalid_argument, plain_invalid },
    { "multiply_plain NTT mismatch",
      [&] {
        auto c = copy(f.x);
        // x is in NTT form and the empty plaintext is not, so the forms disagree.
        ev.multiply_plain_inplace(c, plain_coefficient_form);
      },
      Kind::invalid_argument, "NTT form mismatch" },
    { "multiply_plain null pool", [&] { auto c = copy(f.x); ev.multiply_plain_inplace(c, plain, no_pool); },
      Kind::invalid_argument, no_pool_message },
    { "multiply_plain both in coefficient form",
      [&] {
        auto c = copy(not_ntt);
        // Both operands are in coefficient form, so the forms match and the plaintext's own NTT
        // check reports instead.
        ev.multiply_plain_inplace(c, plain_coefficient_form);
      },
      Kind::invalid_argument, "plain_ntt is not in NTT form" },
    // rotate_vector, apply_galois, complex_conjugate
    { "rotate unknown parms_id", [&] { auto c = copy(foreign); ev.rotate_vector_inplace(c, 1, f.galois_keys); },
      Kind::invalid_argument, ct_invalid },
    { "rotate foreign keys", [&] { auto c = copy(f.x); ev.rotate_vector_inplace(c, 1, galois_foreign); },
      Kind::invalid_argument, "galois_keys is not valid for encryption parameters" },
    { "rotate right too far", [&] { auto c = copy(f.x); ev.rotate_vector_inplace(c, -4096, f.galois_keys); },
      Kind::invalid_argument, "step count too large" },
    { "rotate null pool", [&] { auto c = copy(f.x); ev.rotate_vector_inplace(c, 1, f.galois_keys, no_pool); },
      Kind::invalid_argument, no_pool_message },
    { "apply_galois invalid", [&] { auto c = copy(foreign); ev.apply_galois_inplace(c, 3, f.galois_keys); },
      Kind::invalid_argument, ct_invalid },
    { "apply_galois foreign keys", [&] { auto c = copy(f.x); ev.apply_galois_inplace(c, 3, galois_foreign); },
      Kind::invalid_argument, "galois_keys is not valid for encryption parameters" },
    { "apply_galois key missing", [&] { auto c = copy(f.x); ev.apply_galois_inplace(c, 5, f.galois_keys); },
      Kind::invalid_argument, "Galois key not present" },
    { "apply_galois element beyond 2N", [&] { auto c = copy(f.x); ev.apply_galois_inplace(c, 16385, f.galois_keys); },
      Kind::invalid_argument, "Galois key not present" },
    // An even element shares its slot with the odd one below it.
    { "apply_galois even element", [&] { auto c = copy(f.x); ev.apply_galois_inplace(c, 4, f.galois_keys); },
      Kind::invalid_argument, "Galois element is not valid" },
    { "apply_galois size 3", [&] { auto c = copy(triple); ev.apply_galois_inplace(c, 3, f.galois_keys); },
      Kind::invalid_argument, "encrypted size must be 2" },
    { "apply_galois empty ciphertext", [&] { auto c = copy(empty); ev.apply_galois_inplace(c, 3, f.galois_keys); },
      Kind::invalid_argument, "encrypted size must be 2" },
    { "conjugate unknown parms_id", [&] { auto c = copy(foreign); ev.complex_conjugate_inplace(c, f.galois_keys); },
      Kind::invalid_argument, ct_invalid },
    { "conjugate foreign keys", [&] { auto c = copy(f.x); ev.complex_conjugate_inplace(c, galois_foreign); },
      Kind::invalid_argument, "galois_keys is not valid for encryption parameters" },
    // others
    { "add_many into one of its operands",
      [&] {
        std::vector<Ciphertext> operands{ f.x, f.x };
        // The destination is the second operand, which add_many refuses.
        ev.add_many(operands, operands[1]);
      },
      Kind::invalid_argument, "encrypteds must be different from destination" },
  };
  for (const auto &c : cases) {
    // Failures are recorded without stopping, so every case runs even after one fails.
    expectFailure(c.name, c.call, c.kind, c.message);
  }
}

TEST(EvaluatorChecksTest, FailedOperationsLeaveTheirOperandUnchanged)
{
  Fixture &f = fixture();
  const Evaluator &ev = f.evaluator;
  // Each operand fails for one reason: a scale too large one level down, a relinearization key
  // missing, an even Galois element, or a target above the current level.
  Ciphertext big_scale = f.x;
  big_scale.scale() = std::pow(2.0, 100);
  Ciphertext triple;
  ev.square(f.x, triple);
  RelinKeys relin_short = f.relin_keys;
  relin_short.data()[0].pop_back();

  struct Case
  {
    std::string name;
    // Stored by value, so each call alters the case's own copy, and the comparison sees exactly
    // what the failed call left behind.
    Ciphertext operand;
    std::function<void(Ciphertext &)> call;
  };
  std::vector<Case> cases{
    { "mod switch", big_scale, [&](Ciphertext &c) { ev.mod_switch_to_next_inplace(c); } },
    { "relinearize", triple, [&](Ciphertext &c) { ev.relinearize_inplace(c, relin_short); } },
    { "apply_galois", f.x, [&](Ciphertext &c) { ev.apply_galois_inplace(c, 4, f.galois_keys); } },
    { "rescale to", f.x, [&](Ciphertext &c) { ev.rescale_to_inplace(c, f.context.key_parms_id()); } },
  };
  for (auto &c : cases) {
    // The uncompressed saved bytes cover both data and metadata, so any change the failed call
    // made to the operand shows as a different string.
    std::string before = savedBytes(c.operand);
    EXPECT_THROW(c.call(c.operand), std::invalid_argument) << c.name;
    EXPECT_EQ(savedBytes(c.operand), before) << c.name;
  }
}

TEST(EvaluatorChecksTest, KeySwitchingNeedsASpecialPrime)
{
  // One prime: no special prime, so nothing can be relinearized whatever keys
  // claim to belong to the context.
  SEALContext single(makeParms(4096, { 40 }, false));
  // A single prime is a valid parameter set, but it leaves no special prime, so the context
  // reports no key switching.
  ASSERT_TRUE(single.parameters_set());
  ASSERT_FALSE(single.using_keyswitching());
  Evaluator evaluator(single);
  Ciphertext triple;
  // A hand-built size-3 NTT-form ciphertext at the only level, so the ciphertext checks pass.
  triple.resize(single, single.first_parms_id(), 3);
  triple.is_ntt_form() = true;
  triple.scale() = 1.0;
  RelinKeys keys;
  // The key set carries the key parms_id and one entry, so it matches this context.
  keys.parms_id() = single.key_parms_id();
  keys.data().resize(1);
  keys.data()[0].resize(1);
  // The refusal is a logic_error, not an invalid_argument, because the input is well formed and
  // the context itself lacks the capability.
  expectFailure(
    "relinearize", [&] { evaluator.relinearize_inplace(triple, keys); }, Kind::logic_error,
    "keyswitching is not supported by the context");
  GaloisKeys galois;
  galois.parms_id() = single.key_parms_id();
  // The Galois set is given entries so that the refusal comes from the context rather than from a
  // missing key.
  galois.data().resize(4096);
  galois.data()[1].resize(1);
  Ciphertext pair;
  pair.resize(single, single.first_parms_id(), 2);
  pair.is_ntt_form() = true;
  expectFailure(
    "rotate", [&] { evaluator.rotate_vector_inplace(pair, 1, galois); }, Kind::logic_error,
    "keyswitching is not supported by the context");
}

TEST(EvaluatorChecksTest, ToolsRefuseContextsThatAreNotValid)
{
  // Valid keys from a compliant context, offered to tools built on a context
  // whose parameters exceed the 128-bit bound (140 bits at N = 4096): the
  // context check comes first.
  SEALContext valid(makeParms(4096, { 40, 20, 40 }, false));
  // Keys come from the valid context, so any refusal below comes from the insecure context alone.
  KeyGenerator keygen(valid);
  PublicKey public_key;
  keygen.create_public_key(public_key);
  SEALContext insecure(makeParms(4096, { 60, 40, 40 }, false));
  // Over the bound, the context records why and marks its parameters as not set.
  ASSERT_FALSE(insecure.parameters_set());
  EXPECT_EQ(
    insecure.key_context_data()->qualifiers().parameter_error,
    EncryptionParameterQualifiers::error_type::invalid_parameters_insecure);

  const std::string message = "encryption parameters are not set correctly";
  // Every tool constructor refuses with the same message, whether or not it is handed a key.
  expectFailure("key generator", [&] { KeyGenerator k(insecure); }, Kind::invalid_argument, message);
  expectFailure(
    "key generator from a key", [&] { KeyGenerator k(insecure, keygen.secret_key()); }, Kind::invalid_argument,
    message);
  expectFailure(
    "public-key encryptor", [&] { Encryptor e(insecure, public_key); }, Kind::invalid_argument, message);
  expectFailure(
    "secret-key encryptor", [&] { Encryptor e(insecure, keygen.secret_key()); }, Kind::invalid_argument, message);
  expectFailure(
    "decryptor", [&] { Decryptor d(insecure, keygen.secret_key()); }, Kind::invalid_argument, message);
  expectFailure("evaluator", [&] { Evaluator e(insecure); }, Kind::invalid_argument, message);
  expectFailure("encoder", [&] { CKKSEncoder e(insecure); }, Kind::invalid_argument, message);

  // The same parameters are usable when security is waived explicitly.
  SEALContext waived(makeParms(4096, { 60, 40, 40 }, false), true, sec_level_type::none);
  ASSERT_TRUE(waived.parameters_set());
  EXPECT_NO_THROW(KeyGenerator k(waived));
  EXPECT_NO_THROW(Evaluator e(waived));
}

TEST(EvaluatorChecksTest, EncryptionRefusesCoefficientFormPlaintexts)
{
  Fixture &f = fixture();
  // Built with both keys, so both the public-key and the secret-key paths are checked.
  Encryptor encryptor(f.context, f.public_key, f.keygen.secret_key());
  // An empty plaintext passes the validity checks but is not in NTT form.
  Plaintext coefficient_form;
  // destination starts as a copy of x, so a failed call that wrote into it would change the bytes.
  Ciphertext destination = f.x;
  const std::string before = savedBytes(destination);
  expectFailure(
    "public key", [&] { encryptor.encrypt(coefficient_form, destination); }, Kind::invalid_argument,
    "plain must be in NTT form");
  expectFailure(
    "secret key", [&] { encryptor.encrypt_symmetric(coefficient_form, destination); }, Kind::invalid_argument,
    "plain must be in NTT form");
  // Neither refusal touched the destination.
  EXPECT_EQ(savedBytes(destination), before);
}

TEST(EvaluatorChecksTest, ComposedRotationsApplyNonAdjacentFormTermsLowestFirst)
{
  // The terms of a composed rotation are applied in a fixed order; each key
  // switch adds its own rounding, so only that order reproduces results bit
  // for bit.
  Fixture &f = fixture();
  GaloisKeys keys;
  // Keys for -1, 4, -4 and 16 only, so a rotation by 3 or 11 must be composed from them.
  f.keygen.create_galois_keys(std::vector<int>{ -1, 4, -4, 16 }, keys);
  // Confirms there is no direct key for step 3.
  ASSERT_FALSE(keys.has_key(f.context.key_context_data()->galois_tool()->get_elt_from_step(3)));

  auto rotate = [&](const Ciphertext &in, std::vector<int> steps) {
    // Each listed step is applied as its own rotation, in order, and the resulting bytes are
    // compared.
    Ciphertext out = in;
    for (int s : steps) {
      f.evaluator.rotate_vector_inplace(out, s, keys);
    }
    return savedBytes(out);
  };
  // 3 = -1 + 4 and 11 = -1 - 4 + 16.
  EXPECT_EQ(rotate(f.x, { 3 }), rotate(f.x, { -1, 4 }));
  // Same total rotation in the opposite order: the different rounding shows in the bytes, so a
  // composed rotation must apply -1 before 4.
  EXPECT_NE(rotate(f.x, { 3 }), rotate(f.x, { 4, -1 }));
  // Lowest term first: -1, then -4, then 16.
  EXPECT_EQ(rotate(f.x, { 11 }), rotate(f.x, { -1, -4, 16 }));
  // A term of N/2 slots turns the vector all the way round and is skipped:
  // 4093 = 1 - 4 + 4096 would need a key for +1, so with keys for -1 and 4
  // the step -4093 (= -1 + 4 - 4096) is one that the keys can compose.
  EXPECT_EQ(rotate(f.x, { -4093 }), rotate(f.x, { -1, 4 }));
}

TEST(EvaluatorChecksTest, ScaleBoundsAreExactAtTheLevelsBitCount)
{
  // The first level has 140 bits. The vector encoder keeps one bit spare
  // (2^139 is refused there); the scalar encoder, the decoder and the
  // evaluator refuse only from 2^140 on; rescaling checks nothing.
  Fixture &f = fixture();
  // The first level has 140 bits, so 2^139 is the last power of two below its bound and 2^140 is
  // the first one at it.
  const double edge = std::pow(2.0, 139);
  const double over = std::pow(2.0, 140);
  Plaintext p;
  // The vector encoder refuses 2^139, while the scalar encoder just below accepts it.
  expectFailure(
    "vector encode at 2^139", [&] { f.encoder.encode(std::vector<double>{ 0.0 }, edge, p); }, Kind::invalid_argument,
    "scale out of bounds");
  EXPECT_NO_THROW(f.encoder.encode(0.0, edge, p));
  // The scalar encoder refuses only once the scale reaches the level's 140 bits.
  expectFailure("scalar encode at 2^140", [&] { f.encoder.encode(0.0, over, p); }, Kind::invalid_argument,
                "scale out of bounds");

  Plaintext decodable;
  f.encoder.encode(0.0, f.scale, decodable);
  std::vector<double> decoded;
  // Only the scale field changes; decode accepts 2^139 at this level.
  decodable.scale() = edge;
  EXPECT_NO_THROW(f.encoder.decode(decodable, decoded));
  decodable.scale() = over;
  expectFailure("decode at 2^140", [&] { f.encoder.decode(decodable, decoded); }, Kind::invalid_argument,
                "scale out of bounds");

  Plaintext factor;
  // 2^40 times 2^99 is 2^139, just below the level's 140 bits, so the product is accepted with
  // exactly that scale.
  f.encoder.encode(1.0, std::pow(2.0, 99), factor);
  Ciphertext product = f.x;
  EXPECT_NO_THROW(f.evaluator.multiply_plain_inplace(product, factor));
  EXPECT_EQ(product.scale(), edge);
  // 2^40 times 2^100 is 2^140, which is refused.
  f.encoder.encode(0.0, std::pow(2.0, 100), factor);
  expectFailure(
    "multiply_plain to 2^140", [&] { f.evaluator.multiply_plain(f.x, factor, product); }, Kind::invalid_argument,
    "scale out of bounds");

  // Rescaling divides whatever the scale is, even one far beyond the level.
  Ciphertext huge = f.x;
  huge.scale() = std::pow(2.0, 300);
  // The last prime of the first level, a 40-bit one, is what rescale_to_next divides by.
  const double q_last = static_cast<double>(f.context.first_context_data()->parms().coeff_modulus().back().value());
  ASSERT_NO_THROW(f.evaluator.rescale_to_next_inplace(huge));
  // The scale is divided by that prime without any bound check, however far beyond the level it
  // was.
  EXPECT_EQ(huge.scale(), std::pow(2.0, 300) / q_last);
}
