/*
 * Presents a UniformRandomGenerator as a standard uniform random bit generator. Each call of the
 * adapter draws the next 4 bytes of the shared generator's stream.
 */
#pragma once

#include "seal/randomgen.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

namespace seal {

/// Lets a UniformRandomGenerator drive the standard library's distributions
/// as a 32-bit engine.
class RandomToStandardAdapter
{
public:
  using result_type = std::uint32_t;

  RandomToStandardAdapter() = default;

  // A null generator is rejected here. Only the default constructor leaves generator_ empty.
  RandomToStandardAdapter(std::shared_ptr<UniformRandomGenerator> generator) : generator_(std::move(generator))
  {
    if (!generator_)
    {
      throw std::invalid_argument("generator cannot be null");
    }
  }

  SEAL_NODISCARD std::shared_ptr<UniformRandomGenerator> generator() const noexcept
  {
    return generator_;
  }

  SEAL_NODISCARD result_type operator()()
  {
    return generator_->generate();
  }

  // min and max span the full 32-bit range, telling distributions that every output bit is random.
  SEAL_NODISCARD static constexpr result_type min() noexcept
  {
    return std::numeric_limits<result_type>::min();
  }

  SEAL_NODISCARD static constexpr result_type max() noexcept
  {
    return std::numeric_limits<result_type>::max();
  }

private:
  std::shared_ptr<UniformRandomGenerator> generator_;
};

} // namespace seal
