#pragma once

#include "seal/util/defines.h"
#include "seal/version.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ios>
#include <istream>
#include <ostream>

namespace seal {

/// How the body of a serialized object is compressed.
enum class compr_mode_type : std::uint8_t
{
  none = 0,
  zlib = 1,
  zstd = 2
};

/// The common framing of every serialized object: a 16-byte header followed
/// by a body that may be compressed. Objects supply save_members/load_members
/// functions and call Save/Load, which handle the header, the compression and
/// the stream's error reporting.
class Serialization
{
public:
  static constexpr std::uint16_t seal_magic = 0xA15E;

  static constexpr std::uint8_t seal_header_size = 0x10;

  static constexpr compr_mode_type compr_mode_default = compr_mode_type::zstd;

  struct SEALHeader
  {
    std::uint16_t magic = seal_magic;
    std::uint8_t header_size = seal_header_size;
    std::uint8_t version_major = static_cast<std::uint8_t>(SEAL_VERSION_MAJOR);
    std::uint8_t version_minor = static_cast<std::uint8_t>(SEAL_VERSION_MINOR);
    compr_mode_type compr_mode = compr_mode_type::none;
    std::uint16_t reserved = 0;
    std::uint64_t size = 0;
  };

  static_assert(sizeof(SEALHeader) == seal_header_size, "SEALHeader must be 16 bytes");

  SEAL_NODISCARD static bool IsSupportedComprMode(std::uint8_t compr_mode) noexcept;

  SEAL_NODISCARD static bool IsSupportedComprMode(compr_mode_type compr_mode) noexcept
  {
    return IsSupportedComprMode(static_cast<std::uint8_t>(compr_mode));
  }

  /// An upper bound on the compressed size of in_size bytes.
  SEAL_NODISCARD static std::size_t ComprSizeEstimate(std::size_t in_size, compr_mode_type compr_mode);

  /// Versions 3.4, 3.5 and 3.6 can be read.
  SEAL_NODISCARD static bool IsCompatibleVersion(const SEALHeader &header) noexcept;

  SEAL_NODISCARD static bool IsValidHeader(const SEALHeader &header) noexcept;

  static std::streamoff SaveHeader(const SEALHeader &header, std::ostream &stream);

  /// Reads a header; a header that is not valid as 3.6 is re-read as a 3.4
  /// header when try_upgrade_if_invalid is set. Validity is left to the caller.
  static std::streamoff LoadHeader(std::istream &stream, SEALHeader &header, bool try_upgrade_if_invalid = true);

  static std::streamoff SaveHeader(const SEALHeader &header, seal_byte *out, std::size_t size);

  static std::streamoff LoadHeader(
      const seal_byte *in, std::size_t size, SEALHeader &header, bool try_upgrade_if_invalid = true);

  /// No bound on a body beyond what its own fields allow.
  static constexpr std::uint64_t unbounded_body_size = ~std::uint64_t(0);

  /// Writes header and body; raw_size is the uncompressed size including the header.
  /// With clear_buffers every intermediate copy of the body (the rendered
  /// members, the compressed bytes, the compressor's workspace) is wiped
  /// before it is released: the object holds secret material.
  static std::streamoff Save(
      std::function<void(std::ostream &stream)> save_members, std::streamoff raw_size, std::ostream &stream,
      compr_mode_type compr_mode, bool clear_buffers = false);

  /// Reads header and body and hands the body to load_members; throws the
  /// documented errors for bad headers, truncation and failed decompression.
  /// With clear_buffers the read and decompression buffers are wiped before
  /// they are released; loads nested in such a load wipe theirs too.
  /// max_body_size bounds a compressed body, once decompressed, by what the
  /// object can legally hold, so a few compressed bytes cannot inflate
  /// without end: a body that grows beyond it gives "invalid data size".
  /// Nested loads keep the bound of the load they are part of.
  static std::streamoff Load(
      std::function<void(std::istream &stream, SEALVersion version)> load_members, std::istream &stream,
      bool clear_buffers = false, std::uint64_t max_body_size = unbounded_body_size);

  static std::streamoff Save(
      std::function<void(std::ostream &stream)> save_members, std::streamoff raw_size, seal_byte *out,
      std::size_t size, compr_mode_type compr_mode, bool clear_buffers = false);

  static std::streamoff Load(
      std::function<void(std::istream &stream, SEALVersion version)> load_members, const seal_byte *in,
      std::size_t size, bool clear_buffers = false, std::uint64_t max_body_size = unbounded_body_size);

private:
  Serialization() = delete;
};

} // namespace seal
