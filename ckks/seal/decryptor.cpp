/*
 * Decrypts a ciphertext of any size into an NTT-form plaintext at the ciphertext's own level. The
 * constructor keeps the context and secret key only after checking both. decrypt evaluates the
 * components as a polynomial in the secret key, handling one prime block at a time.
 */
#include "seal/decryptor.h"
#include "seal/util/polyarithsmallmod.h"
#include "seal/valcheck.h"

#include <algorithm>
#include <stdexcept>

namespace seal {

Decryptor::Decryptor(const SEALContext &context, const SecretKey &secret_key) : context_(context)
{
  if (!context_.parameters_set()) {
    throw std::invalid_argument("encryption parameters are not set correctly");
  }
  if (!is_valid_for(secret_key, context_)) {
    throw std::invalid_argument("secret key is not valid for encryption parameters");
  }
  secret_key_ = secret_key;
}

void Decryptor::decrypt(const Ciphertext &encrypted, Plaintext &destination)
{
  if (!is_valid_for(encrypted, context_)) {
    throw std::invalid_argument("encrypted is not valid for encryption parameters");
  }
  if (encrypted.size() < SEAL_CIPHERTEXT_SIZE_MIN) {
    throw std::invalid_argument("encrypted is empty");
  }
  // The loop pairs key and component words at matching offsets within each prime block. That
  // yields ring products only when both sides are in NTT form.
  if (!encrypted.is_ntt_form()) {
    throw std::invalid_argument("encrypted must be in NTT form");
  }

  auto context_data = context_.get_context_data(encrypted.parms_id());
  const auto &coeff_modulus = context_data->parms().coeff_modulus();
  const std::size_t coeff_modulus_size = coeff_modulus.size();
  const std::size_t coeff_count = context_data->parms().poly_modulus_degree();
  const std::size_t poly_size = coeff_modulus_size * coeff_count;
  // The key is read as coeff_count words per prime, indexed by j in step with the ciphertext's
  // blocks.
  const std::uint64_t *s = secret_key_.data().data();

  // Horner's rule in the secret key: ((c_{k-1} s + c_{k-2}) s + ...) s + c0.
  Plaintext result(poly_size);
  std::uint64_t *out = result.data();
  const std::size_t size = encrypted.size();
  std::copy_n(encrypted.data(size - 1), poly_size, out);
  // Counts down from size-2 to 0. For a size-3 ciphertext, out starts as c2, then becomes c2 s +
  // c1, then (c2 s + c1) s + c0.
  for (std::size_t c = size - 1; c-- > 0;) {
    const std::uint64_t *component = encrypted.data(c);
    for (std::size_t j = 0; j < coeff_modulus_size; j++) {
      std::uint64_t *block = out + j * coeff_count;
      util::multiply_add_mod_kernel(
        block, s + j * coeff_count, component + j * coeff_count, coeff_count, coeff_modulus[j], block);
    }
  }
  result.parms_id() = encrypted.parms_id();
  result.scale() = encrypted.scale();
  destination = std::move(result);
}

} // namespace seal
