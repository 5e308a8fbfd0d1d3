#include "seal/serialization.h"

#include "seal/util/bytebuffer.h"
#include "seal/util/compressor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace seal {
namespace {

constexpr const char *stream_ended_message = "I/O error: input stream ended unexpectedly";
constexpr const char *buffer_ended_message = "I/O error: input buffer ended unexpectedly";

/// A body that ended early. Nested loads throw it too; the outermost load
/// decides the message, so a truncated buffer reads "buffer" at every depth.
class input_ended_error : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

/// Reads a caller's memory without copying it.
class MemoryInStreamBuf : public std::streambuf
{
public:
  MemoryInStreamBuf(const seal_byte *in, std::size_t size)
  {
    char *begin = const_cast<char *>(reinterpret_cast<const char *>(in));
    setg(begin, begin, begin + size);
  }
};

/// Writes into a caller's memory; writing past its end fails.
class MemoryOutStreamBuf : public std::streambuf
{
public:
  MemoryOutStreamBuf(seal_byte *out, std::size_t size)
  {
    char *begin = reinterpret_cast<char *>(out);
    setp(begin, begin + size);
  }

  std::size_t written() const
  {
    return static_cast<std::size_t>(pptr() - pbase());
  }
};

/// Serves the body of one object from the source: exactly body_size bytes of
/// it (decompressed when the body is compressed), fetched only as the parser
/// asks for them, so nothing is allocated in advance of real data.
class BodyStreamBuf : public std::streambuf
{
public:
  enum class failure
  {
    none,
    source_ended,
    decompression_failed,
    overrun
  };

  /// wipe: the body is secret, so the buffers are wiped when released.
  /// max_output: the most body bytes the object being loaded can hold.
  BodyStreamBuf(std::streambuf &source, std::uint64_t body_size, bool wipe, std::uint64_t max_output)
      : source_(source), remaining_(body_size), in_buffer_(wipe), wipe_(wipe), max_output_(max_output)
  {
    const std::uint64_t first_chunk = std::min<std::uint64_t>(chunk_size, std::max<std::uint64_t>(body_size, 1));
    in_buffer_.resize(static_cast<std::size_t>(first_chunk));
  }

  failure error() const noexcept
  {
    return error_;
  }

  bool wipes() const noexcept
  {
    return wipe_;
  }

  std::uint64_t max_output() const noexcept
  {
    return max_output_;
  }

  /// Bytes handed to the parser so far.
  virtual std::uint64_t consumed() const noexcept = 0;

  /// Reads (and checks) what the parser left of the body.
  virtual void finish() = 0;

protected:
  static constexpr std::size_t chunk_size = std::size_t(1) << 16;

  /// Pulls up to chunk_size bytes of the body from the source into in_buffer_.
  std::size_t fetch()
  {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(in_buffer_.size(), remaining_));
    if (want == 0)
    {
      return 0;
    }
    std::streamsize got = source_.sgetn(in_buffer_.data(), static_cast<std::streamsize>(want));
    if (got <= 0)
    {
      error_ = failure::source_ended;
      return 0;
    }
    remaining_ -= static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }

  /// Skips the rest of the body in the source.
  void discard_rest()
  {
    while (remaining_ > 0 && fetch() > 0)
    {
    }
  }

  std::streambuf &source_;
  std::uint64_t remaining_;
  util::ByteBuffer in_buffer_;
  failure error_ = failure::none;
  const bool wipe_;
  const std::uint64_t max_output_;
};

class RawBodyStreamBuf : public BodyStreamBuf
{
public:
  using BodyStreamBuf::BodyStreamBuf;

  std::uint64_t consumed() const noexcept override
  {
    return fetched_ - static_cast<std::uint64_t>(egptr() - gptr());
  }

  void finish() override
  {}

protected:
  int_type underflow() override
  {
    if (gptr() < egptr())
    {
      return traits_type::to_int_type(*gptr());
    }
    if (remaining_ == 0)
    {
      // The parser wants more than the header announced: if the source has
      // more, the announced size was wrong rather than the data truncated.
      if (error_ == failure::none)
      {
        error_ = traits_type::eq_int_type(source_.sgetc(), traits_type::eof()) ? failure::source_ended
                                                                              : failure::overrun;
      }
      return traits_type::eof();
    }
    std::size_t got = fetch();
    if (got == 0)
    {
      return traits_type::eof();
    }
    fetched_ += got;
    setg(in_buffer_.data(), in_buffer_.data(), in_buffer_.data() + got);
    return traits_type::to_int_type(*gptr());
  }

  // Long reads (the words of a polynomial) go straight from the source into
  // the caller's memory instead of through the chunk buffer.
  std::streamsize xsgetn(char *out, std::streamsize count) override
  {
    std::streamsize done = 0;
    while (done < count)
    {
      const std::streamsize buffered = egptr() - gptr();
      if (buffered > 0)
      {
        const std::streamsize take = std::min(buffered, count - done);
        std::memcpy(out + done, gptr(), static_cast<std::size_t>(take));
        gbump(static_cast<int>(take));
        done += take;
        continue;
      }
      const std::uint64_t direct = std::min<std::uint64_t>(static_cast<std::uint64_t>(count - done), remaining_);
      if (direct >= chunk_size)
      {
        const std::streamsize got = source_.sgetn(out + done, static_cast<std::streamsize>(direct));
        if (got <= 0)
        {
          error_ = failure::source_ended;
          break;
        }
        remaining_ -= static_cast<std::uint64_t>(got);
        fetched_ += static_cast<std::uint64_t>(got);
        done += got;
        continue;
      }
      if (traits_type::eq_int_type(underflow(), traits_type::eof()))
      {
        break;
      }
    }
    return done;
  }

private:
  std::uint64_t fetched_ = 0;
};

class DecompressingStreamBuf : public BodyStreamBuf
{
public:
  DecompressingStreamBuf(
      std::streambuf &source, std::uint64_t body_size, compr_mode_type compr_mode, bool wipe,
      std::uint64_t max_output)
      : BodyStreamBuf(source, body_size, wipe, max_output),
        inflater_(util::make_inflater(compr_mode, wipe, max_output)), out_buffer_(wipe)
  {
    out_buffer_.resize(chunk_size);
  }

  std::uint64_t consumed() const noexcept override
  {
    return produced_ - static_cast<std::uint64_t>(egptr() - gptr());
  }

  void finish() override
  {
    while (error_ == failure::none && !finished_)
    {
      setg(nullptr, nullptr, nullptr);
      if (traits_type::eq_int_type(underflow(), traits_type::eof()))
      {
        break;
      }
    }
    if (error_ == failure::none && !finished_)
    {
      error_ = failure::decompression_failed;
    }
    if (error_ == failure::none)
    {
      discard_rest();
    }
  }

protected:
  int_type underflow() override
  {
    if (gptr() < egptr())
    {
      return traits_type::to_int_type(*gptr());
    }
    while (error_ == failure::none && !finished_)
    {
      std::size_t produced = inflate_some();
      if (produced)
      {
        produced_ += produced;
        // Inflating beyond what the object can hold is refused as it
        // happens: a few compressed bytes can stand for gigabytes.
        if (produced_ > max_output_)
        {
          error_ = failure::overrun;
          return traits_type::eof();
        }
        setg(out_buffer_.data(), out_buffer_.data(), out_buffer_.data() + produced);
        return traits_type::to_int_type(*gptr());
      }
    }
    return traits_type::eof();
  }

private:
  /// Decompresses some input into out_buffer_; returns the bytes produced.
  /// Sets finished_ at the end of the compressed stream and error_ on failure.
  std::size_t inflate_some()
  {
    if (!available_)
    {
      // A compressed stream that needs more than its body holds is cut short.
      if (remaining_ == 0)
      {
        error_ = failure::decompression_failed;
        return 0;
      }
      available_ = fetch();
      next_ = in_buffer_.data();
      if (!available_)
      {
        return 0;
      }
    }
    std::size_t consumed = 0;
    std::size_t produced = 0;
    auto status = inflater_->inflate(next_, available_, consumed, out_buffer_.data(), out_buffer_.size(), produced);
    next_ += consumed;
    available_ -= consumed;
    if (status == util::Inflater::status::failed)
    {
      error_ = failure::decompression_failed;
      return 0;
    }
    if (status == util::Inflater::status::finished)
    {
      finished_ = true;
    }
    return produced;
  }

  std::unique_ptr<util::Inflater> inflater_;
  util::ByteBuffer out_buffer_;
  const char *next_ = nullptr;
  std::size_t available_ = 0;
  std::uint64_t produced_ = 0;
  bool finished_ = false;
};

std::unique_ptr<BodyStreamBuf> make_body(
    std::streambuf &source, const Serialization::SEALHeader &header, bool wipe, std::uint64_t max_output)
{
  std::uint64_t body_size = header.size - sizeof(Serialization::SEALHeader);
  switch (header.compr_mode)
  {
  case compr_mode_type::zlib:
  case compr_mode_type::zstd:
    return std::make_unique<DecompressingStreamBuf>(source, body_size, header.compr_mode, wipe, max_output);
  default:
    // An uncompressed body cannot inflate: its bytes must all be there.
    return std::make_unique<RawBodyStreamBuf>(source, body_size, wipe, max_output);
  }
}

/// Reads the 16 header bytes; false when the source has fewer.
bool read_header_bytes(std::streambuf &source, Serialization::SEALHeader &header)
{
  char bytes[sizeof(Serialization::SEALHeader)];
  std::streamsize got = source.sgetn(bytes, sizeof(bytes));
  if (got != static_cast<std::streamsize>(sizeof(bytes)))
  {
    return false;
  }
  std::memcpy(&header, bytes, sizeof(bytes));
  return true;
}

/// A header of the 3.4 format: magic, a zero byte, the mode, a 32-bit size.
bool upgrade_legacy_header(Serialization::SEALHeader &header)
{
  unsigned char bytes[sizeof(Serialization::SEALHeader)];
  std::memcpy(bytes, &header, sizeof(bytes));
  std::uint16_t magic = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  std::uint8_t zero_byte = bytes[2];
  std::uint8_t compr_mode = bytes[3];
  std::uint32_t size = 0;
  for (int i = 7; i >= 4; i--)
  {
    size = (size << 8) | bytes[i];
  }
  if (magic != Serialization::seal_magic || zero_byte != 0 || !Serialization::IsSupportedComprMode(compr_mode))
  {
    return false;
  }
  Serialization::SEALHeader upgraded;
  upgraded.version_major = 3;
  upgraded.version_minor = 4;
  upgraded.compr_mode = static_cast<compr_mode_type>(compr_mode);
  upgraded.size = size;
  header = upgraded;
  return true;
}

void check_header(const Serialization::SEALHeader &header)
{
  if (!Serialization::IsCompatibleVersion(header))
  {
    throw std::logic_error("incompatible version");
  }
  if (!Serialization::IsValidHeader(header))
  {
    throw std::logic_error("loaded SEALHeader is invalid");
  }
}

std::streamoff load_from(
    const std::function<void(std::istream &, SEALVersion)> &load_members, std::streambuf &source,
    const char *ended_message, bool clear_buffers, std::uint64_t max_body_size)
{
  // A load nested in another one reads from that one's body: it keeps its
  // bound and, when the outer object is secret, wipes its buffers too.
  if (const auto *outer = dynamic_cast<const BodyStreamBuf *>(&source))
  {
    clear_buffers = clear_buffers || outer->wipes();
    max_body_size = std::min(max_body_size, outer->max_output());
  }
  Serialization::SEALHeader header;
  if (!read_header_bytes(source, header))
  {
    throw input_ended_error(ended_message);
  }
  if (!Serialization::IsValidHeader(header))
  {
    upgrade_legacy_header(header);
  }
  check_header(header);
  if (header.size < sizeof(Serialization::SEALHeader))
  {
    throw std::logic_error("invalid data size");
  }

  auto body = make_body(source, header, clear_buffers, max_body_size);
  std::istream body_stream(body.get());
  body_stream.exceptions(std::ios_base::badbit | std::ios_base::failbit);
  SEALVersion version{ header.version_major, header.version_minor, 0 };
  auto report = [&]() {
    switch (body->error())
    {
    case BodyStreamBuf::failure::decompression_failed:
      throw std::logic_error("stream decompression failed");
    case BodyStreamBuf::failure::overrun:
      throw std::logic_error("invalid data size");
    case BodyStreamBuf::failure::source_ended:
      throw input_ended_error(ended_message);
    case BodyStreamBuf::failure::none:
      break;
    }
  };
  try
  {
    load_members(body_stream, version);
    body->finish();
  }
  catch (const input_ended_error &)
  {
    report();
    throw input_ended_error(ended_message);
  }
  catch (const std::ios_base::failure &)
  {
    report();
    if (body_stream.eof())
    {
      throw input_ended_error(ended_message);
    }
    throw std::runtime_error("I/O error");
  }
  catch (...)
  {
    report();
    throw;
  }
  report();
  if (header.compr_mode == compr_mode_type::none &&
      body->consumed() != header.size - sizeof(Serialization::SEALHeader))
  {
    throw std::logic_error("invalid data size");
  }
  return static_cast<std::streamoff>(header.size);
}

/// Gives the stream its caller's exception mask back while an exception is on
/// its way out. The stream may be bad by now, and the check that setting the
/// mask makes would then throw a bare stream failure over the exception that
/// says what went wrong (a full disk, memory running out); the mask is set
/// before that check, so the check's exception is dropped.
void restore_exceptions(std::ios &stream, std::ios_base::iostate mask) noexcept
{
  try
  {
    stream.exceptions(mask);
  }
  catch (const std::ios_base::failure &)
  {
  }
}

void write_header(const Serialization::SEALHeader &header, std::ostream &stream)
{
  stream.write(reinterpret_cast<const char *>(&header), sizeof(header));
}

/// Runs save_members into raw (for compression) with stream errors as exceptions.
void render_members(
    const std::function<void(std::ostream &)> &save_members, std::streamoff raw_size, util::ByteBuffer &raw)
{
  if (raw_size > static_cast<std::streamoff>(sizeof(Serialization::SEALHeader)))
  {
    raw.reserve(static_cast<std::size_t>(raw_size) - sizeof(Serialization::SEALHeader));
  }
  util::ByteBufferOutStreamBuf buffer(raw);
  std::ostream members(&buffer);
  members.exceptions(std::ios_base::badbit | std::ios_base::failbit);
  save_members(members);
  if (static_cast<std::streamoff>(raw.size() + sizeof(Serialization::SEALHeader)) != raw_size)
  {
    throw std::logic_error("invalid data size");
  }
}

} // namespace

bool Serialization::IsSupportedComprMode(std::uint8_t compr_mode) noexcept
{
  switch (static_cast<compr_mode_type>(compr_mode))
  {
  case compr_mode_type::none:
  case compr_mode_type::zlib:
  case compr_mode_type::zstd:
    return true;
  }
  return false;
}

std::size_t Serialization::ComprSizeEstimate(std::size_t in_size, compr_mode_type compr_mode)
{
  switch (compr_mode)
  {
  case compr_mode_type::none:
    return in_size;
  case compr_mode_type::zlib:
    return in_size + (in_size >> 12) + (in_size >> 14) + (in_size >> 25) + 17;
  case compr_mode_type::zstd:
    return in_size + (in_size >> 8) + (in_size < (std::size_t(128) << 10) ? (((std::size_t(128) << 10) - in_size) >> 11) : 0);
  }
  throw std::invalid_argument("unsupported compression mode");
}

bool Serialization::IsCompatibleVersion(const SEALHeader &header) noexcept
{
  return header.version_major == 3 &&
         (header.version_minor == 4 || header.version_minor == 5 || header.version_minor == 6);
}

bool Serialization::IsValidHeader(const SEALHeader &header) noexcept
{
  return header.magic == seal_magic && header.header_size == seal_header_size && IsCompatibleVersion(header) &&
         IsSupportedComprMode(header.compr_mode);
}

std::streamoff Serialization::SaveHeader(const SEALHeader &header, std::ostream &stream)
{
  auto old_except_mask = stream.exceptions();
  try
  {
    stream.exceptions(std::ios_base::badbit | std::ios_base::failbit);
    write_header(header, stream);
  }
  catch (const std::ios_base::failure &)
  {
    restore_exceptions(stream, old_except_mask);
    throw std::runtime_error("I/O error");
  }
  stream.exceptions(old_except_mask);
  return static_cast<std::streamoff>(sizeof(SEALHeader));
}

std::streamoff Serialization::LoadHeader(std::istream &stream, SEALHeader &header, bool try_upgrade_if_invalid)
{
  if (!stream.rdbuf() || !read_header_bytes(*stream.rdbuf(), header))
  {
    throw std::runtime_error(stream_ended_message);
  }
  if (try_upgrade_if_invalid && !IsValidHeader(header))
  {
    upgrade_legacy_header(header);
  }
  return static_cast<std::streamoff>(sizeof(SEALHeader));
}

std::streamoff Serialization::SaveHeader(const SEALHeader &header, seal_byte *out, std::size_t size)
{
  if (!out)
  {
    throw std::invalid_argument("out cannot be null");
  }
  if (size < sizeof(SEALHeader))
  {
    throw std::invalid_argument("insufficient size");
  }
  std::memcpy(out, &header, sizeof(SEALHeader));
  return static_cast<std::streamoff>(sizeof(SEALHeader));
}

std::streamoff Serialization::LoadHeader(
    const seal_byte *in, std::size_t size, SEALHeader &header, bool try_upgrade_if_invalid)
{
  if (!in)
  {
    throw std::invalid_argument("in cannot be null");
  }
  if (size < sizeof(SEALHeader))
  {
    throw std::invalid_argument("insufficient size");
  }
  std::memcpy(&header, in, sizeof(SEALHeader));
  if (try_upgrade_if_invalid && !IsValidHeader(header))
  {
    upgrade_legacy_header(header);
  }
  return static_cast<std::streamoff>(sizeof(SEALHeader));
}

std::streamoff Serialization::Save(
    std::function<void(std::ostream &stream)> save_members, std::streamoff raw_size, std::ostream &stream,
    compr_mode_type compr_mode, bool clear_buffers)
{
  if (!IsSupportedComprMode(compr_mode))
  {
    throw std::invalid_argument("unsupported compression mode");
  }
  auto old_except_mask = stream.exceptions();
  std::streamoff out_size = 0;
  try
  {
    stream.exceptions(std::ios_base::badbit | std::ios_base::failbit);
    SEALHeader header;
    header.compr_mode = compr_mode;
    if (compr_mode == compr_mode_type::none)
    {
      header.size = static_cast<std::uint64_t>(raw_size);
      write_header(header, stream);
      save_members(stream);
      out_size = raw_size;
    }
    else
    {
      util::ByteBuffer body(clear_buffers);
      {
        util::ByteBuffer raw(clear_buffers);
        render_members(save_members, raw_size, raw);
        util::compress_body(raw, compr_mode, body, clear_buffers);
      }
      header.size = sizeof(SEALHeader) + body.size();
      write_header(header, stream);
      stream.write(body.data(), static_cast<std::streamsize>(body.size()));
      out_size = static_cast<std::streamoff>(header.size);
    }
  }
  catch (const std::ios_base::failure &)
  {
    restore_exceptions(stream, old_except_mask);
    throw std::runtime_error("I/O error");
  }
  catch (...)
  {
    restore_exceptions(stream, old_except_mask);
    throw;
  }
  stream.exceptions(old_except_mask);
  return out_size;
}

std::streamoff Serialization::Load(
    std::function<void(std::istream &stream, SEALVersion version)> load_members, std::istream &stream,
    bool clear_buffers, std::uint64_t max_body_size)
{
  if (!stream.rdbuf())
  {
    throw std::runtime_error("I/O error");
  }
  try
  {
    return load_from(load_members, *stream.rdbuf(), stream_ended_message, clear_buffers, max_body_size);
  }
  catch (const input_ended_error &)
  {
    throw input_ended_error(stream_ended_message);
  }
}

std::streamoff Serialization::Save(
    std::function<void(std::ostream &stream)> save_members, std::streamoff raw_size, seal_byte *out,
    std::size_t size, compr_mode_type compr_mode, bool clear_buffers)
{
  if (!out)
  {
    throw std::invalid_argument("out cannot be null");
  }
  if (size < sizeof(SEALHeader))
  {
    throw std::invalid_argument("insufficient size");
  }
  if (compr_mode == compr_mode_type::none && static_cast<std::uint64_t>(raw_size) > size)
  {
    throw std::invalid_argument("insufficient size");
  }
  MemoryOutStreamBuf buffer(out, size);
  std::ostream stream(&buffer);
  try
  {
    return Save(std::move(save_members), raw_size, stream, compr_mode, clear_buffers);
  }
  catch (const std::runtime_error &)
  {
    if (!stream)
    {
      throw std::invalid_argument("insufficient size");
    }
    throw;
  }
}

std::streamoff Serialization::Load(
    std::function<void(std::istream &stream, SEALVersion version)> load_members, const seal_byte *in,
    std::size_t size, bool clear_buffers, std::uint64_t max_body_size)
{
  if (!in)
  {
    throw std::invalid_argument("in cannot be null");
  }
  if (size < sizeof(SEALHeader))
  {
    throw std::invalid_argument("insufficient size");
  }
  MemoryInStreamBuf buffer(in, size);
  try
  {
    return load_from(load_members, buffer, buffer_ended_message, clear_buffers, max_body_size);
  }
  catch (const input_ended_error &)
  {
    throw input_ended_error(buffer_ended_message);
  }
}

} // namespace seal
