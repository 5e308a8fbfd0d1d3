/*
 * Stores key-switching keys as slots of PublicKey vectors and serializes them as the parms_id, the
 * slot count, then each slot's key count followed by its keys. Loading reads into a fresh set
 * built by empty_like, which has the same kind and pool. The body size is capped by max_body_size
 * before anything is read. This object is replaced only after the whole body has loaded.
 * load_members checks the parms_id and every count against the context, and load passes the result
 * through load_if_valid on top of that.
 */
#include "seal/kswitchkeys.h"
#include "seal/util/common.h"
#include "seal/valcheck.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace seal {

KSwitchKeys &KSwitchKeys::operator=(const KSwitchKeys &assign)
{
  if (this != &assign) {
    parms_id_ = assign.parms_id_;
    keys_ = assign.keys_;
  }
  return *this;
}

// Only non-empty slots are counted. A set whose keys_ has five entries, two of them empty, reports
// 3, so this is not the valid index range.
std::size_t KSwitchKeys::size() const noexcept
{
  std::size_t count = 0;
  for (const auto &slot : keys_) {
    count += slot.empty() ? 0 : 1;
  }
  return count;
}

std::vector<PublicKey> &KSwitchKeys::data(std::size_t index)
{
  // An empty slot is refused like a missing one: index 2 of a three-slot set whose slot 2 is empty
  // throws, just as index 7 does.
  if (index >= keys_.size() || keys_[index].empty()) {
    throw std::invalid_argument("no key found at the index");
  }
  return keys_[index];
}

const std::vector<PublicKey> &KSwitchKeys::data(std::size_t index) const
{
  if (index >= keys_.size() || keys_[index].empty()) {
    throw std::invalid_argument("no key found at the index");
  }
  return keys_[index];
}

std::streamoff KSwitchKeys::save_size(compr_mode_type compr_mode) const
{
  // Starts with the parms_id and the slot count word. Each slot adds its own count word, and each
  // key adds its uncompressed save size, mirroring the layout save_members writes.
  std::size_t total = sizeof(parms_id_type) + sizeof(std::uint64_t);
  for (const auto &slot : keys_) {
    total = util::add_safe(total, sizeof(std::uint64_t));
    for (const auto &key : slot) {
      total = util::add_safe(total, static_cast<std::size_t>(key.save_size(compr_mode_type::none)));
    }
  }
  // The compression estimate covers the whole body at once, and the outer header is added after
  // it.
  return static_cast<std::streamoff>(
    util::add_safe(sizeof(Serialization::SEALHeader), Serialization::ComprSizeEstimate(total, compr_mode)));
}

std::streamoff KSwitchKeys::save(std::ostream &stream, compr_mode_type compr_mode) const
{
  // The uncompressed size is always passed as the raw body size; compr_mode is applied by Save to
  // the body as a whole.
  return Serialization::Save(
    [this](std::ostream &out) { save_members(out); }, save_size(compr_mode_type::none), stream, compr_mode);
}

std::streamoff KSwitchKeys::save(seal_byte *out, std::size_t size, compr_mode_type compr_mode) const
{
  return Serialization::Save(
    [this](std::ostream &stream) { save_members(stream); }, save_size(compr_mode_type::none), out, size,
    compr_mode);
}

void KSwitchKeys::save_members(std::ostream &stream) const
{
  // Layout is parms_id, slot count, then for each slot its key count followed by its keys;
  // load_members reads in exactly this order.
  stream.write(reinterpret_cast<const char *>(parms_id_.data()), sizeof(parms_id_type));
  std::uint64_t dim1 = static_cast<std::uint64_t>(keys_.size());
  stream.write(reinterpret_cast<const char *>(&dim1), sizeof(dim1));
  for (const auto &slot : keys_) {
    std::uint64_t dim2 = static_cast<std::uint64_t>(slot.size());
    stream.write(reinterpret_cast<const char *>(&dim2), sizeof(dim2));
    for (const auto &key : slot) {
      // Each key is written uncompressed, so compression happens once over the whole body rather
      // than per key.
      key.save(stream, compr_mode_type::none);
    }
  }
}

namespace {

constexpr const char *invalid_keys_message = "KSwitchKeys data is invalid";

} // namespace

// Gives the largest slot count a file may claim for this kind, which both rejects forged counts
// and sizes the body bound. For example, a Galois set with N = 8192 allows 8192 slots, and a set
// of unknown kind accepts the larger of the two limits.
std::size_t KSwitchKeys::max_slot_count(const SEALContext &context) const
{
  const std::size_t coeff_count = context.key_context_data()->parms().poly_modulus_degree();
  switch (kind_) {
  case slot_kind::relin:
    return SEAL_CIPHERTEXT_SIZE_MAX - 2;
  case slot_kind::galois:
    return coeff_count;
  case slot_kind::any:
    break;
  }
  return std::max<std::size_t>(coeff_count, SEAL_CIPHERTEXT_SIZE_MAX - 2);
}

std::uint64_t KSwitchKeys::max_body_size(const SEALContext &context) const
{
  // Every slot full, every key in its unseeded (longest) form: a size-2
  // ciphertext at the key level with its two headers.
  const auto &key_parms = context.key_context_data()->parms();
  // A slot holds one key per prime of the first data level, while each key's two polynomials span
  // every prime of the key level.
  const std::uint64_t decomp_mod_count = context.first_context_data()->parms().coeff_modulus().size();
  // Example: N = 4096 with 3 key-level primes gives 2 * 4096 * 3 = 24576 words, or 196608 bytes
  // per key before its fixed fields.
  const std::uint64_t key_words = util::mul_safe(
      std::uint64_t(2), static_cast<std::uint64_t>(key_parms.poly_modulus_degree()),
      static_cast<std::uint64_t>(key_parms.coeff_modulus().size()));
  const std::uint64_t key_size = util::add_safe(
      std::uint64_t(2 * sizeof(Serialization::SEALHeader) + sizeof(parms_id_type) + sizeof(seal_byte) +
                    4 * sizeof(std::uint64_t) + sizeof(double)),
      util::mul_safe(key_words, std::uint64_t(sizeof(std::uint64_t))));
  // A slot is its count word plus decomp_mod_count keys. The body is the parms_id, the slot count
  // word and max_slot_count full slots, with every multiply and add overflow-checked.
  const std::uint64_t slot_size =
      util::add_safe(std::uint64_t(sizeof(std::uint64_t)), util::mul_safe(decomp_mod_count, key_size));
  return util::add_safe(
      std::uint64_t(sizeof(parms_id_type) + sizeof(std::uint64_t)),
      util::mul_safe(static_cast<std::uint64_t>(max_slot_count(context)), slot_size));
}

void KSwitchKeys::load_members(const SEALContext &context, std::istream &stream, SEAL_MAYBE_UNUSED SEALVersion version)
{
  // Every count and every key's shape is checked against the context before
  // the data behind it is read, so a forged file costs at most one key's
  // worth of memory before it is refused.
  parms_id_type parms_id{};
  stream.read(reinterpret_cast<char *>(parms_id.data()), sizeof(parms_id_type));
  // Keys must sit at the key level; any other parms_id is refused before any count is trusted.
  if (parms_id != context.key_parms_id()) {
    throw std::logic_error(invalid_keys_message);
  }
  std::uint64_t dim1 = 0;
  stream.read(reinterpret_cast<char *>(&dim1), sizeof(dim1));
  const std::size_t decomp_mod_count = context.first_context_data()->parms().coeff_modulus().size();
  // Checked before the reserve below, so a forged huge dim1 cannot cause a huge allocation.
  if (dim1 > max_slot_count(context)) {
    throw std::logic_error(invalid_keys_message);
  }

  std::vector<std::vector<PublicKey>> keys;
  keys.reserve(static_cast<std::size_t>(dim1));
  for (std::uint64_t index = 0; index < dim1; index++) {
    std::uint64_t dim2 = 0;
    stream.read(reinterpret_cast<char *>(&dim2), sizeof(dim2));
    // A slot is empty or holds one key per prime of the first data level.
    if (dim2 != 0 && dim2 != decomp_mod_count) {
      throw std::logic_error(invalid_keys_message);
    }
    // An empty slot still gets an entry, so slot indices match those in the file.
    keys.emplace_back();
    keys.back().reserve(static_cast<std::size_t>(dim2));
    for (std::uint64_t j = 0; j < dim2; j++) {
      // Each loaded key uses this set's pool, which empty_like copied from the set being replaced.
      PublicKey key(pool_);
      key.pk_.unsafe_load_key(context, stream, invalid_keys_message);
      keys.back().emplace_back(std::move(key));
    }
  }
  // Members are assigned only after every slot has loaded, so a throw partway through leaves
  // parms_id_ and keys_ as they were.
  parms_id_ = parms_id;
  keys_ = std::move(keys);
}

KSwitchKeys KSwitchKeys::empty_like() const
{
  // kind_ is carried over so that max_slot_count bounds the reload the same way, and pool_ so the
  // loaded keys stay in the same pool.
  KSwitchKeys keys(kind_);
  keys.pool_ = pool_;
  return keys;
}

template <typename... Source>
std::streamoff KSwitchKeys::unsafe_load_from(const SEALContext &context, Source &&...source)
{
  if (!context.parameters_set()) {
    throw std::invalid_argument("encryption parameters are not set correctly");
  }
  KSwitchKeys new_keys = empty_like();
  // false means the read buffers are not wiped. max_body_size(context) caps the body length the
  // header may declare.
  std::streamoff in_size = Serialization::Load(
    [&](std::istream &in, SEALVersion version) { new_keys.load_members(context, in, version); },
    std::forward<Source>(source)..., false, max_body_size(context));
  // Reached only when Load returned normally; the swap moves the loaded kind_, pool_, parms_id_
  // and keys_ into this object.
  std::swap(*this, new_keys);
  return in_size;
}

std::streamoff KSwitchKeys::unsafe_load(const SEALContext &context, std::istream &stream)
{
  return unsafe_load_from(context, stream);
}

std::streamoff KSwitchKeys::unsafe_load(const SEALContext &context, const seal_byte *in, std::size_t size)
{
  return unsafe_load_from(context, in, size);
}

std::streamoff KSwitchKeys::load(const SEALContext &context, std::istream &stream)
{
  // A scratch set of the same kind and pool is handed to load_if_valid, with invalid_keys_message
  // as the error text.
  return load_if_valid(*this, empty_like(), invalid_keys_message, context, stream);
}

std::streamoff KSwitchKeys::load(const SEALContext &context, const seal_byte *in, std::size_t size)
{
  return load_if_valid(*this, empty_like(), invalid_keys_message, context, in, size);
}

} // namespace seal
