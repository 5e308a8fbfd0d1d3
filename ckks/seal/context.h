#pragma once

#include "seal/encryptionparams.h"
#include "seal/memorymanager.h"
#include "seal/modulus.h"
#include "seal/util/defines.h"
#include "seal/util/ntt.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace seal {

namespace util {
class GaloisTool;
} // namespace util

/// The outcome of validating one parameter set, and what it allows.
class EncryptionParameterQualifiers
{
public:
  enum class error_type : int
  {
    none = -1,
    success = 0,
    invalid_scheme = 1,
    invalid_coeff_modulus_size = 2,
    invalid_coeff_modulus_bit_count = 3,
    invalid_coeff_modulus_no_ntt = 4,
    invalid_poly_modulus_degree = 5,
    invalid_poly_modulus_degree_non_power_of_two = 6,
    invalid_parameters_too_large = 7,
    invalid_parameters_insecure = 8,
    failed_creating_rns_base = 9,
    invalid_plain_modulus_bit_count = 10,
    invalid_plain_modulus_coprimality = 11,
    invalid_plain_modulus_too_large = 12,
    invalid_plain_modulus_nonzero = 13,
    failed_creating_rns_tool = 14
  };

  error_type parameter_error;

  SEAL_NODISCARD const char *parameter_error_name() const noexcept;

  SEAL_NODISCARD const char *parameter_error_message() const noexcept;

  SEAL_NODISCARD bool parameters_set() const noexcept
  {
    return parameter_error == error_type::success;
  }

  bool using_fft;

  bool using_ntt;

  bool using_batching;

  bool using_fast_plain_lift;

  bool using_descending_modulus_chain;

  sec_level_type sec_level;

private:
  EncryptionParameterQualifiers()
      : parameter_error(error_type::none), using_fft(false), using_ntt(false), using_batching(false),
        using_fast_plain_lift(false), using_descending_modulus_chain(false), sec_level(sec_level_type::none)
  {}

  friend class SEALContext;
};

/// Validated parameters and the modulus-switching chain built from them: the
/// key level (all primes), the first data level (without the last, special
/// prime) and lower levels, each dropping one more prime. A parameter set that
/// fails validation does not throw; the error is recorded and parameters_set()
/// is false. Immutable after construction, so safe for concurrent const use.
class SEALContext
{
public:
  /// Everything precomputed for one level of the chain.
  class ContextData
  {
    friend class SEALContext;

  public:
    ContextData() = delete;

    ContextData(const ContextData &copy) = delete;

    ContextData(ContextData &&move) = default;

    ContextData &operator=(ContextData &&move) = default;

    SEAL_NODISCARD const EncryptionParameters &parms() const noexcept
    {
      return parms_;
    }

    SEAL_NODISCARD const parms_id_type &parms_id() const noexcept
    {
      return parms_.parms_id();
    }

    SEAL_NODISCARD EncryptionParameterQualifiers qualifiers() const noexcept
    {
      return qualifiers_;
    }

    /// The product Q of the level's primes, coeff_modulus().size() words, low word first.
    SEAL_NODISCARD const std::uint64_t *total_coeff_modulus() const noexcept
    {
      return total_coeff_modulus_.data();
    }

    SEAL_NODISCARD int total_coeff_modulus_bit_count() const noexcept
    {
      return total_coeff_modulus_bit_count_;
    }

    /// One NTTTables per prime of the level, in prime order.
    SEAL_NODISCARD const util::NTTTables *small_ntt_tables() const noexcept
    {
      return small_ntt_tables_.data();
    }

    /// The Galois tool of this ring degree (null when the build has none).
    SEAL_NODISCARD const util::GaloisTool *galois_tool() const noexcept
    {
      return galois_tool_.get();
    }

    /// (Q + 1) / 2 in the same word layout as total_coeff_modulus().
    SEAL_NODISCARD const std::uint64_t *upper_half_threshold() const noexcept
    {
      return upper_half_threshold_.data();
    }

    /// The level above (more primes); null at the key level.
    SEAL_NODISCARD std::shared_ptr<const ContextData> prev_context_data() const noexcept
    {
      return prev_context_data_.lock();
    }

    /// The level below (one prime fewer); null at the last level.
    SEAL_NODISCARD std::shared_ptr<const ContextData> next_context_data() const noexcept
    {
      return next_context_data_;
    }

    /// 0 at the last level, increasing towards the key level.
    SEAL_NODISCARD std::size_t chain_index() const noexcept
    {
      return chain_index_;
    }

  private:
    explicit ContextData(EncryptionParameters parms) : parms_(std::move(parms))
    {}

    EncryptionParameters parms_;

    EncryptionParameterQualifiers qualifiers_;

    std::vector<std::uint64_t> total_coeff_modulus_;

    int total_coeff_modulus_bit_count_ = 0;

    std::vector<util::NTTTables> small_ntt_tables_;

    std::shared_ptr<util::GaloisTool> galois_tool_;

    std::vector<std::uint64_t> upper_half_threshold_;

    std::weak_ptr<const ContextData> prev_context_data_;

    std::shared_ptr<const ContextData> next_context_data_{ nullptr };

    std::size_t chain_index_ = 0;
  };

  /// Validates parms (against the HomomorphicEncryption.org bound for
  /// sec_level unless it is none) and builds the chain; with
  /// expand_mod_chain false the chain holds only the key and first levels.
  SEALContext(
      const EncryptionParameters &parms, bool expand_mod_chain = true, sec_level_type sec_level = sec_level_type::tc128);

  SEALContext(const SEALContext &copy) = default;

  SEALContext(SEALContext &&source) = default;

  SEALContext &operator=(const SEALContext &assign) = default;

  SEALContext &operator=(SEALContext &&assign) = default;

  /// The level with this parms_id, or null when the chain has none.
  SEAL_NODISCARD std::shared_ptr<const ContextData> get_context_data(const parms_id_type &parms_id) const;

  SEAL_NODISCARD std::shared_ptr<const ContextData> key_context_data() const;

  SEAL_NODISCARD std::shared_ptr<const ContextData> first_context_data() const;

  SEAL_NODISCARD std::shared_ptr<const ContextData> last_context_data() const;

  /// True when the first data level validated.
  SEAL_NODISCARD bool parameters_set() const
  {
    // Every validity check asks: one lookup without taking a reference.
    const auto first = context_data_map_.find(first_parms_id_);
    return first != context_data_map_.end() && first->second->qualifiers_.parameters_set();
  }

  SEAL_NODISCARD const char *parameter_error_name() const
  {
    return first_context_data() ? first_context_data()->qualifiers_.parameter_error_name() : "SEALContext is empty";
  }

  SEAL_NODISCARD const char *parameter_error_message() const
  {
    return first_context_data() ? first_context_data()->qualifiers_.parameter_error_message()
                                : "SEALContext is empty";
  }

  SEAL_NODISCARD const parms_id_type &key_parms_id() const noexcept
  {
    return key_parms_id_;
  }

  SEAL_NODISCARD const parms_id_type &first_parms_id() const noexcept
  {
    return first_parms_id_;
  }

  SEAL_NODISCARD const parms_id_type &last_parms_id() const noexcept
  {
    return last_parms_id_;
  }

  /// True when the key level differs from the first data level.
  SEAL_NODISCARD bool using_keyswitching() const noexcept
  {
    return using_keyswitching_;
  }

private:
  // NTT tables depend only on (N, prime): levels share them through this cache.
  using NTTTablesCache = std::unordered_map<std::uint64_t, util::NTTTables>;

  ContextData validate(EncryptionParameters parms, NTTTablesCache &ntt_cache);

  parms_id_type create_next_context_data(const parms_id_type &prev_parms_id, NTTTablesCache &ntt_cache);

  MemoryPoolHandle pool_;

  sec_level_type sec_level_;

  std::unordered_map<parms_id_type, std::shared_ptr<const ContextData>> context_data_map_{};

  parms_id_type key_parms_id_;

  parms_id_type first_parms_id_;

  parms_id_type last_parms_id_;

  bool using_keyswitching_;
};

} // namespace seal
