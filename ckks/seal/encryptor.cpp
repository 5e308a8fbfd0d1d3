/*
 * Encrypts NTT-form plaintexts with a public key or, symmetrically, with a secret key; each key is
 * validated against the context when set. Every public entry point checks the needed key and calls
 * encrypt_internal or encrypt_zero_internal. encrypt_internal builds an encryption of zero at the
 * plaintext's level and adds the plaintext into its first component. Only the Serializable forms
 * of symmetric encryption ask for the seed to be saved.
 */
#include "seal/encryptor.h"
#include "seal/util/polyarithsmallmod.h"
#include "seal/util/rescale.h"
#include "seal/util/rlwe.h"
#include "seal/valcheck.h"

#include <algorithm>
#include <stdexcept>

namespace seal {

namespace {

// Shared by every constructor, so keys are only checked against a context whose parameters are
// set.
void check_context(const SEALContext &context)
{
  if (!context.parameters_set()) {
    throw std::invalid_argument("encryption parameters are not set correctly");
  }
}

} // namespace

Encryptor::Encryptor(const SEALContext &context, const PublicKey &public_key) : context_(context)
{
  check_context(context_);
  set_public_key(public_key);
}

Encryptor::Encryptor(const SEALContext &context, const SecretKey &secret_key) : context_(context)
{
  check_context(context_);
  set_secret_key(secret_key);
}

// With both keys set, both public-key and symmetric calls pass check_keys.
Encryptor::Encryptor(const SEALContext &context, const PublicKey &public_key, const SecretKey &secret_key)
  : context_(context)
{
  check_context(context_);
  set_public_key(public_key);
  set_secret_key(secret_key);
}

void Encryptor::set_public_key(const PublicKey &public_key)
{
  if (!is_valid_for(public_key, context_)) {
    throw std::invalid_argument("public key is not valid for encryption parameters");
  }
  public_key_ = public_key;
}

void Encryptor::set_secret_key(const SecretKey &secret_key)
{
  if (!is_valid_for(secret_key, context_)) {
    throw std::invalid_argument("secret key is not valid for encryption parameters");
  }
  secret_key_ = secret_key;
}

// The public key is needed for asymmetric calls and the secret key for symmetric ones. Only
// metadata is checked here, because set_public_key and set_secret_key already ran is_valid_for.
void Encryptor::check_keys(bool is_asymmetric) const
{
  if (is_asymmetric) {
    if (!is_metadata_valid_for(public_key_, context_)) {
      throw std::logic_error("public key is not set");
    }
  } else if (!is_metadata_valid_for(secret_key_, context_)) {
    throw std::logic_error("secret key is not set");
  }
}

// Does not check keys; every caller does that first.
void Encryptor::encrypt_zero_internal(
  parms_id_type parms_id, bool is_asymmetric, bool save_seed, Ciphertext &destination, MemoryPoolHandle pool) const
{
  auto context_data_ptr = context_.get_context_data(parms_id);
  if (!context_data_ptr) {
    throw std::invalid_argument("parms_id is not valid for encryption parameters");
  }
  // The pool is required even on the symmetric path, which does not use it.
  if (!pool) {
    throw std::invalid_argument("pool is uninitialized");
  }
  // Output is always in NTT form, the form Decryptor::decrypt requires.
  const bool is_ntt_form = true;
  if (!is_asymmetric) {
    // save_seed reaches only the symmetric routine; the public-key routines never receive it.
    util::encrypt_zero_symmetric(secret_key_, context_, parms_id, is_ntt_form, save_seed, destination);
    return;
  }

  auto prev_context_data_ptr = context_data_ptr->prev_context_data();
  if (!prev_context_data_ptr) {
    // At the key level itself there is nothing to divide by.
    util::encrypt_zero_asymmetric(public_key_, context_, parms_id, is_ntt_form, destination);
    return;
  }

  // Encrypting one level up and dividing by the extra prime scales the noise
  // of the public-key encryption down by that prime.
  const auto &prev_parms = prev_context_data_ptr->parms();
  const std::size_t coeff_count = prev_parms.poly_modulus_degree();
  const std::size_t coeff_modulus_size = context_data_ptr->parms().coeff_modulus().size();
  Ciphertext temp(pool);
  util::encrypt_zero_asymmetric(public_key_, context_, prev_context_data_ptr->parms_id(), is_ntt_form, temp);

  destination.resize(context_, parms_id, 2);
  for (std::size_t c = 0; c < 2; c++) {
    std::uint64_t *poly = temp.data(c);
    // Each component of temp has n + 1 primes, and dividing by the last one in place leaves the
    // result in its first n blocks. With n = 2, temp holds 3 * coeff_count words, and the first 2
    // * coeff_count are copied.
    util::divide_and_round_q_last_ntt_inplace(
      poly, coeff_modulus_size + 1, prev_parms.coeff_modulus().data(), prev_context_data_ptr->small_ntt_tables());
    std::copy_n(poly, coeff_modulus_size * coeff_count, destination.data(c));
  }
  destination.is_ntt_form() = is_ntt_form;
  // Taken from temp here. encrypt_internal later overwrites it with the plaintext's scale.
  destination.scale() = temp.scale();
}

void Encryptor::encrypt_internal(
  const Plaintext &plain, bool is_asymmetric, bool save_seed, Ciphertext &destination, MemoryPoolHandle pool) const
{
  // Keys are checked before the plaintext, so a missing key is reported first.
  check_keys(is_asymmetric);
  if (!is_valid_for(plain, context_)) {
    throw std::invalid_argument("plain is not valid for encryption parameters");
  }
  if (!plain.is_ntt_form()) {
    throw std::invalid_argument("plain must be in NTT form");
  }
  auto context_data_ptr = context_.get_context_data(plain.parms_id());
  if (!context_data_ptr) {
    throw std::invalid_argument("plain is not valid for encryption parameters");
  }
  // The zero encryption is built at the plaintext's own level, so both hold the same number of
  // primes.
  encrypt_zero_internal(plain.parms_id(), is_asymmetric, save_seed, destination, pool);

  const auto &parms = context_data_ptr->parms();
  const auto &coeff_modulus = parms.coeff_modulus();
  // Adding the plaintext to c0, one block per prime, turns an encryption of zero into an
  // encryption of the plaintext, since decryption is linear in c0.
  util::add_poly_coeffmod(
    destination.data(0), plain.data(), coeff_modulus.size(), parms.poly_modulus_degree(), coeff_modulus.data(),
    destination.data(0));
  // Overrides the scale set by the zero encryption.
  destination.scale() = plain.scale();
}

void Encryptor::encrypt(const Plaintext &plain, Ciphertext &destination, MemoryPoolHandle pool) const
{
  encrypt_internal(plain, true, false, destination, pool);
}

// This path is asymmetric, so the false passed for save_seed makes no difference.
Serializable<Ciphertext> Encryptor::encrypt(const Plaintext &plain, MemoryPoolHandle pool) const
{
  Ciphertext destination;
  encrypt_internal(plain, true, false, destination, pool);
  return Serializable<Ciphertext>(std::move(destination));
}

void Encryptor::encrypt_zero(Ciphertext &destination, MemoryPoolHandle pool) const
{
  encrypt_zero(context_.first_parms_id(), destination, pool);
}

void Encryptor::encrypt_zero(parms_id_type parms_id, Ciphertext &destination, MemoryPoolHandle pool) const
{
  check_keys(true);
  encrypt_zero_internal(parms_id, true, false, destination, pool);
}

Serializable<Ciphertext> Encryptor::encrypt_zero(MemoryPoolHandle pool) const
{
  return encrypt_zero(context_.first_parms_id(), pool);
}

Serializable<Ciphertext> Encryptor::encrypt_zero(parms_id_type parms_id, MemoryPoolHandle pool) const
{
  Ciphertext destination;
  encrypt_zero(parms_id, destination, pool);
  return Serializable<Ciphertext>(std::move(destination));
}

void Encryptor::encrypt_symmetric(const Plaintext &plain, Ciphertext &destination, MemoryPoolHandle pool) const
{
  encrypt_internal(plain, false, false, destination, pool);
}

// Unlike the overload that writes into a Ciphertext, this one passes true for save_seed.
Serializable<Ciphertext> Encryptor::encrypt_symmetric(const Plaintext &plain, MemoryPoolHandle pool) const
{
  Ciphertext destination;
  encrypt_internal(plain, false, true, destination, pool);
  return Serializable<Ciphertext>(std::move(destination));
}

void Encryptor::encrypt_zero_symmetric(Ciphertext &destination, MemoryPoolHandle pool) const
{
  encrypt_zero_symmetric(context_.first_parms_id(), destination, pool);
}

void Encryptor::encrypt_zero_symmetric(parms_id_type parms_id, Ciphertext &destination, MemoryPoolHandle pool) const
{
  check_keys(false);
  encrypt_zero_internal(parms_id, false, false, destination, pool);
}

Serializable<Ciphertext> Encryptor::encrypt_zero_symmetric(MemoryPoolHandle pool) const
{
  return encrypt_zero_symmetric(context_.first_parms_id(), pool);
}

// Checks the secret key itself, since encrypt_zero_internal does not check keys.
Serializable<Ciphertext> Encryptor::encrypt_zero_symmetric(parms_id_type parms_id, MemoryPoolHandle pool) const
{
  check_keys(false);
  Ciphertext destination;
  encrypt_zero_internal(parms_id, false, true, destination, pool);
  return Serializable<Ciphertext>(std::move(destination));
}

} // namespace seal
