#pragma once

#include "seal/ciphertext.h"
#include "seal/context.h"
#include "seal/plaintext.h"
#include "seal/secretkey.h"
#include "seal/util/defines.h"

namespace seal {

/// Decrypts ciphertexts of any size (c0 + c1 s + c2 s^2 + ...) into NTT-form
/// plaintexts at the ciphertext's level and scale.
class Decryptor
{
public:
  Decryptor(const SEALContext &context, const SecretKey &secret_key);

  void decrypt(const Ciphertext &encrypted, Plaintext &destination);

  Decryptor(const Decryptor &copy) = delete;

  Decryptor(Decryptor &&source) = delete;

  Decryptor &operator=(const Decryptor &assign) = delete;

  Decryptor &operator=(Decryptor &&assign) = delete;

private:
  SEALContext context_;

  SecretKey secret_key_;
};

} // namespace seal
