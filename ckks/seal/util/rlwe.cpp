#include "seal/util/rlwe.h"
#include "seal/ciphertext.h"
#include "seal/context.h"
#include "seal/memorymanager.h"
#include "seal/publickey.h"
#include "seal/randomtostd.h"
#include "seal/secretkey.h"
#include "seal/util/ntt.h"
#include "seal/util/polyarithsmallmod.h"
#include "seal/util/scratch.h"

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace seal {
namespace util {

namespace {

// Temporary secret-dependent polynomials (u, noise) are wiped when released.
ScratchWords allocate_secret_poly(std::size_t count)
{
  return ScratchWords(count, true);
}

void check_sampler_arguments(const std::shared_ptr<UniformRandomGenerator> &prng, const std::uint64_t *destination)
{
  if (!prng) {
    throw std::invalid_argument("prng cannot be null");
  }
  if (!destination) {
    throw std::invalid_argument("destination cannot be null");
  }
}

// Writes small signed values (one per coefficient) as canonical residues into
// every block, one block at a time.
void store_signed_poly(
  const std::int64_t *values, std::size_t coeff_count, const std::vector<Modulus> &coeff_modulus,
  std::uint64_t *destination)
{
  for (std::size_t j = 0; j < coeff_modulus.size(); j++) {
    const std::uint64_t q = coeff_modulus[j].value();
    std::uint64_t *block = destination + j * coeff_count;
    for (std::size_t i = 0; i < coeff_count; i++) {
      const std::int64_t value = values[i];
      // A negative value gets q added: its sign word is all ones.
      block[i] = static_cast<std::uint64_t>(value) + (q & static_cast<std::uint64_t>(value >> 63));
    }
  }
}

std::shared_ptr<const SEALContext::ContextData> encryption_level(const SEALContext &context, parms_id_type parms_id)
{
  auto context_data = context.get_context_data(parms_id);
  if (!context_data) {
    throw std::invalid_argument("parms_id is not valid for the current context");
  }
  return context_data;
}

// Lays out destination as a two-component ciphertext at scale 1 for the level.
void start_ciphertext(Ciphertext &destination, const SEALContext &context, parms_id_type parms_id, bool is_ntt_form)
{
  destination.resize(context, parms_id, 2);
  destination.is_ntt_form() = is_ntt_form;
  destination.scale() = 1.0;
}

} // namespace

void sample_poly_ternary(
  std::shared_ptr<UniformRandomGenerator> prng, const EncryptionParameters &parms, std::uint64_t *destination)
{
  check_sampler_arguments(prng, destination);
  const std::size_t coeff_count = parms.poly_modulus_degree();
  const auto &coeff_modulus = parms.coeff_modulus();

  // Every coefficient takes one 32-bit draw w and maps it to floor(3w / 2^32),
  // redrawing w = 0 (the only value whose 3w has zero low bits). The draws are
  // read in bulk; a redraw just consumes the next word of the stream.
  ScratchWords buffer(coeff_count + (coeff_count + 1) / 2, true);
  std::int64_t *values = reinterpret_cast<std::int64_t *>(buffer.get());
  unsigned char *words = reinterpret_cast<unsigned char *>(buffer.get() + coeff_count);
  prng->generate(coeff_count * sizeof(std::uint32_t), reinterpret_cast<seal_byte *>(words));
  std::size_t next_word = 0;
  for (std::size_t i = 0; i < coeff_count; i++) {
    std::uint64_t product;
    do {
      std::uint32_t w;
      if (next_word < coeff_count) {
        std::memcpy(&w, words + sizeof(w) * next_word++, sizeof(w));
      } else {
        w = prng->generate();
      }
      product = std::uint64_t(w) * 3;
    } while (static_cast<std::uint32_t>(product) == 0);
    values[i] = static_cast<std::int64_t>(product >> 32) - 1;
  }
  store_signed_poly(values, coeff_count, coeff_modulus, destination);
}

void sample_poly_cbd(
  std::shared_ptr<UniformRandomGenerator> prng, const EncryptionParameters &parms, std::uint64_t *destination)
{
  check_sampler_arguments(prng, destination);
  const std::size_t coeff_count = parms.poly_modulus_degree();
  const auto &coeff_modulus = parms.coeff_modulus();

  // Two sums of 21 fair bits each (bytes 2 and 5 keep only 5 bits): the
  // difference has variance 10.5, standard deviation about 3.24.
  ScratchWords buffer(coeff_count + (coeff_count * 6 + 7) / 8, true);
  std::int64_t *values = reinterpret_cast<std::int64_t *>(buffer.get());
  unsigned char *bytes = reinterpret_cast<unsigned char *>(buffer.get() + coeff_count);
  prng->generate(coeff_count * 6, reinterpret_cast<seal_byte *>(bytes));
  for (std::size_t i = 0; i < coeff_count; i++) {
    values[i] = cbd_value(bytes + 6 * i);
  }
  store_signed_poly(values, coeff_count, coeff_modulus, destination);
}

void sample_poly_normal(
  std::shared_ptr<UniformRandomGenerator> prng, const EncryptionParameters &parms, std::uint64_t *destination)
{
  check_sampler_arguments(prng, destination);
  const std::size_t coeff_count = parms.poly_modulus_degree();
  const auto &coeff_modulus = parms.coeff_modulus();
  const double standard_deviation = 3.2;
  const double max_deviation = 6 * standard_deviation;

  ScratchWords buffer(coeff_count, true);
  std::int64_t *values = reinterpret_cast<std::int64_t *>(buffer.get());
  RandomToStandardAdapter engine(prng);
  std::normal_distribution<double> dist(0.0, standard_deviation);
  for (std::size_t i = 0; i < coeff_count; i++) {
    double value;
    do {
      value = dist(engine);
    } while (std::fabs(value) > max_deviation);
    values[i] = static_cast<std::int64_t>(value);
  }
  store_signed_poly(values, coeff_count, coeff_modulus, destination);
}

void sample_poly_uniform(
  std::shared_ptr<UniformRandomGenerator> prng, const EncryptionParameters &parms, std::uint64_t *destination)
{
  check_sampler_arguments(prng, destination);
  const std::size_t coeff_count = parms.poly_modulus_degree();
  const auto &coeff_modulus = parms.coeff_modulus();
  const std::size_t coeff_modulus_size = coeff_modulus.size();
  const std::size_t total = coeff_count * coeff_modulus_size;

  prng->generate(total * sizeof(std::uint64_t), reinterpret_cast<seal_byte *>(destination));
  const std::uint64_t max_random = ~std::uint64_t(0);
  for (std::size_t j = 0; j < coeff_modulus_size; j++) {
    const Modulus &modulus = coeff_modulus[j];
    // Words at or above the largest multiple of q (less one) would bias the
    // residues; they are replaced by draws taken after the bulk block.
    const std::uint64_t max_multiple = max_random - barrett_reduce_64(max_random, modulus) - 1;
    std::uint64_t *block = destination + j * coeff_count;
    for (std::size_t i = 0; i < coeff_count; i++) {
      std::uint64_t w = block[i];
      while (w >= max_multiple) {
        prng->generate(sizeof(w), reinterpret_cast<seal_byte *>(&w));
      }
      block[i] = barrett_reduce_64(w, modulus);
    }
  }
}

void encrypt_zero_asymmetric(
  const PublicKey &public_key, const SEALContext &context, parms_id_type parms_id, bool is_ntt_form,
  Ciphertext &destination)
{
  auto context_data_ptr = encryption_level(context, parms_id);
  const auto &parms = context_data_ptr->parms();
  const auto &coeff_modulus = parms.coeff_modulus();
  const std::size_t coeff_modulus_size = coeff_modulus.size();
  const std::size_t coeff_count = parms.poly_modulus_degree();
  const NTTTables *ntt_tables = context_data_ptr->small_ntt_tables();
  const std::size_t poly_size = coeff_count * coeff_modulus_size;

  auto prng = parms.random_generator()->create();

  start_ciphertext(destination, context, parms_id, is_ntt_form);

  auto u = allocate_secret_poly(poly_size);
  sample_poly_ternary(prng, parms, u.get());
  ntt_negacyclic_harvey(u.get(), coeff_modulus_size, ntt_tables);

  // c_x = u * pk_x + e_x, noise drawn for c0 and then for c1. The level's
  // primes are the first primes of the key level, so the public key's first
  // blocks are the ones that match.
  auto noise = allocate_secret_poly(poly_size);
  for (std::size_t c = 0; c < 2; c++) {
    sample_poly_cbd(prng, parms, noise.get());
    if (is_ntt_form) {
      ntt_negacyclic_harvey(noise.get(), coeff_modulus_size, ntt_tables);
    }
    const std::uint64_t *pk = public_key.data().data(c);
    std::uint64_t *out = destination.data(c);
    if (is_ntt_form) {
      // The noise is canonical after its transform.
      for (std::size_t j = 0; j < coeff_modulus_size; j++) {
        const std::size_t offset = j * coeff_count;
        multiply_add_mod_kernel(
          u.get() + offset, pk + offset, noise.get() + offset, coeff_count, coeff_modulus[j], out + offset);
      }
    } else {
      dyadic_product_coeffmod(u.get(), pk, coeff_modulus_size, coeff_count, coeff_modulus.data(), out);
      inverse_ntt_negacyclic_harvey(out, coeff_modulus_size, ntt_tables);
      add_poly_coeffmod(out, noise.get(), coeff_modulus_size, coeff_count, coeff_modulus.data(), out);
    }
  }
}

void encrypt_zero_symmetric(
  const SecretKey &secret_key, const SEALContext &context, parms_id_type parms_id, bool is_ntt_form,
  bool save_seed, Ciphertext &destination)
{
  auto context_data_ptr = encryption_level(context, parms_id);
  const auto &parms = context_data_ptr->parms();
  const auto &coeff_modulus = parms.coeff_modulus();
  const std::size_t coeff_modulus_size = coeff_modulus.size();
  const std::size_t coeff_count = parms.poly_modulus_degree();
  const NTTTables *ntt_tables = context_data_ptr->small_ntt_tables();
  const std::size_t poly_size = coeff_count * coeff_modulus_size;

  // The seeded marker and the generator info need 12 words of room.
  const std::size_t seed_words = 1 + static_cast<std::size_t>(divide_round_up<std::streamoff>(
                                       UniformRandomGeneratorInfo::SaveSize(compr_mode_type::none), 8));
  if (save_seed && (poly_size < seed_words || !is_ntt_form)) {
    save_seed = false;
  }

  auto prng = parms.random_generator()->create();

  start_ciphertext(destination, context, parms_id, is_ntt_form);

  // The uniform polynomial comes from its own public seed, drawn first from
  // the job's generator; the noise continues in the job's generator.
  prng_seed_type public_seed;
  prng->generate(prng_seed_byte_count, reinterpret_cast<seal_byte *>(public_seed.data()));
  auto public_prng = std::make_shared<Blake2xbPRNG>(public_seed);

  std::uint64_t *c0 = destination.data(0);
  std::uint64_t *c1 = destination.data(1);
  sample_poly_uniform(public_prng, parms, c1);

  auto noise = allocate_secret_poly(poly_size);
  sample_poly_cbd(prng, parms, noise.get());
  ntt_negacyclic_harvey(noise.get(), coeff_modulus_size, ntt_tables);

  // c0 = -(a * s + e); the secret key's first blocks match this level's primes.
  const std::uint64_t *s = secret_key.data().data();
  dyadic_product_coeffmod(c1, s, coeff_modulus_size, coeff_count, coeff_modulus.data(), c0);
  add_poly_coeffmod(c0, noise.get(), coeff_modulus_size, coeff_count, coeff_modulus.data(), c0);
  negate_poly_coeffmod(c0, coeff_modulus_size, coeff_count, coeff_modulus.data(), c0);

  if (!is_ntt_form) {
    inverse_ntt_negacyclic_harvey(c0, coeff_modulus_size, ntt_tables);
    inverse_ntt_negacyclic_harvey(c1, coeff_modulus_size, ntt_tables);
  }

  if (save_seed) {
    UniformRandomGeneratorInfo info(prng_type::blake2xb, public_seed);
    c1[0] = 0xFFFFFFFFFFFFFFFFULL;
    info.save(
      reinterpret_cast<seal_byte *>(c1 + 1), (poly_size - 1) * sizeof(std::uint64_t), compr_mode_type::none);
  }
}

} // namespace util
} // namespace seal
