/*
 * Implements CKKS ciphertext arithmetic on NTT-form data: addition, subtraction, negation,
 * plaintext operations, multiplication, relinearization, modulus switching, rescaling, and Galois
 * automorphisms for rotation and conjugation. A ciphertext is laid out component by component, and
 * each component is a run of N-word blocks, one per prime of its level; most routines walk that
 * layout directly. The public operations check their operands against the shared context before
 * touching data. The ones that can fail midway either work on a copy or check every step first.
 * Key switching, used by relinearization and Galois application, splits one polynomial by prime,
 * multiplies the digits by key pairs at the key level, and divides by the special prime back into
 * components 0 and 1.
 */
#include "seal/evaluator.h"
#include "seal/util/common.h"
#include "seal/util/ntt.h"
#include "seal/util/numth.h"
#include "seal/util/polyarithsmallmod.h"
#include "seal/util/rescale.h"
#include "seal/util/scratch.h"
#include "seal/valcheck.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace seal {

// Accepts a scale only when util::is_scale_usable passes and the truncated log2 is below the
// level's total modulus bits. With 60 total bits, 2^40 passes, but 2^60 fails because 60 is not
// below 60.
bool is_scale_within_bounds(double scale, const SEALContext::ContextData &context_data) noexcept
{
  return util::is_scale_usable(scale) &&
         static_cast<int>(std::log2(scale)) < context_data.total_coeff_modulus_bit_count();
}

namespace {

using ContextDataPtr = std::shared_ptr<const SEALContext::ContextData>;

// A ciphertext is usable when its metadata matches a level of the context and its buffer is
// consistent with that metadata; the plaintext overload applies the same two checks.
bool is_usable(const Ciphertext &encrypted, const SEALContext &context)
{
  return is_metadata_valid_for(encrypted, context) && is_buffer_valid(encrypted);
}

bool is_usable(const Plaintext &plain, const SEALContext &context)
{
  return is_metadata_valid_for(plain, context) && is_buffer_valid(plain);
}

// Relative comparison with a floor of 1. For two scales near 2^40 the tolerance is DBL_EPSILON ×
// 2^40, about 2.4e-4, while values below 1 are compared against an absolute DBL_EPSILON.
bool are_same_scale(double value1, double value2) noexcept
{
  double scale_factor = std::max({ std::fabs(value1), std::fabs(value2), 1.0 });
  return std::fabs(value1 - value2) < DBL_EPSILON * scale_factor;
}

// Copies the first `blocks` RNS blocks of each of `size` polynomials with
// `source_blocks` blocks each; source and destination may be the same buffer.
void copy_blocks(
  const std::uint64_t *source, std::size_t size, std::size_t source_blocks, std::size_t blocks,
  std::size_t coeff_count, std::uint64_t *destination)
{
  for (std::size_t c = 0; c < size; c++) {
    // Component c starts at c × source_blocks × N in the source and at c × blocks × N in the
    // destination. With 3 source blocks and 2 kept, component 1 moves from offset 3N to 2N.
    const std::uint64_t *from = source + c * source_blocks * coeff_count;
    std::uint64_t *to = destination + c * blocks * coeff_count;
    // Component 0 sits at offset 0 in both layouts, so in place it needs no copy.
    if (from != to) {
      // Within one buffer the destination lies below the source, so a forward
      // copy is safe.
      std::copy_n(from, blocks * coeff_count, to);
    }
  }
}

// Keeps, in place, the blocks of every component that the target level has.
void drop_blocks_inplace(
  Ciphertext &encrypted, const SEALContext &context, const SEALContext::ContextData &context_data,
  const SEALContext::ContextData &target_context_data)
{
  const std::size_t coeff_count = context_data.parms().poly_modulus_degree();
  const std::size_t blocks = context_data.parms().coeff_modulus().size();
  const std::size_t target_blocks = target_context_data.parms().coeff_modulus().size();
  const std::size_t size = encrypted.size();
  // The scale is read before the resize and written back after it, together with the NTT flag, so
  // the result keeps both whatever the resize leaves in them.
  const double scale = encrypted.scale();
  // Compacting before resizing puts every kept block within the first size × target_blocks × N
  // words, which is the part the smaller layout covers.
  copy_blocks(encrypted.data(), size, blocks, target_blocks, coeff_count, encrypted.data());
  encrypted.resize(context, target_context_data.parms_id(), size);
  encrypted.is_ntt_form() = true;
  encrypted.scale() = scale;
}

// Shrinks an NTT-form plaintext to the target level's blocks.
void drop_blocks_inplace(Plaintext &plain, const SEALContext::ContextData &target_context_data)
{
  // The scale is checked against the target level first, so a refused plaintext is left unchanged.
  if (!is_scale_within_bounds(plain.scale(), target_context_data)) {
    throw std::invalid_argument("scale out of bounds");
  }
  const auto &target_parms = target_context_data.parms();
  plain.parms_id() = parms_id_zero;
  // The new length is primes × N; for example, 2 primes at N = 8192 give 16384 words. Blocks are
  // stored prime by prime, so the leading words are the residues for the target's primes.
  plain.resize(target_parms.coeff_modulus().size() * target_parms.poly_modulus_degree());
  plain.parms_id() = target_context_data.parms_id();
}

void check_operand_pair(const Ciphertext &encrypted1, const Ciphertext &encrypted2, const SEALContext &context)
{
  if (!is_usable(encrypted1, context)) {
    throw std::invalid_argument("encrypted1 is not valid for encryption parameters");
  }
  if (!is_usable(encrypted2, context)) {
    throw std::invalid_argument("encrypted2 is not valid for encryption parameters");
  }
  if (encrypted1.parms_id() != encrypted2.parms_id()) {
    throw std::invalid_argument("encrypted1 and encrypted2 parameter mismatch");
  }
}

// Adds encrypted2 into encrypted1, or subtracts it; the components of a longer
// encrypted2 that encrypted1 lacks are copied over, negated when subtracting.
void add_or_sub_inplace(
  Ciphertext &encrypted1, const Ciphertext &encrypted2, bool subtract, const SEALContext &context)
{
  check_operand_pair(encrypted1, encrypted2, context);
  // The result keeps encrypted1's scale, which is why both scales must agree within
  // are_same_scale's tolerance.
  if (encrypted1.is_ntt_form() != encrypted2.is_ntt_form()) {
    throw std::invalid_argument("NTT form mismatch");
  }
  if (!are_same_scale(encrypted1.scale(), encrypted2.scale())) {
    throw std::invalid_argument("scale mismatch");
  }
  auto context_data = context.get_context_data(encrypted1.parms_id());
  const auto &coeff_modulus = context_data->parms().coeff_modulus();
  const std::size_t coeff_count = context_data->parms().poly_modulus_degree();
  const std::size_t coeff_modulus_size = coeff_modulus.size();
  const std::size_t size1 = encrypted1.size();
  const std::size_t size2 = encrypted2.size();
  const std::size_t min_size = std::min(size1, size2);
  const std::size_t max_size = std::max(size1, size2);

  // Growing encrypted1 first gives data(c) room for the components only encrypted2 has. With sizes
  // 2 and 3, components 0 and 1 are combined and component 2 is copied or negated. When encrypted1
  // is the longer one, its extra components stay as they are.
  if (size1 < max_size) {
    encrypted1.resize(context, context_data->parms_id(), max_size);
  }
  for (std::size_t c = 0; c < min_size; c++) {
    if (subtract) {
      util::sub_poly_coeffmod(
        encrypted1.data(c), encrypted2.data(c), coeff_modulus_size, coeff_count, coeff_modulus.data(),
        encrypted1.data(c));
    } else {
      util::add_poly_coeffmod(
        encrypted1.data(c), encrypted2.data(c), coeff_modulus_size, coeff_count, coeff_modulus.data(),
        encrypted1.data(c));
    }
  }
  for (std::size_t c = min_size; c < size2; c++) {
    if (subtract) {
      util::negate_poly_coeffmod(
        encrypted2.data(c), coeff_modulus_size, coeff_count, coeff_modulus.data(), encrypted1.data(c));
    } else {
      std::copy_n(encrypted2.data(c), coeff_modulus_size * coeff_count, encrypted1.data(c));
    }
  }
}

// Adds an NTT-form plaintext into the first component, or subtracts it.
void add_or_sub_plain_inplace(
  Ciphertext &encrypted, const Plaintext &plain, bool subtract, const SEALContext &context)
{
  if (!is_usable(encrypted, context)) {
    throw std::invalid_argument("encrypted is not valid for encryption parameters");
  }
  if (!is_usable(plain, context)) {
    throw std::invalid_argument("plain is not valid for encryption parameters");
  }
  if (!encrypted.is_ntt_form()) {
    throw std::invalid_argument("CKKS encrypted must be in NTT form");
  }
  if (plain.is_ntt_form() != encrypted.is_ntt_form()) {
    throw std::invalid_argument("NTT form mismatch");
  }
  if (encrypted.parms_id() != plain.parms_id()) {
    throw std::invalid_argument("encrypted and plain parameter mismatch");
  }
  if (!are_same_scale(encrypted.scale(), plain.scale())) {
    throw std::invalid_argument("scale mismatch");
  }
  // An empty ciphertext has no component 0 to receive the plaintext.
  if (encrypted.size() == 0) {
    throw std::invalid_argument("encrypted is empty");
  }
  auto context_data = context.get_context_data(encrypted.parms_id());
  const auto &coeff_modulus = context_data->parms().coeff_modulus();
  const std::size_t coeff_count = context_data->parms().poly_modulus_degree();
  // Only component 0 changes; the other components and the scale are left as they were.
  if (subtract) {
    util::sub_poly_coeffmod(
      encrypted.data(0), plain.data(), coeff_modulus.size(), coeff_count, coeff_modulus.data(), encrypted.data(0));
  } else {
    util::add_poly_coeffmod(
      encrypted.data(0), plain.data(), coeff_modulus.size(), coeff_count, coeff_modulus.data(), encrypted.data(0));
  }
}

// What dropping the last prime (by rescaling or by modulus switching) refuses.
void check_next_level_reachable(
  const Ciphertext &encrypted, const SEALContext &context, const MemoryPoolHandle &pool)
{
  if (!is_usable(encrypted, context)) {
    throw std::invalid_argument("encrypted is not valid for encryption parameters");
  }
  // The last parms_id in the chain has no next level, so both rescaling and modulus switching stop
  // there.
  if (context.last_parms_id() == encrypted.parms_id()) {
    throw std::invalid_argument("end of modulus switching chain reached");
  }
  if (!pool) {
    throw std::invalid_argument("pool is uninitialized");
  }
  if (!encrypted.is_ntt_form()) {
    throw std::invalid_argument("CKKS encrypted must be in NTT form");
  }
}

// Slot permutations need CKKS with batching at the ciphertext's level.
void check_batching_context(const Ciphertext &encrypted, const SEALContext &context)
{
  if (context.key_context_data()->parms().scheme() != scheme_type::ckks) {
    throw std::logic_error("unsupported scheme");
  }
  auto context_data = context.get_context_data(encrypted.parms_id());
  if (!context_data) {
    throw std::invalid_argument("encrypted is not valid for encryption parameters");
  }
  if (!context_data->qualifiers().using_batching) {
    throw std::logic_error("encryption parameters do not support batching");
  }
}

} // namespace

// The context's Galois tool at the key level is used when present. Only otherwise does the
// evaluator build its own, from the power-of-two exponent of N (13 for N = 8192).
Evaluator::Evaluator(const SEALContext &context) : context_(context)
{
  if (!context_.parameters_set()) {
    throw std::invalid_argument("encryption parameters are not set correctly");
  }
  auto key_context_data = context_.key_context_data();
  if (!key_context_data->galois_tool()) {
    std::size_t coeff_count = key_context_data->parms().poly_modulus_degree();
    own_galois_tool_ =
      std::make_shared<util::GaloisTool>(util::get_power_of_two(static_cast<std::uint64_t>(coeff_count)));
  }
}

// Returns the context's tool whenever it exists, so own_galois_tool_ is read only when the
// constructor created it.
const util::GaloisTool &Evaluator::galois_tool() const
{
  const util::GaloisTool *tool = context_.key_context_data()->galois_tool();
  return tool ? *tool : *own_galois_tool_;
}

void Evaluator::negate_inplace(Ciphertext &encrypted) const
{
  if (!is_usable(encrypted, context_)) {
    throw std::invalid_argument("encrypted is not valid for encryption parameters");
  }
  auto context_data = context_.get_context_data(encrypted.parms_id());
  const auto &coeff_modulus = context_data->parms().coeff_modulus();
  const std::size_t coeff_count = context_data->parms().poly_modulus_degree();
  // Negates every component modulo each prime of the level; the size and scale are unchanged.
  for (std::size_t c = 0; c < encrypted.size(); c++) {
    util::negate_poly_coeffmod(
      encrypted.data(c), coeff_modulus.size(), coeff_count, coeff_modulus.data(), encrypted.data(c));
  }
}

void Evaluator::add_inplace(Ciphertext &encrypted1, const Ciphertext &encrypted2) const
{
  add_or_sub_inplace(encrypted1, encrypted2, false, context_);
}

void Evaluator::add_many(const std::vector<Ciphertext> &encrypteds, Ciphertext &destination) const
{
  if (encrypteds.empty()) {
    throw std::invalid_argument("encrypteds cannot be empty");
  }
  // The address check rejects a destination that is itself one of the inputs.
  for (const auto &encrypted : encrypteds) {
    if (&encrypted == &destination) {
      throw std::invalid_argument("encrypteds must be different from destination");
    }
  }
  // The sum is built in a local copy and moved into destination only after every addition
  // succeeds, so a failing add leaves destination untouched. With a single input, destination
  // simply becomes a copy of it.
  Ciphertext sum = encrypteds[0];
  for (std::size_t i = 1; i < encrypteds.size(); i++) {
    add_inplace(sum, encrypteds[i]);
  }
  destination = std::move(sum);
}

void Evaluator::sub_inplace(Ciphertext &encrypted1, const Ciphertext &encrypted2) const
{
  add_or_sub_inplace(encrypted1, encrypted2, true, context_);
}

void Evaluator::multiply_inplace(Ciphertext &encrypted1, const Ciphertext &encrypted2, MemoryPoolHandle pool) const
{
  check_operand_pair(encrypted1, encrypted2, context_);
  if (!encrypted1.is_ntt_form() || !encrypted2.is_ntt_form()) {
    throw std::invalid_argument("encrypted1 or encrypted2 must be in NTT form");
  }
  auto context_data = context_.get_context_data(encrypted1.parms_id());
  // The product's scale is the product of both scales: 2^40 × 2^40 = 2^80 must still fall below
  // the level's total modulus bits.
  const double new_scale = encrypted1.scale() * encrypted2.scale();
  if (!is_scale_within_bounds(new_scale, *context_data)) {
    throw std::invalid_argument("scale out of bounds");
  }
  if (!pool) {
    throw std::invalid_argument("pool is uninitialized");
  }
  const std::size_t size1 = encrypted1.size();
  const std::size_t size2 = encrypted2.size();
  // An empty operand has no polynomial product; refusing it keeps the other
  // operand intact instead of producing a malformed result.
  if (size1 < SEAL_CIPHERTEXT_SIZE_MIN || size2 < SEAL_CIPHERTEXT_SIZE_MIN) {
    throw std::invalid_argument("encrypted1 or encrypted2 is empty");
  }
  // Multiplying sizes m and n gives m + n − 1 components; for example, sizes 3 and 2 give 4, which
  // must not exceed SEAL_CIPHERTEXT_SIZE_MAX.
  const std::size_t dest_size = size1 + size2 - 1;
  if (dest_size > SEAL_CIPHERTEXT_SIZE_MAX) {
    throw std::invalid_argument("result ciphertext is too large");
  }

  const auto &coeff_modulus = context_data->parms().coeff_modulus();
  const std::size_t coeff_count = context_data->parms().poly_modulus_degree();
  const std::size_t coeff_modulus_size = coeff_modulus.size();
  const std::size_t poly_size = coeff_count * coeff_modulus_size;

  // Two size-2 operands go to product_of_size_two, which also handles encrypted2 being encrypted1.
  if (size1 == 2 && size2 == 2) {
    product_of_size_two(encrypted1, encrypted2, *context_data);
    encrypted1.scale() = new_scale;
    return;
  }

  // d_t = sum_{i+j=t} a_i * b_j, accumulated in 128 bits (at most 16 products
  // of 61-bit residues) and reduced once.
  util::AlignedArray<std::uint64_t> result = util::allocate_aligned<std::uint64_t>(dest_size * poly_size);
  for (std::size_t t = 0; t < dest_size; t++) {
    // Only pairs with i + j = t and both indices in range contribute. For sizes 3 and 2, t = 3
    // gives i from 2 to 2 (just a_2·b_1), and t = 0 gives only a_0·b_0.
    const std::size_t i_begin = t >= size2 ? t - size2 + 1 : 0;
    const std::size_t i_end = std::min(t, size1 - 1);
    for (std::size_t j = 0; j < coeff_modulus_size; j++) {
      const Modulus &modulus = coeff_modulus[j];
      const std::uint64_t q = modulus.value();
      const std::uint64_t r0 = modulus.const_ratio()[0];
      const std::uint64_t r1 = modulus.const_ratio()[1];
      // Output component t, prime j, lives at t × poly_size + j × N. This is a ciphertext's own
      // layout, so the result is copied over in one run.
      std::uint64_t *out = result.get() + t * poly_size + j * coeff_count;
      for (std::size_t k = 0; k < coeff_count; k++) {
        unsigned __int128 acc = 0;
        for (std::size_t i = i_begin; i <= i_end; i++) {
          acc += static_cast<unsigned __int128>(encrypted1.data(i)[j * coeff_count + k]) *
                 encrypted2.data(t - i)[j * coeff_count + k];
        }
        // Uses one Barrett reduction per coefficient, with the modulus's precomputed const_ratio
        // words r0 and r1.
        out[k] = util::barrett_reduce_u128(acc, q, r0, r1);
      }
    }
  }
  // The result is finished in its own buffer before encrypted1 is resized. encrypted2 may be
  // encrypted1, as when square_inplace passes the same object, and its words are read up to the
  // last t.
  encrypted1.resize(context_, context_data->parms_id(), dest_size);
  std::copy_n(result.get(), dest_size * poly_size, encrypted1.data());
  encrypted1.scale() = new_scale;
}

void Evaluator::square_inplace(Ciphertext &encrypted, MemoryPoolHandle pool) const
{
  if (!is_usable(encrypted, context_)) {
    throw std::invalid_argument("encrypted is not valid for encryption parameters");
  }
  if (!encrypted.is_ntt_form()) {
    throw std::invalid_argument("encrypted must be in NTT form");
  }
  auto context_data = context_.get_context_data(encrypted.parms_id());
  const double new_scale = encrypted.scale() * encrypted.scale();
  if (!is_scale_within_bounds(new_scale, *context_data)) {
    throw std::invalid_argument("scale out of bounds");
  }
  // Sizes other than 2 go through the general product, which repeats the validity and scale checks
  // on the same operand.
  if (encrypted.size() != 2) {
    multiply_inplace(encrypted, encrypted, std::move(pool));
    return;
  }
  if (!pool) {
    throw std::invalid_argument("pool is uninitialized");
  }
  // (c0^2, 2 c0 c1, c1^2): the same words as multiply(c, c).
  product_of_size_two(encrypted, encrypted, *context_data);
  encrypted.scale() = new_scale;
}

void Evaluator::product_of_size_two(
  Ciphertext &encrypted1, const Ciphertext &encrypted2, const SEALContext::ContextData &context_data) const
{
  const auto &coeff_modulus = context_data.parms().coeff_modulus();
  const std::size_t coeff_count = context_data.parms().poly_modulus_degree();
  const std::size_t coeff_modulus_size = coeff_modulus.size();
  const std::size_t poly_size = coeff_count * coeff_modulus_size;
  const std::size_t product_words = 3 * poly_size;
  const std::uint64_t *a0 = encrypted1.data(0);
  const std::uint64_t *a1 = encrypted1.data(1);
  const std::uint64_t *b0 = encrypted2.data(0);
  const std::uint64_t *b1 = encrypted2.data(1);

  // A ciphertext that already holds room for three polynomials takes the
  // product in place: the kernel reads all four inputs of a word before it
  // writes its outputs, which also covers encrypted2 being encrypted1.
  // Otherwise (every copy of a size-2 ciphertext has room for two only)
  // growing it first would copy both polynomials and zero the third, all
  // overwritten right after: a third of the product's memory traffic, which
  // tile-parallel loops pay in shared memory bandwidth. The product is then
  // written from the inputs straight into a buffer of its size.
  DynArray<Ciphertext::ct_coeff_type> &held = encrypted1.data_;
  // Capacity, not current size, decides whether the product fits in encrypted1's own buffer.
  const bool in_place = held.capacity() >= product_words;
  // fresh draws from the same pool as the held buffer, so the product's memory comes from where
  // encrypted1's did.
  DynArray<Ciphertext::ct_coeff_type> fresh(held.pool());
  if (in_place)
  {
    held.resize(product_words, false);
  }
  else
  {
    fresh.reserve(product_words);
    fresh.resize(product_words, false);
  }
  // The input pointers a0 to b1 were taken before any resize. On the fresh path they keep pointing
  // into the old buffer until the move below replaces it.
  std::uint64_t *out = in_place ? held.begin() : fresh.begin();
  // Each prime's kernel writes N words of each of the three outputs, at offset j × N inside
  // components 0, 1 and 2.
  for (std::size_t j = 0; j < coeff_modulus_size; j++) {
    const std::size_t offset = j * coeff_count;
    util::ciphertext_product_kernel(
      a0 + offset, a1 + offset, b0 + offset, b1 + offset, coeff_count, coeff_modulus[j], out + offset,
      out + poly_size + offset, out + 2 * poly_size + offset);
  }
  if (!in_place)
  {
    held = std::move(fresh);
  }
  // The size is set directly rather than through resize, since the buffer already holds exactly
  // three polynomials. parms_id, the NTT flag and the scale stay as they were, and the callers
  // then set the new scale.
  encrypted1.size_ = 3;
}

void Evaluator::check_switch_key(
  const Ciphertext &encrypted, const KSwitchKeys &kswitch_keys, std::size_t kswitch_keys_index,
  const MemoryPoolHandle &pool) const
{
  if (!is_usable(encrypted, context_)) {
    throw std::invalid_argument("encrypted is not valid for encryption parameters");
  }
  if (!context_.using_keyswitching()) {
    throw std::logic_error("keyswitching is not supported by the context");
  }
  // Key-switching keys must belong to the key level, whichever level the ciphertext is at.
  if (kswitch_keys.parms_id() != context_.key_parms_id()) {
    throw std::invalid_argument("parameter mismatch");
  }
  if (kswitch_keys_index >= kswitch_keys.data().size()) {
    throw std::out_of_range("kswitch_keys_index");
  }
  if (!pool) {
    throw std::invalid_argument("pool is uninitialized");
  }
  if (!encrypted.is_ntt_form()) {
    throw std::invalid_argument("CKKS encrypted must be in NTT form");
  }
  const auto &key_vector = kswitch_keys.data()[kswitch_keys_index];
  // There is one decomposition digit per prime at the ciphertext's level and one key per digit. A
  // level with 3 primes needs at least 3 keys in the vector.
  const std::size_t decomp_mod_count =
    context_.get_context_data(encrypted.parms_id())->parms().coeff_modulus().size();
  if (key_vector.size() < decomp_mod_count) {
    throw std::invalid_argument("kswitch_keys is not valid for encryption parameters");
  }
  // Every key is checked for metadata and buffer consistency here, so switch_key_inplace reads
  // them without further checks.
  for (const auto &key : key_vector) {
    if (!is_metadata_valid_for(key, context_) || !is_buffer_valid(key)) {
      throw std::invalid_argument("kswitch_keys is not valid for encryption parameters");
    }
  }
}

void Evaluator::switch_key_inplace(
  Ciphertext &encrypted, const std::uint64_t *target, const KSwitchKeys &kswitch_keys,
  std::size_t kswitch_keys_index) const
{
  auto context_data = context_.get_context_data(encrypted.parms_id());
  auto key_context_data = context_.key_context_data();
  const auto &coeff_modulus = context_data->parms().coeff_modulus();
  const auto &key_modulus = key_context_data->parms().coeff_modulus();
  const util::NTTTables *key_ntt_tables = key_context_data->small_ntt_tables();
  const std::size_t coeff_count = context_data->parms().poly_modulus_degree();
  const std::size_t decomp_mod_count = coeff_modulus.size();
  const std::size_t key_mod_count = key_modulus.size();
  const std::size_t poly_size = decomp_mod_count * coeff_count;
  const auto &key_vector = kswitch_keys.data()[kswitch_keys_index];

  // Scratch, taken once: the target's residues as integers (one block per data
  // prime), the decomposition operands for the current output prime, and the
  // two products: data primes first, then the special prime P.
  util::ScratchWords scratch((4 * decomp_mod_count + 2) * coeff_count);
  // With d primes, the scratch holds d·N target words, d·N operand words and (d + 1)·N words for
  // each product, 4d + 2 blocks in all. For d = 3 that is 14N words.
  std::uint64_t *target_coeff = scratch.get();
  std::uint64_t *operands = target_coeff + poly_size;
  std::uint64_t *product0 = operands + poly_size;
  std::uint64_t *product1 = product0 + poly_size + coeff_count;

  std::copy_n(target, poly_size, target_coeff);
  // The key level's tables are indexed here by the data primes' positions, so prime J of this
  // level is taken as key prime J.
  util::inverse_ntt_negacyclic_harvey(target_coeff, decomp_mod_count, key_ntt_tables);

  std::vector<const std::uint64_t *> source(decomp_mod_count);
  std::vector<const std::uint64_t *> key0(decomp_mod_count);
  std::vector<const std::uint64_t *> key1(decomp_mod_count);
  // Makes d + 1 passes: one per data prime of this level and a final one for the special prime,
  // the key level's last. With key primes q0, q1, q2, P and a level of two primes, the passes use
  // q0, q1 and P.
  for (std::size_t index = 0; index <= decomp_mod_count; index++) {
    const std::size_t key_block = index == decomp_mod_count ? key_mod_count - 1 : index;
    const Modulus &modulus = key_modulus[key_block];
    const util::NTTTables &tables = key_ntt_tables[key_block];

    // Every digit in NTT form modulo this prime. The target already is, modulo
    // its own prime. The others are carried over centred in (-q_J/2, q_J/2):
    // a digit taken in [0, q_J) has a mean of q_J/2 in every coefficient,
    // which the keys' errors, divided by P, turn into noise concentrated in
    // the slots whose roots lie near 1 and -1 (slot 0 first), up to a hundred
    // times the other slots' when q_J is as large as P. Modulo q_J the
    // centred digit is the same residue, so the output prime's own digit
    // needs no change.
    for (std::size_t J = 0; J < decomp_mod_count; J++) {
      // Key J contributes its components 0 and 1, each read at the block of the current output
      // prime.
      key0[J] = key_vector[J].data().data(0) + key_block * coeff_count;
      key1[J] = key_vector[J].data().data(1) + key_block * coeff_count;
      // The output prime's own digit is used straight from the NTT-form target. In the special
      // prime's pass no J matches, so every digit is converted.
      if (J == index) {
        source[J] = target + J * coeff_count;
        continue;
      }
      const std::uint64_t *digit = target_coeff + J * coeff_count;
      std::uint64_t *operand = operands + J * coeff_count;
      util::reduce_centred_kernel(digit, coeff_count, coeff_modulus[J], modulus, operand);
      util::ntt_negacyclic_harvey(operand, tables);
      source[J] = operand;
    }

    // Sums source[J] × key0[J] and source[J] × key1[J] over all J modulo this prime, filling row
    // index of product0 and product1.
    util::multiply_accumulate_pair_kernel(
      source.data(), key0.data(), key1.data(), decomp_mod_count, coeff_count, modulus,
      product0 + index * coeff_count, product1 + index * coeff_count);
  }

  // Divide by P with rounding and add into the ciphertext.
  const Modulus &special_modulus = key_modulus[key_mod_count - 1];
  const util::NTTTables &special_tables = key_ntt_tables[key_mod_count - 1];
  // The first d rows of each product, together with its row for P at offset poly_size, give the
  // result at this level. product0 goes to component 0 and product1 to component 1.
  util::divide_and_round_by_last_ntt(
    product0, product0 + poly_size, decomp_mod_count, coeff_modulus.data(), key_ntt_tables, special_modulus,
    special_tables, encrypted.data(0), true);
  util::divide_and_round_by_last_ntt(
    product1, product1 + poly_size, decomp_mod_count, coeff_modulus.data(), key_ntt_tables, special_modulus,
    special_tables, encrypted.data(1), true);
}

void Evaluator::relinearize_internal(
  Ciphertext &encrypted, const RelinKeys &relin_keys, std::size_t destination_size, MemoryPoolHandle pool) const
{
  auto context_data = context_.get_context_data(encrypted.parms_id());
  if (!context_data) {
    throw std::invalid_argument("encrypted is not valid for encryption parameters");
  }
  if (relin_keys.parms_id() != context_.key_parms_id()) {
    throw std::invalid_argument("relin_keys is not valid for encryption parameters");
  }
  std::size_t encrypted_size = encrypted.size();
  // destination_size must lie in [2, size]; size 4 may go to 2 or 3.
  if (destination_size < 2 || destination_size > encrypted_size) {
    throw std::invalid_argument("destination_size must be at least 2 and less than or equal to current count");
  }
  // Folding size s down to 2 needs keys for the components above index 1, so at least s − 2 keys:
  // size 3 needs one.
  if (relin_keys.size() < encrypted_size - 2) {
    throw std::invalid_argument("not enough relinearization keys");
  }
  if (destination_size == encrypted_size) {
    return;
  }
  // Every needed key is checked before the first switch, so a missing or bad key throws while the
  // ciphertext is still unchanged. Going from size 4 to 2, that means get_index(3) and
  // get_index(2).
  for (std::size_t size = encrypted_size; size > destination_size; size--) {
    check_switch_key(encrypted, relin_keys, RelinKeys::get_index(size - 1), pool);
  }
  for (; encrypted_size > destination_size; encrypted_size--) {
    // Each pass folds the current last component into components 0 and 1 with its key, highest
    // index first, so that component can then be dropped.
    switch_key_inplace(
      encrypted, encrypted.data(encrypted_size - 1), relin_keys, RelinKeys::get_index(encrypted_size - 1));
  }
  // The resize removes the folded components from the end of the buffer.
  encrypted.resize(context_, context_data->parms_id(), destination_size);
}

void Evaluator::mod_switch_to_next(const Ciphertext &encrypted, Ciphertext &destination, MemoryPoolHandle pool) const
{
  check_next_level_reachable(encrypted, context_, pool);
  auto context_data = context_.get_context_data(encrypted.parms_id());
  auto next_context_data = context_data->next_context_data();
  // Dropping a prime here keeps the scale, unlike rescaling, so the unchanged scale must still fit
  // the next level's smaller modulus.
  if (!is_scale_within_bounds(encrypted.scale(), *next_context_data)) {
    throw std::invalid_argument("scale out of bounds");
  }
  // When called on itself, the blocks are compacted in place instead of copied to a second buffer.
  if (&destination == &encrypted) {
    drop_blocks_inplace(destination, context_, *context_data, *next_context_data);
    return;
  }
  const std::size_t coeff_count = context_data->parms().poly_modulus_degree();
  const std::size_t blocks = context_data->parms().coeff_modulus().size();
  const std::size_t size = encrypted.size();
  const double scale = encrypted.scale();
  destination.resize(context_, next_context_data->parms_id(), size);
  // Each component keeps its first blocks − 1 residues and loses the last prime's residues; for
  // example, 3 blocks become 2.
  copy_blocks(encrypted.data(), size, blocks, blocks - 1, coeff_count, destination.data());
  destination.is_ntt_form() = true;
  destination.scale() = scale;
}

void Evaluator::mod_switch_to_inplace(Ciphertext &encrypted, parms_id_type parms_id, MemoryPoolHandle pool) const
{
  auto context_data = context_.get_context_data(encrypted.parms_id());
  auto target_context_data = context_.get_context_data(parms_id);
  if (!context_data) {
    throw std::invalid_argument("encrypted is not valid for encryption parameters");
  }
  if (!target_context_data) {
    throw std::invalid_argument("parms_id is not valid for encryption parameters");
  }
  // Chain indices fall along the chain, so a target with a larger index than the current level is
  // refused.
  if (context_data->chain_index() < target_context_data->chain_index()) {
    throw std::invalid_argument("cannot switch to higher level modulus");
  }
  // An equal target returns before the usability checks, leaving the ciphertext untouched.
  if (encrypted.parms_id() == parms_id) {
    return;
  }
  // Dropping primes one level at a time fails exactly when the target level
  // (the smallest modulus) refuses the scale, so the whole drop is checked
  // first and done at once.
  if (!is_usable(encrypted, context_)) {
    throw std::invalid_argument("encrypted is not valid for encryption parameters");
  }
  if (!pool) {
    throw std::invalid_argument("pool is uninitialized");
  }
  if (!encrypted.is_ntt_form()) {
    throw std::invalid_argument("CKKS encrypted must be in NTT form");
  }
  if (!is_scale_within_bounds(encrypted.scale(), *target_context_data)) {
    throw std::invalid_argument("scale out of bounds");
  }
  drop_blocks_inplace(encrypted, context_, *context_data, *target_context_data);
}

void Evaluator::mod_switch_to_next_inplace(Plaintext &plain) const
{
  if (!is_valid_for(plain, context_)) {
    throw std::invalid_argument("plain is not valid for encryption parameters");
  }
  if (!plain.is_ntt_form()) {
    throw std::invalid_argument("plain is not in NTT form");
  }
  auto next_context_data = context_.get_context_data(plain.parms_id())->next_context_data();
  if (!next_context_data) {
    throw std::invalid_argument("end of modulus switching chain reached");
  }
  // Moves one step down the chain: the plaintext shrinks to the next level's prime count.
  drop_blocks_inplace(plain, *next_context_data);
}

void Evaluator::mod_switch_to_inplace(Plaintext &plain, parms_id_type parms_id) const
{
  auto context_data = context_.get_context_data(plain.parms_id());
  auto target_context_data = context_.get_context_data(parms_id);
  if (!context_data) {
    throw std::invalid_argument("plain is not valid for encryption parameters");
  }
  if (!target_context_data) {
    throw std::invalid_argument("parms_id is not valid for encryption parameters");
  }
  if (!plain.is_ntt_form()) {
    throw std::invalid_argument("plain is not in NTT form");
  }
  if (context_data->chain_index() < target_context_data->chain_index()) {
    throw std::invalid_argument("cannot switch to higher level modulus");
  }
  // As with ciphertexts, an equal target returns before the full validity check.
  if (plain.parms_id() == parms_id) {
    return;
  }
  if (!is_valid_for(plain, context_)) {
    throw std::invalid_argument("plain is not valid for encryption parameters");
  }
  drop_blocks_inplace(plain, *target_context_data);
}

void Evaluator::rescale_to_next(const Ciphertext &encrypted, Ciphertext &destination, MemoryPoolHandle pool) const
{
  check_next_level_reachable(encrypted, context_, pool);
  auto context_data = context_.get_context_data(encrypted.parms_id());
  auto next_context_data = context_data->next_context_data();
  const auto &coeff_modulus = context_data->parms().coeff_modulus();
  const std::size_t coeff_count = context_data->parms().poly_modulus_degree();
  const std::size_t blocks = coeff_modulus.size();
  const std::size_t size = encrypted.size();
  const std::size_t poly_size = blocks * coeff_count;

  const std::size_t next_poly_size = (blocks - 1) * coeff_count;
  // The new scale is the old one divided by the dropped prime; 2^80 over a last prime near 2^40
  // gives about 2^40.
  const double scale = encrypted.scale() / static_cast<double>(coeff_modulus.back().value());
  const util::NTTTables *ntt_tables = context_data->small_ntt_tables();
  if (&destination == &encrypted) {
    // Component c's result is written over its own first blocks and then moved
    // down to where the smaller layout puts it; nothing is read after that.
    for (std::size_t c = 0; c < size; c++) {
      std::uint64_t *poly = destination.data() + c * poly_size;
      util::divide_and_round_q_last_ntt_inplace(poly, blocks, coeff_modulus.data(), ntt_tables);
      // Component 0 already sits at offset 0 in the smaller layout, so only later components are
      // moved down.
      if (c) {
        std::copy_n(poly, next_poly_size, destination.data() + c * next_poly_size);
      }
    }
    // The resize comes last on this path, so the in-place work above still sees the old layout's
    // offsets.
    destination.resize(context_, next_context_data->parms_id(), size);
  } else {
    // The destination is a separate object here, so it can be resized first and then written
    // component by component while encrypted is only read.
    destination.resize(context_, next_context_data->parms_id(), size);
    for (std::size_t c = 0; c < size; c++) {
      const std::uint64_t *poly = encrypted.data(c);
      // Passes the first blocks − 1 rows and the last prime's row separately; the quotient lands
      // in destination's component c at the smaller layout.
      util::divide_and_round_by_last_ntt(
        poly, poly + next_poly_size, blocks - 1, coeff_modulus.data(), ntt_tables, coeff_modulus.back(),
        ntt_tables[blocks - 1], destination.data(c), false);
    }
  }
  destination.is_ntt_form() = true;
  destination.scale() = scale;
}

void Evaluator::rescale_to_inplace(Ciphertext &encrypted, parms_id_type parms_id, MemoryPoolHandle pool) const
{
  if (!is_usable(encrypted, context_)) {
    throw std::invalid_argument("encrypted is not valid for encryption parameters");
  }
  auto context_data = context_.get_context_data(encrypted.parms_id());
  auto target_context_data = context_.get_context_data(parms_id);
  if (!target_context_data) {
    throw std::invalid_argument("parms_id is not valid for encryption parameters");
  }
  if (context_data->chain_index() < target_context_data->chain_index()) {
    throw std::invalid_argument("cannot switch to higher level modulus");
  }
  if (!pool) {
    throw std::invalid_argument("pool is uninitialized");
  }
  // A ciphertext not in NTT form is accepted only when no rescaling step is needed.
  if (!encrypted.is_ntt_form() && encrypted.parms_id() != parms_id) {
    throw std::invalid_argument("CKKS encrypted must be in NTT form");
  }
  // Every step works on its own copy, so a later step cannot fail.
  Ciphertext result = encrypted;
  // Each pass drops one prime and divides the scale by it, so going from a level of three primes
  // to one of a single prime takes two passes.
  while (result.parms_id() != parms_id) {
    rescale_to_next(result, result, pool);
  }
  encrypted = std::move(result);
}

void Evaluator::add_plain_inplace(Ciphertext &encrypted, const Plaintext &plain) const
{
  add_or_sub_plain_inplace(encrypted, plain, false, context_);
}

void Evaluator::sub_plain_inplace(Ciphertext &encrypted, const Plaintext &plain) const
{
  add_or_sub_plain_inplace(encrypted, plain, true, context_);
}

void Evaluator::multiply_plain_inplace(Ciphertext &encrypted, const Plaintext &plain, MemoryPoolHandle pool) const
{
  if (!is_usable(encrypted, context_)) {
    throw std::invalid_argument("encrypted is not valid for encryption parameters");
  }
  if (!is_usable(plain, context_)) {
    throw std::invalid_argument("plain is not valid for encryption parameters");
  }
  if (encrypted.is_ntt_form() != plain.is_ntt_form()) {
    throw std::invalid_argument("NTT form mismatch");
  }
  if (!pool) {
    throw std::invalid_argument("pool is uninitialized");
  }
  if (!plain.is_ntt_form()) {
    throw std::invalid_argument("plain_ntt is not in NTT form");
  }
  if (encrypted.parms_id() != plain.parms_id()) {
    throw std::invalid_argument("encrypted_ntt and plain_ntt parameter mismatch");
  }
  auto context_data = context_.get_context_data(encrypted.parms_id());
  // The scale becomes the product of both scales and must still fit below this level's total
  // modulus bits.
  const double new_scale = encrypted.scale() * plain.scale();
  if (!is_scale_within_bounds(new_scale, *context_data)) {
    throw std::invalid_argument("scale out of bounds");
  }
  const auto &coeff_modulus = context_data->parms().coeff_modulus();
  const std::size_t coeff_count = context_data->parms().poly_modulus_degree();
  // Prime by prime, so that the plaintext's block is read from memory once
  // and is still in cache for the other components.
  const std::size_t poly_size = coeff_modulus.size() * coeff_count;
  for (std::size_t j = 0; j < coeff_modulus.size(); j++) {
    const std::uint64_t *plain_block = plain.data() + j * coeff_count;
    for (std::size_t c = 0; c < encrypted.size(); c++) {
      std::uint64_t *block = encrypted.data() + c * poly_size + j * coeff_count;
      util::dyadic_product_coeffmod(block, plain_block, coeff_count, coeff_modulus[j], block);
    }
  }
  encrypted.scale() = new_scale;
}

void Evaluator::transform_to_ntt_inplace(Ciphertext &encrypted) const
{
  if (!is_usable(encrypted, context_)) {
    throw std::invalid_argument("encrypted is not valid for encryption parameters");
  }
  if (encrypted.is_ntt_form()) {
    // Refusing a ciphertext already in NTT form keeps the transform from being applied twice.
    throw std::invalid_argument("encrypted is already in NTT form");
  }
  auto context_data = context_.get_context_data(encrypted.parms_id());
  const std::size_t blocks = context_data->parms().coeff_modulus().size();
  for (std::size_t c = 0; c < encrypted.size(); c++) {
    util::ntt_negacyclic_harvey(encrypted.data(c), blocks, context_data->small_ntt_tables());
  }
  encrypted.is_ntt_form() = true;
}

void Evaluator::transform_from_ntt_inplace(Ciphertext &encrypted_ntt) const
{
  if (!is_usable(encrypted_ntt, context_)) {
    throw std::invalid_argument("encrypted is not valid for encryption parameters");
  }
  if (!encrypted_ntt.is_ntt_form()) {
    throw std::invalid_argument("encrypted is not in NTT form");
  }
  auto context_data = context_.get_context_data(encrypted_ntt.parms_id());
  const std::size_t blocks = context_data->parms().coeff_modulus().size();
  for (std::size_t c = 0; c < encrypted_ntt.size(); c++) {
    util::inverse_ntt_negacyclic_harvey(encrypted_ntt.data(c), blocks, context_data->small_ntt_tables());
  }
  encrypted_ntt.is_ntt_form() = false;
}

void Evaluator::apply_galois_inplace(
  Ciphertext &encrypted, std::uint32_t galois_elt, const GaloisKeys &galois_keys, MemoryPoolHandle pool) const
{
  if (!is_usable(encrypted, context_)) {
    throw std::invalid_argument("encrypted is not valid for encryption parameters");
  }
  if (galois_keys.parms_id() != context_.key_parms_id()) {
    throw std::invalid_argument("galois_keys is not valid for encryption parameters");
  }
  // Element g keeps its key in slot (g - 1) / 2. The lookup must not refuse an
  // even element itself: a missing key is reported first, and an even element
  // that lands on a present key is refused as an invalid element just after.
  const std::size_t key_index = static_cast<std::size_t>((galois_elt - 1) >> 1);
  // An element of 0 wraps to a huge index in unsigned arithmetic, so it is reported as a missing
  // key.
  if (key_index >= galois_keys.data().size() || galois_keys.data()[key_index].empty()) {
    throw std::invalid_argument("Galois key not present");
  }
  auto context_data = context_.get_context_data(encrypted.parms_id());
  const std::size_t coeff_count = context_data->parms().poly_modulus_degree();
  // Valid elements are odd and below 2N, for example 1 to 16383 for N = 8192.
  if (!(galois_elt & 1) || galois_elt >= 2 * coeff_count) {
    throw std::invalid_argument("Galois element is not valid");
  }
  // The key switch below folds one polynomial into two components, so only size-2 ciphertexts are
  // accepted.
  if (encrypted.size() != 2) {
    throw std::invalid_argument("encrypted size must be 2");
  }
  check_switch_key(encrypted, galois_keys, key_index, pool);

  const std::size_t blocks = context_data->parms().coeff_modulus().size();
  const std::size_t poly_size = blocks * coeff_count;
  util::ScratchWords permuted(poly_size);
  // c0 is permuted through the scratch and copied back. The permuted c1 stays in the scratch as
  // the switch's target, and component 1 is zeroed because switch_key_inplace adds its result into
  // components 0 and 1.
  galois_tool().apply_galois_ntt(encrypted.data(0), blocks, galois_elt, permuted.get());
  std::copy_n(permuted.get(), poly_size, encrypted.data(0));
  galois_tool().apply_galois_ntt(encrypted.data(1), blocks, galois_elt, permuted.get());
  std::fill_n(encrypted.data(1), poly_size, 0);
  switch_key_inplace(encrypted, permuted.get(), galois_keys, key_index);
}

void Evaluator::check_rotation_context(const Ciphertext &encrypted, const GaloisKeys &galois_keys) const
{
  check_batching_context(encrypted, context_);
  if (galois_keys.parms_id() != context_.key_parms_id()) {
    throw std::invalid_argument("galois_keys is not valid for encryption parameters");
  }
}

void Evaluator::plan_rotation(int steps, const GaloisKeys &galois_keys, std::vector<std::uint32_t> &elements) const
{
  if (steps == 0) {
    return;
  }
  // A key for the exact step is used whenever it exists; only otherwise is the step split.
  std::uint32_t galois_elt = galois_tool().get_elt_from_step(steps);
  if (galois_keys.has_key(galois_elt)) {
    elements.push_back(galois_elt);
    return;
  }
  // Otherwise the step is split into the terms util::naf returns, and each term is planned
  // recursively. A lone term cannot be split further, so its missing key is reported.
  std::vector<int> terms = util::naf(steps);
  if (terms.size() == 1) {
    throw std::invalid_argument("Galois key not present");
  }
  const std::size_t half = galois_tool().coeff_count() >> 1;
  for (int term : terms) {
    // A term of N/2 rotates the N/2 slots all the way round: nothing to do.
    if (static_cast<std::size_t>(std::abs(term)) != half) {
      plan_rotation(term, galois_keys, elements);
    }
  }
}

void Evaluator::rotate_vector_inplace(
  Ciphertext &encrypted, int steps, const GaloisKeys &galois_keys, MemoryPoolHandle pool) const
{
  check_rotation_context(encrypted, galois_keys);
  if (steps == 0) {
    return;
  }
  // The whole composition is planned first, so a missing key is reported
  // before the ciphertext has been partly rotated.
  std::vector<std::uint32_t> elements;
  plan_rotation(steps, galois_keys, elements);
  // A single element is applied directly, since apply_galois_inplace finishes all its checks
  // before changing anything.
  if (elements.size() == 1) {
    apply_galois_inplace(encrypted, elements[0], galois_keys, std::move(pool));
    return;
  }
  // Several elements run on a copy, so a failure after the first step leaves encrypted as it was.
  Ciphertext result = encrypted;
  for (std::uint32_t galois_elt : elements) {
    apply_galois_inplace(result, galois_elt, galois_keys, pool);
  }
  encrypted = std::move(result);
}

void Evaluator::complex_conjugate_inplace(
  Ciphertext &encrypted, const GaloisKeys &galois_keys, MemoryPoolHandle pool) const
{
  check_batching_context(encrypted, context_);
  // Applies the element get_elt_from_step returns for step 0; the key and level checks happen
  // inside apply_galois_inplace.
  apply_galois_inplace(encrypted, galois_tool().get_elt_from_step(0), galois_keys, std::move(pool));
}

} // namespace seal
