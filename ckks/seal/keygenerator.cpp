/*
 * Creates the secret key, either sampled at construction or supplied and validated, and derives
 * public, relinearization and Galois keys from it. Every key-switching key goes through
 * generate_one_kswitch_key, which encrypts zero under the secret key at the key level and adds the
 * special prime times the new key into one RNS block per data prime. The Galois tool comes from
 * the key-level context data, or from a fallback that check_context builds when the context has
 * none. Overloads returning Serializable pass save_seed as true; those filling a destination pass
 * false.
 */
#include "seal/keygenerator.h"
#include "seal/util/ntt.h"
#include "seal/util/polyarithsmallmod.h"
#include "seal/util/rlwe.h"
#include "seal/valcheck.h"

#include <stdexcept>
#include <utility>

namespace seal {

namespace {

// Buffers holding secret-derived polynomials come from a newly created pool (mm_force_new) rather
// than the global one.
util::Pointer<std::uint64_t> allocate_secret(std::size_t count)
{
  return util::allocate<std::uint64_t>(count, MemoryManager::GetPool(mm_prof_opt::mm_force_new, true));
}

} // namespace

KeyGenerator::KeyGenerator(const SEALContext &context) : context_(context)
{
  // Must run before generate_sk and any galois_tool call, since it builds the fallback tool those
  // rely on.
  check_context();
  generate_sk();
}

KeyGenerator::KeyGenerator(const SEALContext &context, const SecretKey &secret_key) : context_(context)
{
  check_context();
  // A supplied key is checked against the context and copied as is, never resampled.
  if (!is_valid_for(secret_key, context_)) {
    throw std::invalid_argument("secret key is not valid for encryption parameters");
  }
  secret_key_ = secret_key;
}

void KeyGenerator::check_context()
{
  if (!context_.parameters_set()) {
    throw std::invalid_argument("encryption parameters are not set correctly");
  }
  auto context_data = context_.key_context_data();
  // The fallback tool takes log2 of the degree, e.g. degree 8192 gives 13.
  if (!context_data->galois_tool()) {
    std::size_t coeff_count = context_data->parms().poly_modulus_degree();
    own_galois_tool_ =
      std::make_shared<util::GaloisTool>(util::get_power_of_two(static_cast<std::uint64_t>(coeff_count)));
  }
}

const util::GaloisTool &KeyGenerator::galois_tool() const
{
  const util::GaloisTool *tool = context_.key_context_data()->galois_tool();
  if (tool) {
    return *tool;
  }
  // Throws only when neither the context's tool nor the fallback exists.
  if (!own_galois_tool_) {
    throw std::logic_error("Galois tool is not available");
  }
  return *own_galois_tool_;
}

void KeyGenerator::generate_sk()
{
  auto context_data = context_.key_context_data();
  const auto &parms = context_data->parms();
  const std::size_t coeff_count = parms.poly_modulus_degree();
  const std::size_t coeff_modulus_size = parms.coeff_modulus().size();

  Plaintext &sk = secret_key_.data();
  // The key carries the zero parms_id while it is resized and filled, and gets the key level's
  // parms_id only after its NTT transform.
  sk.parms_id() = parms_id_zero;
  // One block of coeff_count words per key prime, e.g. 8192 × 4 = 32768; mul_safe throws on
  // overflow.
  sk.resize(util::mul_safe(coeff_count, coeff_modulus_size));
  util::sample_poly_ternary(parms.random_generator()->create(), parms, sk.data());
  // The key is stored in NTT form, which the dyadic products in create_relin_keys and the NTT
  // Galois map depend on.
  util::ntt_negacyclic_harvey(sk.data(), coeff_modulus_size, context_data->small_ntt_tables());
  sk.parms_id() = context_data->parms_id();
  sk.scale() = 1.0;
}

const SecretKey &KeyGenerator::secret_key() const
{
  return secret_key_;
}

PublicKey KeyGenerator::generate_pk(bool save_seed) const
{
  PublicKey public_key;
  // Passes true for NTT form, so the public key is an encryption of zero at the key level.
  util::encrypt_zero_symmetric(
    secret_key_, context_, context_.key_parms_id(), true, save_seed, public_key.data());
  public_key.parms_id() = context_.key_parms_id();
  return public_key;
}

void KeyGenerator::create_public_key(PublicKey &destination) const
{
  destination = generate_pk(false);
}

Serializable<PublicKey> KeyGenerator::create_public_key() const
{
  return Serializable<PublicKey>(generate_pk(true));
}

void KeyGenerator::generate_one_kswitch_key(
  const std::uint64_t *new_key, std::vector<PublicKey> &destination, bool save_seed) const
{
  if (!context_.using_keyswitching()) {
    throw std::logic_error("keyswitching is not supported by the context");
  }
  auto key_context_data = context_.key_context_data();
  const auto &key_modulus = key_context_data->parms().coeff_modulus();
  const std::size_t coeff_count = key_context_data->parms().poly_modulus_degree();
  // One decomposition block per prime of the first data level, e.g. 3 blocks when that level has 3
  // primes.
  const std::size_t decomp_mod_count = context_.first_context_data()->parms().coeff_modulus().size();
  const Modulus &special_prime = key_modulus.back();

  // Clearing first keeps no stale entries when the destination vector is reused.
  destination.clear();
  destination.resize(decomp_mod_count);
  auto temp = allocate_secret(coeff_count);
  for (std::size_t d = 0; d < decomp_mod_count; d++) {
    util::encrypt_zero_symmetric(
      secret_key_, context_, key_context_data->parms_id(), true, save_seed, destination[d].data());
    // Adding P * s' in block d only makes the key decrypt to P * s' times the
    // d-th CRT basis element, which the key switch's division by P undoes.
    std::uint64_t factor = util::barrett_reduce_64(special_prime.value(), key_modulus[d]);
    util::multiply_poly_scalar_coeffmod(new_key + d * coeff_count, coeff_count, factor, key_modulus[d], temp.get());
    // Block d of component 0 starts d × coeff_count words into the ciphertext.
    std::uint64_t *block = destination[d].data().data(0) + d * coeff_count;
    util::add_poly_coeffmod(block, temp.get(), coeff_count, key_modulus[d], block);
  }
}

RelinKeys KeyGenerator::create_relin_keys(std::size_t count, bool save_seed)
{
  if (!context_.using_keyswitching()) {
    throw std::logic_error("keyswitching is not supported by the context");
  }
  // Zero keys or more than SEAL_CIPHERTEXT_SIZE_MAX - 2 are refused.
  if (count == 0 || count > SEAL_CIPHERTEXT_SIZE_MAX - 2) {
    throw std::invalid_argument("invalid count");
  }
  auto context_data = context_.key_context_data();
  const auto &coeff_modulus = context_data->parms().coeff_modulus();
  const std::size_t coeff_count = context_data->parms().poly_modulus_degree();
  const std::size_t coeff_modulus_size = coeff_modulus.size();
  const std::size_t poly_size = coeff_count * coeff_modulus_size;

  RelinKeys relin_keys;
  relin_keys.data().resize(count);
  auto power = allocate_secret(poly_size);
  const std::uint64_t *s = secret_key_.data().data();
  std::copy_n(s, poly_size, power.get());
  // power starts as s and is multiplied by s before each key, so key i encrypts s^(i+2); count 1
  // yields only the key for s².
  for (std::size_t i = 0; i < count; i++) {
    util::dyadic_product_coeffmod(power.get(), s, coeff_modulus_size, coeff_count, coeff_modulus.data(), power.get());
    generate_one_kswitch_key(power.get(), relin_keys.data()[i], save_seed);
  }
  relin_keys.parms_id() = context_data->parms_id();
  return relin_keys;
}

void KeyGenerator::create_relin_keys(RelinKeys &destination)
{
  destination = create_relin_keys(1, false);
}

Serializable<RelinKeys> KeyGenerator::create_relin_keys()
{
  return Serializable<RelinKeys>(create_relin_keys(1, true));
}

GaloisKeys KeyGenerator::create_galois_keys(const std::vector<std::uint32_t> &galois_elts, bool save_seed)
{
  if (!context_.using_keyswitching()) {
    throw std::logic_error("keyswitching is not supported by the context");
  }
  auto context_data = context_.key_context_data();
  const auto &coeff_modulus = context_data->parms().coeff_modulus();
  const std::size_t coeff_count = context_data->parms().poly_modulus_degree();
  const std::size_t coeff_modulus_size = coeff_modulus.size();
  for (std::uint32_t galois_elt : galois_elts) {
    // Elements must be odd and below 2N, e.g. for N = 8192 the odd values 1 to 16383.
    if (!(galois_elt & 1) || galois_elt >= 2 * coeff_count) {
      throw std::invalid_argument("Galois element is not valid");
    }
  }

  GaloisKeys galois_keys;
  // Sized to N so every valid element has a slot: element 16383 maps to (16383 - 1) / 2 = 8191.
  galois_keys.data().resize(coeff_count);
  auto rotated = allocate_secret(coeff_count * coeff_modulus_size);
  for (std::uint32_t galois_elt : galois_elts) {
    // A repeated element reuses the key already made for it.
    if (galois_keys.has_key(galois_elt)) {
      continue;
    }
    // The Galois map acts on the secret key directly in NTT form, giving the key the switch must
    // target.
    galois_tool().apply_galois_ntt(secret_key_.data().data(), coeff_modulus_size, galois_elt, rotated.get());
    generate_one_kswitch_key(rotated.get(), galois_keys.data()[GaloisKeys::get_index(galois_elt)], save_seed);
  }
  galois_keys.parms_id() = context_data->parms_id();
  return galois_keys;
}

void KeyGenerator::create_galois_keys(const std::vector<std::uint32_t> &galois_elts, GaloisKeys &destination)
{
  destination = create_galois_keys(galois_elts, false);
}

Serializable<GaloisKeys> KeyGenerator::create_galois_keys(const std::vector<std::uint32_t> &galois_elts)
{
  return Serializable<GaloisKeys>(create_galois_keys(galois_elts, true));
}

void KeyGenerator::create_galois_keys(const std::vector<int> &steps, GaloisKeys &destination)
{
  if (!context_.using_keyswitching()) {
    throw std::logic_error("keyswitching is not supported by the context");
  }
  // The keyswitching check comes first so an unsupported context fails before steps are turned
  // into elements.
  destination = create_galois_keys(galois_tool().get_elts_from_steps(steps), false);
}

Serializable<GaloisKeys> KeyGenerator::create_galois_keys(const std::vector<int> &steps)
{
  if (!context_.using_keyswitching()) {
    throw std::logic_error("keyswitching is not supported by the context");
  }
  return Serializable<GaloisKeys>(create_galois_keys(galois_tool().get_elts_from_steps(steps), true));
}

void KeyGenerator::create_galois_keys(GaloisKeys &destination)
{
  // Generates a key for every element the tool lists, which can take much time and memory.
  destination = create_galois_keys(galois_tool().get_elts_all(), false);
}

Serializable<GaloisKeys> KeyGenerator::create_galois_keys()
{
  return Serializable<GaloisKeys>(create_galois_keys(galois_tool().get_elts_all(), true));
}

} // namespace seal
