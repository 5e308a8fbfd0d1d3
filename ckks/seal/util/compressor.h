#pragma once

#include "seal/serialization.h"
#include "seal/util/bytebuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace seal {
namespace util {

// zlib and zstd with their workspaces taken from allocate_block, so that a
// workspace that saw secret material is wiped when released.

/// Compresses raw into out: byte for byte what zlib's compress2 and zstd's
/// one-shot compression give at their default levels.
void compress_body(const ByteBuffer &raw, compr_mode_type compr_mode, ByteBuffer &out, bool wipe);

/// One compressed stream being inflated.
class Inflater
{
public:
  enum class status
  {
    more,
    finished,
    failed
  };

  virtual ~Inflater() = default;

  /// Inflates from input into output; consumed and produced report the
  /// bytes taken and written.
  virtual status inflate(
      const char *input, std::size_t input_size, std::size_t &consumed, char *output, std::size_t output_size,
      std::size_t &produced) = 0;
};

/// An inflater of zlib or zstd streams. A zstd frame may ask for no larger
/// window than a body of max_output bytes needs. Throws std::logic_error
/// "stream decompression failed" when the decoder cannot be set up.
std::unique_ptr<Inflater> make_inflater(compr_mode_type compr_mode, bool wipe, std::uint64_t max_output);

} // namespace util
} // namespace seal
