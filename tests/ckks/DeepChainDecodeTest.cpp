/*
 * Encodes a fixed set of complex values with CKKSEncoder on chains of 19 to 24 primes at ring
 * degree 64. It then decodes the plaintext directly and again after a public-key encryption and
 * decryption. The direct decode must match to within 1e-4, while the encrypted round trip, which
 * adds encryption noise, may differ by up to 1e-2.
 */
#include "seal/ciphertext.h"
#include "seal/ckks.h"
#include "seal/context.h"
#include "seal/decryptor.h"
#include "seal/encryptor.h"
#include "seal/keygenerator.h"
#include "seal/modulus.h"
#include "seal/plaintext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using namespace seal;

// Long chains make the decoder's per-word weights (scale^-1 * 2^(64 w)) run
// past the largest double; words that are zero must still contribute nothing.
TEST(DeepChainDecodeTest, EncryptDecryptDecodeStaysFiniteOnLongChains)
{
  struct Case
  {
    std::size_t primes;
    int bits;
    double scale;
  };
  const std::vector<Case> cases = {
    { 19, 30, std::pow(2.0, 25) },
    { 24, 30, std::pow(2.0, 25) },
    { 20, 50, std::pow(2.0, 40) },
  };
  for (const Case &c : cases) {
    const std::size_t n = 64;
    EncryptionParameters parms(scheme_type::ckks);
    parms.set_poly_modulus_degree(n);
    parms.set_coeff_modulus(CoeffModulus::Create(n, std::vector<int>(c.primes, c.bits)));
    // sec_level_type::none lets such a small degree with such a long chain pass validation.
    SEALContext context(parms, true, sec_level_type::none);
    ASSERT_TRUE(context.parameters_set()) << c.primes;
    KeyGenerator keygen(context);
    PublicKey public_key;
    keygen.create_public_key(public_key);
    CKKSEncoder encoder(context);
    Encryptor encryptor(context, public_key);
    Decryptor decryptor(context, keygen.secret_key());

    // slot_count is n/2 = 32. Slot k holds 0.25k - 3, with imaginary part -1.5 except in every
    // third slot; for example, slot 1 is -2.75 - 1.5i.
    std::vector<std::complex<double>> values(encoder.slot_count());
    for (std::size_t k = 0; k < values.size(); k++) {
      values[k] = { 0.25 * static_cast<double>(k) - 3.0, k % 3 == 0 ? 0.0 : -1.5 };
    }
    Plaintext plain;
    encoder.encode(values, c.scale, plain);
    // A plaintext spans one n-word block per prime at its level. With 19 primes the first level
    // keeps 18, so at least 18 blocks confirm that the deep chain was used.
    ASSERT_GE(plain.coeff_count() / n, 18u);

    // The plaintext itself, then its round trip through encryption.
    std::vector<std::complex<double>> direct;
    encoder.decode(plain, direct);
    Ciphertext encrypted;
    encryptor.encrypt(plain, encrypted);
    Plaintext decrypted;
    decryptor.decrypt(encrypted, decrypted);
    std::vector<std::complex<double>> decoded;
    encoder.decode(decrypted, decoded);

    ASSERT_EQ(direct.size(), values.size());
    ASSERT_EQ(decoded.size(), values.size());
    for (std::size_t k = 0; k < values.size(); k++) {
      EXPECT_NEAR(direct[k].real(), values[k].real(), 1e-4) << c.primes << " primes, slot " << k;
      EXPECT_NEAR(direct[k].imag(), values[k].imag(), 1e-4) << c.primes << " primes, slot " << k;
      EXPECT_NEAR(decoded[k].real(), values[k].real(), 1e-2) << c.primes << " primes, slot " << k;
      EXPECT_NEAR(decoded[k].imag(), values[k].imag(), 1e-2) << c.primes << " primes, slot " << k;
    }
  }
}
