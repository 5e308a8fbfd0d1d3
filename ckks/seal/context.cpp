/*
 * Validates encryption parameters and builds the modulus-switching chain from them. validate turns
 * one parameter set into a ContextData by running its checks in a fixed order; it stops at the
 * first failure and records that error. create_next_context_data drops the last prime from a
 * level, validates the shorter set and links the result below its parent. The constructor
 * validates the key level and derives the first data level. It can then keep stepping down one
 * prime at a time, and finally numbers the levels from the bottom. An NTT table cache that lives
 * only for the constructor lets levels reuse tables for a prime they share.
 */
#include "seal/context.h"

#include "seal/util/common.h"
#include "seal/util/heapretention.h"
#include "seal/util/numth.h"
#include "seal/util/uintarith.h"
#include "seal/util/uintcore.h"

#if __has_include("seal/util/galois.h")
#include "seal/util/galois.h"
#define SEAL_CONTEXT_HAS_GALOIS_TOOL
#endif

#include <stdexcept>
#include <utility>

namespace seal {

// Gives one fixed string per error code, and any value outside the enum returns "unknown". A new
// error_type value without a case here, and in parameter_error_message, falls through to
// "unknown".
const char *EncryptionParameterQualifiers::parameter_error_name() const noexcept
{
  switch (parameter_error)
  {
  case error_type::none: return "none";
  case error_type::success: return "success";
  case error_type::invalid_scheme: return "invalid_scheme";
  case error_type::invalid_coeff_modulus_size: return "invalid_coeff_modulus_size";
  case error_type::invalid_coeff_modulus_bit_count: return "invalid_coeff_modulus_bit_count";
  case error_type::invalid_coeff_modulus_no_ntt: return "invalid_coeff_modulus_no_ntt";
  case error_type::invalid_poly_modulus_degree: return "invalid_poly_modulus_degree";
  case error_type::invalid_poly_modulus_degree_non_power_of_two:
    return "invalid_poly_modulus_degree_non_power_of_two";
  case error_type::invalid_parameters_too_large: return "invalid_parameters_too_large";
  case error_type::invalid_parameters_insecure: return "invalid_parameters_insecure";
  case error_type::failed_creating_rns_base: return "failed_creating_rns_base";
  case error_type::invalid_plain_modulus_bit_count: return "invalid_plain_modulus_bit_count";
  case error_type::invalid_plain_modulus_coprimality: return "invalid_plain_modulus_coprimality";
  case error_type::invalid_plain_modulus_too_large: return "invalid_plain_modulus_too_large";
  case error_type::invalid_plain_modulus_nonzero: return "invalid_plain_modulus_nonzero";
  case error_type::failed_creating_rns_tool: return "failed_creating_rns_tool";
  }
  return "unknown";
}

const char *EncryptionParameterQualifiers::parameter_error_message() const noexcept
{
  switch (parameter_error)
  {
  case error_type::none: return "constructed but not yet validated";
  case error_type::success: return "valid";
  case error_type::invalid_scheme: return "scheme must be BFV or CKKS";
  case error_type::invalid_coeff_modulus_size:
    return "coeff_modulus's primes' count is not bounded by SEAL_COEFF_MOD_COUNT_MIN(MAX)";
  case error_type::invalid_coeff_modulus_bit_count:
    return "coeff_modulus's primes' bit counts are not bounded by SEAL_USER_MOD_BIT_COUNT_MIN(MAX)";
  case error_type::invalid_coeff_modulus_no_ntt:
    return "coeff_modulus's primes are not congruent to 1 modulo (2 * poly_modulus_degree)";
  case error_type::invalid_poly_modulus_degree:
    return "poly_modulus_degree is not bounded by SEAL_POLY_MOD_DEGREE_MIN(MAX)";
  case error_type::invalid_poly_modulus_degree_non_power_of_two: return "poly_modulus_degree is not a power of two";
  case error_type::invalid_parameters_too_large: return "parameters are too large to fit in size_t type";
  case error_type::invalid_parameters_insecure:
    return "parameters are not compliant with HomomorphicEncryption.org security standard";
  case error_type::failed_creating_rns_base: return "RNSBase cannot be constructed";
  case error_type::invalid_plain_modulus_bit_count:
    return "plain_modulus's bit count is not bounded by SEAL_PLAIN_MOD_BIT_COUNT_MIN(MAX)";
  case error_type::invalid_plain_modulus_coprimality: return "plain_modulus is not coprime to coeff_modulus";
  case error_type::invalid_plain_modulus_too_large: return "plain_modulus is not smaller than coeff_modulus";
  case error_type::invalid_plain_modulus_nonzero: return "plain_modulus is not zero";
  case error_type::failed_creating_rns_tool: return "RNSTool cannot be constructed";
  }
  return "unknown";
}

// The parms argument is taken by value and moved into the ContextData. The error starts as
// success, and each failing check overwrites it and returns at once. Fields computed after a
// failing check (Q, the threshold, the NTT tables, the Galois tool) stay empty, so callers must
// test parameters_set() before reading them.
SEALContext::ContextData SEALContext::validate(EncryptionParameters parms, NTTTablesCache &ntt_cache)
{
  using error_type = EncryptionParameterQualifiers::error_type;
  ContextData context_data(std::move(parms));
  auto &qualifiers = context_data.qualifiers_;
  const auto &params = context_data.parms_;
  qualifiers.parameter_error = error_type::success;

  if (params.scheme() == scheme_type::none)
  {
    qualifiers.parameter_error = error_type::invalid_scheme;
    return context_data;
  }

  const auto &coeff_modulus = params.coeff_modulus();
  const auto &plain_modulus = params.plain_modulus();
  if (coeff_modulus.size() > SEAL_COEFF_MOD_COUNT_MAX || coeff_modulus.size() < SEAL_COEFF_MOD_COUNT_MIN)
  {
    qualifiers.parameter_error = error_type::invalid_coeff_modulus_size;
    return context_data;
  }
  std::size_t coeff_modulus_size = coeff_modulus.size();
  for (const auto &modulus : coeff_modulus)
  {
    // Shifting right by MAX leaves something nonzero only when the value has more than MAX bits,
    // and shifting by MIN-1 leaves zero only when it has fewer than MIN bits. For example, 3 has
    // two bits: it passes when MIN is 2 (3 >> 1 = 1) and fails when MIN is 3 (3 >> 2 = 0).
    if ((modulus.value() >> SEAL_USER_MOD_BIT_COUNT_MAX) != 0 || (modulus.value() >> (SEAL_USER_MOD_BIT_COUNT_MIN - 1)) == 0)
    {
      qualifiers.parameter_error = error_type::invalid_coeff_modulus_bit_count;
      return context_data;
    }
  }

  std::size_t poly_modulus_degree = params.poly_modulus_degree();
  if (poly_modulus_degree < SEAL_POLY_MOD_DEGREE_MIN || poly_modulus_degree > SEAL_POLY_MOD_DEGREE_MAX)
  {
    qualifiers.parameter_error = error_type::invalid_poly_modulus_degree;
    return context_data;
  }
  // A negative result means N is not a power of two. Otherwise it is log2 N, for example 13 for N
  // = 8192, and the NTT tables and Galois tool are built from this value.
  int coeff_count_power = util::get_power_of_two(static_cast<std::uint64_t>(poly_modulus_degree));
  if (coeff_count_power < 0)
  {
    qualifiers.parameter_error = error_type::invalid_poly_modulus_degree_non_power_of_two;
    return context_data;
  }
  // Rejects parameters whose N times prime count would overflow size_t.
  if (!util::product_fits_in(poly_modulus_degree, coeff_modulus_size))
  {
    qualifiers.parameter_error = error_type::invalid_parameters_too_large;
    return context_data;
  }

  // Q as coeff_modulus_size words.
  context_data.total_coeff_modulus_.assign(coeff_modulus_size, 0);
  // Q is built as a k-word number. It starts at 1 and is multiplied by each prime into scratch,
  // then the buffers are swapped. Each prime is below 2^64, so the product of k primes fits in k
  // words. For example, primes 3 and 5 with k = 2 give [1,0], then [3,0], then [15,0].
  context_data.total_coeff_modulus_[0] = 1;
  std::vector<std::uint64_t> scratch(coeff_modulus_size);
  for (const auto &modulus : coeff_modulus)
  {
    util::multiply_uint(
        context_data.total_coeff_modulus_.data(), coeff_modulus_size, modulus.value(), coeff_modulus_size,
        scratch.data());
    context_data.total_coeff_modulus_.swap(scratch);
  }
  context_data.total_coeff_modulus_bit_count_ =
      util::get_significant_bit_count_uint(context_data.total_coeff_modulus_.data(), coeff_modulus_size);

  // The security bound is skipped entirely when sec_level_ is none. Otherwise the bit count of Q
  // must not exceed the maximum for this N and level.
  if (sec_level_ != sec_level_type::none &&
      context_data.total_coeff_modulus_bit_count_ > CoeffModulus::MaxBitCount(poly_modulus_degree, sec_level_))
  {
    qualifiers.parameter_error = error_type::invalid_parameters_insecure;
    return context_data;
  }
  qualifiers.sec_level = sec_level_;

  // Checks every pair (j < i) for coprimality. A prime listed twice shares itself as a common
  // factor, so duplicates fail here with failed_creating_rns_base.
  for (std::size_t i = 0; i < coeff_modulus_size; i++)
  {
    for (std::size_t j = 0; j < i; j++)
    {
      if (!util::are_coprime(coeff_modulus[i].value(), coeff_modulus[j].value()))
      {
        qualifiers.parameter_error = error_type::failed_creating_rns_base;
        return context_data;
      }
    }
  }

  // Computes (Q + 1) / 2 by copying Q, adding one and shifting right by one bit. For example, Q =
  // 15 gives 16 >> 1 = 8.
  context_data.upper_half_threshold_ = context_data.total_coeff_modulus_;
  util::add_uint(context_data.upper_half_threshold_.data(), coeff_modulus_size, 1);
  util::right_shift_uint_one(context_data.upper_half_threshold_.data(), coeff_modulus_size);

  qualifiers.using_fft = true;
  context_data.small_ntt_tables_.reserve(coeff_modulus_size);
  for (const auto &modulus : coeff_modulus)
  {
    // The cache is keyed by prime value alone. This works because every level built by one
    // constructor call has the same N. The NTTTables constructor throwing invalid_argument means
    // this prime cannot serve an NTT of size N, and that is recorded as
    // invalid_coeff_modulus_no_ntt.
    auto cached = ntt_cache.find(modulus.value());
    if (cached == ntt_cache.end())
    {
      try
      {
        cached = ntt_cache.emplace(modulus.value(), util::NTTTables(coeff_count_power, modulus, pool_)).first;
      }
      catch (const std::invalid_argument &)
      {
        qualifiers.parameter_error = error_type::invalid_coeff_modulus_no_ntt;
        return context_data;
      }
    }
    context_data.small_ntt_tables_.push_back(cached->second);
  }
  qualifiers.using_ntt = true;

  if (params.scheme() == scheme_type::ckks)
  {
    // CKKS requires an unset (zero) plain modulus. Any nonzero value is an error rather than being
    // ignored.
    if (!plain_modulus.is_zero())
    {
      qualifiers.parameter_error = error_type::invalid_plain_modulus_nonzero;
      return context_data;
    }
    qualifiers.using_batching = true;
    qualifiers.using_fast_plain_lift = false;
  }
  else
  {
    // The engine computes only CKKS; BFV parameters are checked but not used.
    if (plain_modulus.bit_count() > SEAL_PLAIN_MOD_BIT_COUNT_MAX ||
        plain_modulus.bit_count() < SEAL_PLAIN_MOD_BIT_COUNT_MIN)
    {
      qualifiers.parameter_error = error_type::invalid_plain_modulus_bit_count;
      return context_data;
    }
    for (const auto &modulus : coeff_modulus)
    {
      if (!util::are_coprime(modulus.value(), plain_modulus.value()))
      {
        qualifiers.parameter_error = error_type::invalid_plain_modulus_coprimality;
        return context_data;
      }
    }
    // Places the plain modulus in the low word of a k-word number so it can be compared with Q.
    // The two tests together require Q to be strictly greater than the plain modulus: the first
    // rejects Q < t and the second rejects Q == t.
    std::vector<std::uint64_t> plain_words(coeff_modulus_size, 0);
    plain_words[0] = plain_modulus.value();
    if (!util::is_greater_than_or_equal_uint(
            context_data.total_coeff_modulus_.data(), plain_words.data(), coeff_modulus_size) ||
        util::compare_uint(context_data.total_coeff_modulus_.data(), plain_words.data(), coeff_modulus_size) == 0)
    {
      qualifiers.parameter_error = error_type::invalid_plain_modulus_too_large;
      return context_data;
    }
  }

  // Stays true only if each prime is strictly smaller than the one before it. A single-prime set
  // is trivially descending.
  qualifiers.using_descending_modulus_chain = true;
  for (std::size_t i = 1; i < coeff_modulus_size; i++)
  {
    qualifiers.using_descending_modulus_chain =
        qualifiers.using_descending_modulus_chain && coeff_modulus[i].value() < coeff_modulus[i - 1].value();
  }

#ifdef SEAL_CONTEXT_HAS_GALOIS_TOOL
  // The Galois tool exists only when its header was available at build time. Otherwise
  // galois_tool_ stays null and galois_tool() returns null.
  context_data.galois_tool_ = std::make_shared<util::GaloisTool>(coeff_count_power);
#endif
  return context_data;
}

parms_id_type SEALContext::create_next_context_data(const parms_id_type &prev_parms_id, NTTTablesCache &ntt_cache)
{
  // Copies the parent's parameters and removes the last prime. Setting the new modulus gives a new
  // parms_id, which becomes the map key of this level.
  EncryptionParameters next_parms = context_data_map_.at(prev_parms_id)->parms();
  auto next_coeff_modulus = next_parms.coeff_modulus();
  next_coeff_modulus.pop_back();
  next_parms.set_coeff_modulus(next_coeff_modulus);
  parms_id_type next_parms_id = next_parms.parms_id();

  auto next_context_data = std::make_shared<ContextData>(validate(next_parms, ntt_cache));
  // A level that fails validation is discarded: nothing is stored or linked, and parms_id_zero
  // tells the caller to stop.
  if (!next_context_data->qualifiers_.parameters_set())
  {
    return parms_id_zero;
  }
  // Levels are linked once both exist: the lower one points up weakly.
  auto prev_context_data = std::const_pointer_cast<ContextData>(context_data_map_.at(prev_parms_id));
  // The parent holds the child strongly and the child holds the parent weakly, so the two do not
  // form a shared_ptr cycle. The const_pointer_cast is needed because the map stores pointers to
  // const.
  next_context_data->prev_context_data_ = prev_context_data;
  prev_context_data->next_context_data_ = next_context_data;
  context_data_map_.emplace(next_parms_id, next_context_data);
  return next_parms_id;
}

// If no random generator is set, the default factory is filled in before hashing, so key_parms_id_
// covers the completed parameters. For example, three valid primes with expand_mod_chain true give
// the key level (3 primes), the first level (2) and the last level (1), with chain indices 2, 1
// and 0.
SEALContext::SEALContext(const EncryptionParameters &parms, bool expand_mod_chain, sec_level_type sec_level)
    : pool_(MemoryManager::GetPool()), sec_level_(sec_level)
{
  // Every ciphertext of this context is allocated after this point.
  util::retain_freed_ciphertext_memory();
  EncryptionParameters key_parms = parms;
  if (!key_parms.random_generator())
  {
    key_parms.set_random_generator(UniformRandomGeneratorFactory::DefaultFactory());
  }

  NTTTablesCache ntt_cache;
  context_data_map_.clear();
  key_parms_id_ = key_parms.parms_id();
  context_data_map_.emplace(key_parms_id_, std::make_shared<const ContextData>(validate(key_parms, ntt_cache)));

  auto key_context = context_data_map_.at(key_parms_id_);
  // A single-prime or invalid key level has no lower level, so first equals key. The same happens
  // when the one-prime-shorter set fails validation, and in both cases using_keyswitching_ becomes
  // false.
  if (key_context->qualifiers_.parameters_set() && key_parms.coeff_modulus().size() > 1)
  {
    first_parms_id_ = create_next_context_data(key_parms_id_, ntt_cache);
    if (first_parms_id_ == parms_id_zero)
    {
      first_parms_id_ = key_parms_id_;
    }
  }
  else
  {
    first_parms_id_ = key_parms_id_;
  }
  using_keyswitching_ = first_parms_id_ != key_parms_id_;

  parms_id_type prev_parms_id = first_parms_id_;
  // Descends while the current level is valid and has more than one prime, and also stops when a
  // new level fails to validate. With expand_mod_chain false the loop never runs, so last equals
  // first.
  while (expand_mod_chain && context_data_map_.at(prev_parms_id)->parms().coeff_modulus().size() > 1 &&
         context_data_map_.at(prev_parms_id)->qualifiers_.parameters_set())
  {
    parms_id_type next_parms_id = create_next_context_data(prev_parms_id, ntt_cache);
    if (next_parms_id == parms_id_zero)
    {
      break;
    }
    prev_parms_id = next_parms_id;
  }
  last_parms_id_ = prev_parms_id;

  // Chain indices: 0 at the last level, counting up to the key level.
  std::size_t index = 0;
  // Walks upward through the weak parent pointers. The walk ends at the key level, whose parent
  // lock returns null.
  for (auto context_data = context_data_map_.at(last_parms_id_); context_data;
       context_data = context_data->prev_context_data())
  {
    std::const_pointer_cast<ContextData>(context_data)->chain_index_ = index++;
  }
}

std::shared_ptr<const SEALContext::ContextData> SEALContext::get_context_data(const parms_id_type &parms_id) const
{
  auto data = context_data_map_.find(parms_id);
  // An unknown parms_id gives null instead of throwing. The key, first and last accessors below
  // rely on this.
  return data != context_data_map_.end() ? data->second : std::shared_ptr<const ContextData>{ nullptr };
}

std::shared_ptr<const SEALContext::ContextData> SEALContext::key_context_data() const
{
  return get_context_data(key_parms_id_);
}

std::shared_ptr<const SEALContext::ContextData> SEALContext::first_context_data() const
{
  return get_context_data(first_parms_id_);
}

std::shared_ptr<const SEALContext::ContextData> SEALContext::last_context_data() const
{
  return get_context_data(last_parms_id_);
}

} // namespace seal
