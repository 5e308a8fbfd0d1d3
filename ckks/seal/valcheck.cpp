/*
 * Validity checks for keys against a SEALContext, built on the Plaintext and Ciphertext checks. A
 * secret key is held as a Plaintext and a public key as a Ciphertext, both at the key level.
 * KSwitchKeys holds slots of public keys, and RelinKeys and GaloisKeys reuse its checks through a
 * cast and add a bound on their slot count. Each data check runs the metadata check first and then
 * tests every residue against its prime. That order means residues_below_primes only sees objects
 * whose parms_id already matches the key level.
 */
#include "seal/valcheck.h"
#include "seal/ciphertext.h"
#include "seal/context.h"
#include "seal/galoiskeys.h"
#include "seal/kswitchkeys.h"
#include "seal/plaintext.h"
#include "seal/publickey.h"
#include "seal/relinkeys.h"
#include "seal/secretkey.h"

// The Plaintext and Ciphertext overloads live with their classes; these are
// the keys', built on them.

namespace seal {

namespace {

// Whether `polys` RNS polynomials of the level are all there and every word is
// below the prime of its block. A buffer shorter than the level asks for is
// refused without being read past its end.
bool residues_below_primes(
  const std::uint64_t *data, std::size_t available, std::size_t polys, const SEALContext::ContextData &context_data)
{
  const auto &coeff_modulus = context_data.parms().coeff_modulus();
  const std::size_t coeff_count = context_data.parms().poly_modulus_degree();
  // The size is checked before any read, so a short buffer is refused rather than overrun. Degree
  // 1024, two primes and two polynomials need 4096 words.
  if (available < polys * coeff_modulus.size() * coeff_count) {
    return false;
  }
  // The layout is one block of coeff_count words per prime, in coeff_modulus order, repeated for
  // each polynomial; data advances one block at a time.
  for (std::size_t c = 0; c < polys; c++) {
    for (const auto &modulus : coeff_modulus) {
      const std::uint64_t q = modulus.value();
      for (std::size_t i = 0; i < coeff_count; i++) {
        if (data[i] >= q) {
          return false;
        }
      }
      data += coeff_count;
    }
  }
  return true;
}

} // namespace

bool is_metadata_valid_for(const SecretKey &in, const SEALContext &context)
{
  // Passing true admits the key level, and the parms_id must then be exactly the key level.
  return is_metadata_valid_for(in.data(), context, true) && in.parms_id() == context.key_parms_id();
}

bool is_metadata_valid_for(const PublicKey &in, const SEALContext &context)
{
  // A public key must also be in NTT form at the key level and have exactly
  // SEAL_CIPHERTEXT_SIZE_MIN polynomials.
  return is_metadata_valid_for(in.data(), context, true) && in.data().is_ntt_form() &&
         in.parms_id() == context.key_parms_id() && in.data().size() == SEAL_CIPHERTEXT_SIZE_MIN;
}

bool is_metadata_valid_for(const KSwitchKeys &in, const SEALContext &context)
{
  // An unset context, or a key set made for another key level, is refused before any slot is read.
  if (!context.parameters_set() || in.parms_id() != context.key_parms_id()) {
    return false;
  }
  // Each filled slot holds one key per prime of the first data level; empty slots pass.
  const std::size_t decomp_mod_count = context.first_context_data()->parms().coeff_modulus().size();
  for (const auto &slot : in.data()) {
    if (!slot.empty() && slot.size() != decomp_mod_count) {
      return false;
    }
    for (const auto &key : slot) {
      if (!is_metadata_valid_for(key, context)) {
        return false;
      }
    }
  }
  return true;
}

bool is_metadata_valid_for(const RelinKeys &in, const SEALContext &context)
{
  // Adds the bound on the relinearization slot count to the shared KSwitchKeys checks.
  return is_metadata_valid_for(static_cast<const KSwitchKeys &>(in), context) &&
         in.size() <= SEAL_CIPHERTEXT_SIZE_MAX - 2;
}

bool is_metadata_valid_for(const GaloisKeys &in, const SEALContext &context)
{
  // Allows at most one slot per coefficient of the key level's degree.
  return is_metadata_valid_for(static_cast<const KSwitchKeys &>(in), context) &&
         in.size() <= context.key_context_data()->parms().poly_modulus_degree();
}

bool is_buffer_valid(const SecretKey &in)
{
  return is_buffer_valid(in.data());
}

bool is_buffer_valid(const PublicKey &in)
{
  return is_buffer_valid(in.data());
}

bool is_buffer_valid(const KSwitchKeys &in)
{
  // Every key in every slot must have a buffer that matches its metadata; empty slots pass.
  for (const auto &slot : in.data()) {
    for (const auto &key : slot) {
      if (!is_buffer_valid(key)) {
        return false;
      }
    }
  }
  return true;
}

bool is_buffer_valid(const RelinKeys &in)
{
  return is_buffer_valid(static_cast<const KSwitchKeys &>(in));
}

bool is_buffer_valid(const GaloisKeys &in)
{
  return is_buffer_valid(static_cast<const KSwitchKeys &>(in));
}

bool is_data_valid_for(const SecretKey &in, const SEALContext &context)
{
  // The plaintext check refuses the key level, so the residues are checked here.
  if (!is_metadata_valid_for(in, context)) {
    return false;
  }
  const auto &dyn_array = in.data().dyn_array();
  // Checks one polynomial: the key's residues at the key level.
  return residues_below_primes(dyn_array.cbegin(), dyn_array.size(), 1, *context.key_context_data());
}

bool is_data_valid_for(const PublicKey &in, const SEALContext &context)
{
  if (!is_metadata_valid_for(in, context)) {
    return false;
  }
  const Ciphertext &ct = in.data();
  // The ct.size() polynomials have already been pinned down by the metadata check.
  return residues_below_primes(ct.dyn_array().cbegin(), ct.dyn_array().size(), ct.size(), *context.key_context_data());
}

bool is_data_valid_for(const KSwitchKeys &in, const SEALContext &context)
{
  if (!is_metadata_valid_for(in, context)) {
    return false;
  }
  for (const auto &slot : in.data()) {
    for (const auto &key : slot) {
      if (!is_data_valid_for(key, context)) {
        return false;
      }
    }
  }
  return true;
}

bool is_data_valid_for(const RelinKeys &in, const SEALContext &context)
{
  // The derived metadata check adds the size bound, which the KSwitchKeys data check does not
  // test.
  return is_metadata_valid_for(in, context) && is_data_valid_for(static_cast<const KSwitchKeys &>(in), context);
}

bool is_data_valid_for(const GaloisKeys &in, const SEALContext &context)
{
  return is_metadata_valid_for(in, context) && is_data_valid_for(static_cast<const KSwitchKeys &>(in), context);
}

} // namespace seal
