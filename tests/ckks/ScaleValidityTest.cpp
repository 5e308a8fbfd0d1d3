// A scale must be finite, positive and normal wherever it enters: encoding,
// decoding, products, and loaded ciphertexts and plaintexts. Anything else
// has no logarithm an int can hold and turns decoded values into NaN.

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
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace seal;
using namespace ckks_test;

namespace {

// A labelled scale that every entry point must refuse; name is only used in failure messages.
struct BadScale
{
  std::string name;
  double value;
};

// Built once on first use. The list covers NaN, both infinities, zero, a negative value and both
// ends of the subnormal range.
const std::vector<BadScale> &badScales()
{
  static const std::vector<BadScale> scales{
    { "NaN", std::numeric_limits<double>::quiet_NaN() },
    { "+infinity", std::numeric_limits<double>::infinity() },
    { "-infinity", -std::numeric_limits<double>::infinity() },
    { "zero", 0.0 },
    { "negative", -1024.0 },
    { "smallest subnormal", 5e-324 },
    { "largest subnormal", std::numeric_limits<double>::min() * (1 - std::numeric_limits<double>::epsilon()) },
  };
  return scales;
}

struct Fixture
{
  // Encodes two values at 2^20 and encrypts them with the secret key, giving one valid plaintext
  // and one valid ciphertext to copy and spoil.
  Fixture() : context(makeParms(4096, { 40, 20, 40 }, false)), keygen(context), encoder(context), evaluator(context)
  {
    encoder.encode(std::vector<double>{ 0.5, -0.25 }, scale, plain);
    Encryptor(context, keygen.secret_key()).encrypt_symmetric(plain, x);
  }

  // Declared before context so it is already set when the constructor body encodes with it.
  const double scale = std::pow(2.0, 20);
  SEALContext context;
  KeyGenerator keygen;
  CKKSEncoder encoder;
  Evaluator evaluator;
  Plaintext plain;
  Ciphertext x;
};

// One fixture is built on first use and shared by every test here; tests copy its objects rather
// than change them.
Fixture &fixture()
{
  static Fixture f;
  return f;
}

// Passes only if call throws std::invalid_argument with exactly this message; no throw, or any
// other std::exception, is recorded as a failure.
void expectInvalidArgument(const std::string &name, const std::function<void()> &call, const char *message)
{
  try {
    call();
    ADD_FAILURE() << name << ": no exception";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), message) << name;
  } catch (const std::exception &e) {
    ADD_FAILURE() << name << ": " << e.what();
  }
}

// Saves a valid-format object carrying a bad scale, then requires both load and unsafe_load to
// reject it with the given message.
template <class T>
void expectLoadRefused(const std::string &name, const T &object, const SEALContext &context, const char *message)
{
  std::stringstream saved;
  object.save(saved, compr_mode_type::none);
  for (bool checked : { true, false }) {
    T loaded;
    std::istringstream in(saved.str());
    try {
      if (checked) {
        loaded.load(context, in);
      } else {
        loaded.unsafe_load(context, in);
      }
      ADD_FAILURE() << name << ": no exception";
    } catch (const std::logic_error &e) {
      EXPECT_STREQ(e.what(), message) << name;
    }
  }
}

} // namespace

TEST(ScaleValidityTest, EncodingAndDecodingRefuseScalesThatAreNotFinitePositiveNormal)
{
  Fixture &f = fixture();
  for (const auto &bad : badScales()) {
    Plaintext p;
    expectInvalidArgument(
      "vector encode at " + bad.name, [&] { f.encoder.encode(std::vector<double>{ 1.0 }, bad.value, p); },
      "scale out of bounds");
    expectInvalidArgument(
      "complex encode at " + bad.name,
      [&] { f.encoder.encode(std::vector<std::complex<double>>{ { 1.0, 1.0 } }, bad.value, p); },
      "scale out of bounds");
    expectInvalidArgument(
      "scalar encode at " + bad.name, [&] { f.encoder.encode(1.0, bad.value, p); }, "scale out of bounds");

    Plaintext scaled = f.plain;
    // Only the scale is spoiled, so decode fails on the scale check and not on the data.
    scaled.scale() = bad.value;
    std::vector<double> decoded;
    expectInvalidArgument(
      "decode at " + bad.name, [&] { f.encoder.decode(scaled, decoded); }, "scale out of bounds");
  }
  // The smallest normal scale is still usable.
  Plaintext tiny;
  // std::numeric_limits<double>::min() is the smallest normal double, the boundary just above the
  // rejected subnormals.
  EXPECT_NO_THROW(f.encoder.encode(1.0, std::numeric_limits<double>::min(), tiny));
}

TEST(ScaleValidityTest, ProductsRefuseScalesThatAreNotFinitePositiveNormal)
{
  Fixture &f = fixture();
  for (const auto &bad : badScales()) {
    // What counts is the product's scale: the largest subnormal times 2^20 is normal again.
    if (std::isnormal(bad.value * f.scale) && bad.value > 0) {
      continue;
    }
    Ciphertext odd = f.x;
    odd.scale() = bad.value;
    Ciphertext out;
    expectInvalidArgument(
      "multiply by a ciphertext at " + bad.name, [&] { f.evaluator.multiply(f.x, odd, out); },
      "scale out of bounds");
    Plaintext odd_plain = f.plain;
    odd_plain.scale() = bad.value;
    expectInvalidArgument(
      "multiply by a plaintext at " + bad.name, [&] { f.evaluator.multiply_plain(f.x, odd_plain, out); },
      "scale out of bounds");
  }
  // A finite scale whose square overflows to infinity.
  Ciphertext huge = f.x;
  // 1e300 squared is 1e600, beyond the double range, so the product scale becomes infinity.
  huge.scale() = 1e300;
  Ciphertext out;
  expectInvalidArgument("square at 1e300", [&] { f.evaluator.square(huge, out); }, "scale out of bounds");
  // And one whose square underflows below the normal range.
  Ciphertext small = f.x;
  // 1e-200 squared is 1e-400, below even the smallest subnormal, so it rounds to zero.
  small.scale() = 1e-200;
  expectInvalidArgument("square at 1e-200", [&] { f.evaluator.square(small, out); }, "scale out of bounds");
}

TEST(ScaleValidityTest, LoadsRefuseScalesThatAreNotFinitePositiveNormal)
{
  Fixture &f = fixture();
  for (const auto &bad : badScales()) {
    Ciphertext ct = f.x;
    ct.scale() = bad.value;
    expectLoadRefused("ciphertext at " + bad.name, ct, f.context, "ciphertext data is invalid");
    Plaintext pt = f.plain;
    pt.scale() = bad.value;
    expectLoadRefused("plaintext at " + bad.name, pt, f.context, "plaintext data is invalid");
  }
  // The genuine objects load.
  std::stringstream saved;
  // Saved with the default compression mode, which load must also accept.
  f.x.save(saved);
  Ciphertext ct;
  EXPECT_NO_THROW(ct.load(f.context, saved));
  // The scale survives the round trip exactly, as 2^20.
  EXPECT_EQ(ct.scale(), f.scale);
}
