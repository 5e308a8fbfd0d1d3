/*
 * Wraps zlib and zstd so that every workspace they allocate comes from allocate_block and goes
 * back through release_block. The opaque pointer each library passes to the allocators points at
 * one of two static flags, so the free functions know per stream whether to wipe. compress_body
 * compresses a whole buffer into output sized to the library's bound and then trimmed.
 * make_inflater returns an Inflater whose inflate is called repeatedly with fresh input and output
 * space, reporting bytes consumed and produced and whether the stream finished or failed.
 */
#include "seal/util/compressor.h"

#include <zlib.h>
// The workspace allocators are set through zstd's advanced interface.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace seal {
namespace util {
namespace {

// The compressors hand their opaque pointer back to the allocators: it says
// whether the workspace is wiped when released.
const bool wipe_on_release = true;
const bool keep_on_release = false;

// The flags are only read, through wipes_on_release; the cast just fits the libraries' void
// pointer.
void *release_policy(bool wipe) noexcept
{
  return const_cast<bool *>(wipe ? &wipe_on_release : &keep_on_release);
}

bool wipes_on_release(const void *opaque) noexcept
{
  return *static_cast<const bool *>(opaque);
}

voidpf zlib_alloc(voidpf, uInt items, uInt size)
{
  // Returns Z_NULL when items * size would overflow size_t.
  if (size && items > std::numeric_limits<std::size_t>::max() / size)
  {
    return Z_NULL;
  }
  return allocate_block(static_cast<std::size_t>(items) * size);
}

void zlib_free(voidpf opaque, voidpf address)
{
  release_block(address, wipes_on_release(opaque));
}

void *zstd_alloc(void *, std::size_t size)
{
  return allocate_block(size);
}

void zstd_free(void *opaque, void *address)
{
  release_block(address, wipes_on_release(opaque));
}

ZSTD_customMem zstd_memory(bool wipe) noexcept
{
  return ZSTD_customMem{ zstd_alloc, zstd_free, release_policy(wipe) };
}

void init_zlib_memory(z_stream &zstream, bool wipe) noexcept
{
  // Zeroing leaves avail_in and avail_out at zero, which compress_zlib's loop takes as its cue to
  // hand over the first pieces.
  std::memset(&zstream, 0, sizeof(zstream));
  zstream.zalloc = zlib_alloc;
  zstream.zfree = zlib_free;
  zstream.opaque = release_policy(wipe);
}

void compress_zlib(const ByteBuffer &raw, ByteBuffer &out, bool wipe)
{
  z_stream zstream;
  init_zlib_memory(zstream, wipe);
  if (deflateInit(&zstream, Z_DEFAULT_COMPRESSION) != Z_OK)
  {
    throw std::logic_error("stream compression failed");
  }
  // compress2's loop: input and output handed over in pieces zlib's counters can hold.
  uLong out_left = compressBound(static_cast<uLong>(raw.size()));
  // Sized to compressBound so deflate can finish without running out of room, then trimmed to
  // total_out.
  out.resize(static_cast<std::size_t>(out_left));
  uLong in_left = static_cast<uLong>(raw.size());
  const uInt max_piece = std::numeric_limits<uInt>::max();
  zstream.next_out = reinterpret_cast<Bytef *>(out.data());
  zstream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.data()));
  int result;
  do
  {
    if (zstream.avail_out == 0)
    {
      // With a 32-bit uInt, 5 GiB of input goes as 2^32 - 1 bytes, then the rest.
      zstream.avail_out = out_left > max_piece ? max_piece : static_cast<uInt>(out_left);
      out_left -= zstream.avail_out;
    }
    if (zstream.avail_in == 0)
    {
      zstream.avail_in = in_left > max_piece ? max_piece : static_cast<uInt>(in_left);
      in_left -= zstream.avail_in;
    }
    // Z_FINISH is asked for only once the last input piece is handed over; any result but Z_OK
    // ends the loop, and only Z_STREAM_END counts as success.
    result = deflate(&zstream, in_left ? Z_NO_FLUSH : Z_FINISH);
  } while (result == Z_OK);
  // total_out is read before deflateEnd releases the stream.
  std::size_t written = static_cast<std::size_t>(zstream.total_out);
  deflateEnd(&zstream);
  if (result != Z_STREAM_END)
  {
    throw std::logic_error("stream compression failed");
  }
  out.resize(written);
}

void compress_zstd(const ByteBuffer &raw, ByteBuffer &out, bool wipe)
{
  ZSTD_CCtx *cctx = ZSTD_createCCtx_advanced(zstd_memory(wipe));
  if (!cctx)
  {
    throw std::logic_error("stream compression failed");
  }
  std::size_t written;
  // If resize throws, the context is freed before the exception travels on.
  try
  {
    out.resize(ZSTD_compressBound(raw.size()));
    written = ZSTD_compressCCtx(cctx, out.data(), out.size(), raw.data(), raw.size(), ZSTD_CLEVEL_DEFAULT);
  }
  catch (...)
  {
    ZSTD_freeCCtx(cctx);
    throw;
  }
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(written))
  {
    throw std::logic_error("stream compression failed");
  }
  out.resize(written);
}

class ZlibInflater : public Inflater
{
public:
  explicit ZlibInflater(bool wipe)
  {
    init_zlib_memory(zstream_, wipe);
    if (inflateInit(&zstream_) != Z_OK)
    {
      throw std::logic_error("stream decompression failed");
    }
  }

  ~ZlibInflater() override
  {
    inflateEnd(&zstream_);
  }

  status inflate(
      const char *input, std::size_t input_size, std::size_t &consumed, char *output, std::size_t output_size,
      std::size_t &produced) override
  {
    // Larger buffers are clamped to uInt; consumed and produced show the caller how much was
    // taken, so it calls again for the rest.
    const uInt in_size = static_cast<uInt>(std::min<std::size_t>(input_size, std::numeric_limits<uInt>::max()));
    const uInt out_size = static_cast<uInt>(std::min<std::size_t>(output_size, std::numeric_limits<uInt>::max()));
    zstream_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input));
    zstream_.avail_in = in_size;
    zstream_.next_out = reinterpret_cast<Bytef *>(output);
    zstream_.avail_out = out_size;
    int result = ::inflate(&zstream_, Z_NO_FLUSH);
    consumed = in_size - zstream_.avail_in;
    produced = out_size - zstream_.avail_out;
    if (result == Z_STREAM_END)
    {
      return status::finished;
    }
    // Z_BUF_ERROR means no progress was possible with this input and output, which is not fatal:
    // more lets the caller supply more.
    return result == Z_OK || result == Z_BUF_ERROR ? status::more : status::failed;
  }

private:
  z_stream zstream_;
};

class ZstdInflater : public Inflater
{
public:
  ZstdInflater(bool wipe, std::uint64_t max_output) : dstream_(ZSTD_createDStream_advanced(zstd_memory(wipe)))
  {
    if (!dstream_ || ZSTD_isError(ZSTD_initDStream(dstream_)) ||
        ZSTD_isError(ZSTD_DCtx_setParameter(dstream_, ZSTD_d_windowLogMax, window_log_max(max_output))))
    {
      ZSTD_freeDStream(dstream_);
      throw std::logic_error("stream decompression failed");
    }
  }

  ~ZstdInflater() override
  {
    ZSTD_freeDStream(dstream_);
  }

  status inflate(
      const char *input, std::size_t input_size, std::size_t &consumed, char *output, std::size_t output_size,
      std::size_t &produced) override
  {
    ZSTD_inBuffer in{ input, input_size, 0 };
    ZSTD_outBuffer out{ output, output_size, 0 };
    std::size_t result = ZSTD_decompressStream(dstream_, &out, &in);
    consumed = in.pos;
    produced = out.pos;
    if (ZSTD_isError(result))
    {
      return status::failed;
    }
    // Zero means a frame is fully decoded and flushed; any other non-error value means more input
    // or output is needed.
    return result == 0 ? status::finished : status::more;
  }

private:
  /// The decoder allocates the window a frame declares: no larger than a
  /// body of max_output bytes needs, but never below the window of the
  /// default level (2 MiB), nor above zstd's own default limit.
  static int window_log_max(std::uint64_t max_output) noexcept
  {
    // bits is the significant bit count of max_output, plus one allowed bit: 10^7 lies between
    // 2^23 and 2^24, so the limit is 25 before the cap, and 1000 gives 11, raised to 21.
    int bits = 0;
    while (bits < 64 && (max_output >> bits) != 0)
    {
      bits++;
    }
    return std::min(ZSTD_WINDOWLOG_LIMIT_DEFAULT, std::max(21, bits + 1));
  }

  ZSTD_DStream *dstream_;
};

} // namespace

void compress_body(const ByteBuffer &raw, compr_mode_type compr_mode, ByteBuffer &out, bool wipe)
{
  switch (compr_mode)
  {
  case compr_mode_type::zlib:
    compress_zlib(raw, out, wipe);
    return;
  case compr_mode_type::zstd:
    compress_zstd(raw, out, wipe);
    return;
  // Modes other than zlib and zstd throw std::invalid_argument.
  default:
    throw std::invalid_argument("unsupported compression mode");
  }
}

std::unique_ptr<Inflater> make_inflater(compr_mode_type compr_mode, bool wipe, std::uint64_t max_output)
{
  switch (compr_mode)
  {
  case compr_mode_type::zlib:
    return std::make_unique<ZlibInflater>(wipe);
  case compr_mode_type::zstd:
    return std::make_unique<ZstdInflater>(wipe, max_output);
  default:
    throw std::invalid_argument("unsupported compression mode");
  }
}

} // namespace util
} // namespace seal
