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

bool is_metadata_valid_for(const SecretKey &in, const SEALContext &context)
{
  return is_metadata_valid_for(in.data(), context, true) && in.parms_id() == context.key_parms_id();
}

bool is_metadata_valid_for(const PublicKey &in, const SEALContext &context)
{
  return is_metadata_valid_for(in.data(), context, true) && in.data().is_ntt_form() &&
         in.parms_id() == context.key_parms_id() && in.data().size() == SEAL_CIPHERTEXT_SIZE_MIN;
}

bool is_metadata_valid_for(const KSwitchKeys &in, const SEALContext &context)
{
  if (!context.parameters_set() || in.parms_id() != context.key_parms_id()) {
    return false;
  }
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
  return is_metadata_valid_for(static_cast<const KSwitchKeys &>(in), context) &&
         in.size() <= SEAL_CIPHERTEXT_SIZE_MAX - 2;
}

bool is_metadata_valid_for(const GaloisKeys &in, const SEALContext &context)
{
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
  auto context_data = context.key_context_data();
  const auto &coeff_modulus = context_data->parms().coeff_modulus();
  const std::size_t coeff_count = context_data->parms().poly_modulus_degree();
  const std::uint64_t *data = in.data().data();
  for (std::size_t j = 0; j < coeff_modulus.size(); j++) {
    const std::uint64_t q = coeff_modulus[j].value();
    for (std::size_t i = 0; i < coeff_count; i++) {
      if (data[j * coeff_count + i] >= q) {
        return false;
      }
    }
  }
  return true;
}

bool is_data_valid_for(const PublicKey &in, const SEALContext &context)
{
  if (!is_metadata_valid_for(in, context)) {
    return false;
  }
  auto context_data = context.key_context_data();
  const auto &coeff_modulus = context_data->parms().coeff_modulus();
  const std::size_t coeff_count = context_data->parms().poly_modulus_degree();
  const Ciphertext &ct = in.data();
  const std::uint64_t *data = ct.data();
  for (std::size_t c = 0; c < ct.size(); c++) {
    for (std::size_t j = 0; j < coeff_modulus.size(); j++) {
      const std::uint64_t q = coeff_modulus[j].value();
      const std::uint64_t *block = data + (c * coeff_modulus.size() + j) * coeff_count;
      for (std::size_t i = 0; i < coeff_count; i++) {
        if (block[i] >= q) {
          return false;
        }
      }
    }
  }
  return true;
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
  return is_metadata_valid_for(in, context) && is_data_valid_for(static_cast<const KSwitchKeys &>(in), context);
}

bool is_data_valid_for(const GaloisKeys &in, const SEALContext &context)
{
  return is_metadata_valid_for(in, context) && is_data_valid_for(static_cast<const KSwitchKeys &>(in), context);
}

} // namespace seal
