// Encoding into a plaintext that already holds a level's words writes over
// them: a stream of encodes into one plaintext must not take a second
// plaintext's memory each time (nor clear memory that is overwritten anyway).

#include "HeapWatch.h"

#include "seal/ckks.h"
#include "seal/context.h"
#include "seal/plaintext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using namespace seal;

TEST(EncoderHeapTest, EncodingAgainTakesLessThanAPlaintextOfNewMemory)
{
  struct Case
  {
    std::size_t n;
    std::vector<int> bits;
  };
  const std::vector<Case> cases = { { 8192, { 60, 40, 40, 60 } }, { 16384, { 60, 40, 40, 40, 40, 40, 40, 40, 60 } } };
  for (const auto &c : cases)
  {
    EncryptionParameters parms(scheme_type::ckks);
    parms.set_poly_modulus_degree(c.n);
    parms.set_coeff_modulus(CoeffModulus::Create(c.n, c.bits));
    SEALContext context(parms);
    CKKSEncoder encoder(context);
    std::vector<double> values(c.n / 2, 0.25);
    Plaintext plain;
    encoder.encode(values, std::pow(2.0, 40), plain);
    const std::size_t plain_bytes = plain.coeff_count() * sizeof(std::uint64_t);

    const std::size_t baseline = ckks_test::heapLiveBytes();
    ckks_test::heapResetPeak();
    encoder.encode(values, std::pow(2.0, 40), plain);
    const std::size_t extra = ckks_test::heapPeakBytes() - baseline;
    EXPECT_LT(extra, plain_bytes) << "N=" << c.n;
    EXPECT_EQ(ckks_test::heapLiveBytes(), baseline) << "N=" << c.n;
  }
}
