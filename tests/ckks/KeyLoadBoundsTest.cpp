// Forged key-switching key files: a compressed body of zeros inflates by
// four orders of magnitude, so every claim of a file must be checked before
// the data behind it is read, and no body may inflate beyond what the object
// can legally hold.

#include "EngineTestUtil.h"
#include "HeapWatch.h"

#include "seal/ciphertext.h"
#include "seal/encryptor.h"
#include "seal/galoiskeys.h"
#include "seal/keygenerator.h"
#include "seal/relinkeys.h"
#include "seal/secretkey.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace seal;
using namespace ckks_test;

namespace {

/// A body compressed as it is written, so that megabytes of zeros never
/// exist uncompressed in the test either.
class CompressedBody
{
public:
  /// zstd_window_log: the window a zstd frame declares (0: the level's own).
  explicit CompressedBody(compr_mode_type mode, int zstd_window_log = 0) : mode_(mode)
  {
    if (mode_ == compr_mode_type::zlib) {
      std::memset(&zstream_, 0, sizeof(zstream_));
      if (deflateInit(&zstream_, 1) != Z_OK) {
        throw std::runtime_error("deflateInit failed");
      }
    } else {
      cctx_ = ZSTD_createCCtx();
      ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, 1);
      if (zstd_window_log) {
        ZSTD_CCtx_setParameter(cctx_, ZSTD_c_windowLog, zstd_window_log);
      }
    }
  }

  ~CompressedBody()
  {
    if (mode_ == compr_mode_type::zlib) {
      deflateEnd(&zstream_);
    } else {
      ZSTD_freeCCtx(cctx_);
    }
  }

  void write(const void *bytes, std::size_t count)
  {
    feed(static_cast<const char *>(bytes), count, false);
  }

  void word(std::uint64_t value)
  {
    write(&value, sizeof(value));
  }

  void zeros(std::uint64_t count)
  {
    static const std::vector<char> chunk(1 << 20, 0);
    while (count) {
      std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, chunk.size()));
      write(chunk.data(), step);
      count -= step;
    }
  }

  /// A nested header of an uncompressed object of body_size bytes.
  void header(std::uint64_t body_size)
  {
    write(headerBytes(compr_mode_type::none, body_size).data(), 16);
  }

  /// The whole file: its header and the compressed body.
  std::string finish()
  {
    feed(nullptr, 0, true);
    return headerBytes(mode_, 16 + out_.size()) + out_;
  }

  static std::string headerBytes(compr_mode_type mode, std::uint64_t size)
  {
    std::string bytes(16, '\0');
    bytes[0] = static_cast<char>(0x5E);
    bytes[1] = static_cast<char>(0xA1);
    bytes[2] = 16;
    bytes[3] = 3;
    bytes[4] = 6;
    bytes[5] = static_cast<char>(mode);
    std::memcpy(&bytes[8], &size, sizeof(size));
    return bytes;
  }

private:
  void feed(const char *bytes, std::size_t count, bool last)
  {
    char out[1 << 16];
    if (mode_ == compr_mode_type::zlib) {
      zstream_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes));
      zstream_.avail_in = static_cast<uInt>(count);
      int result;
      do {
        zstream_.next_out = reinterpret_cast<Bytef *>(out);
        zstream_.avail_out = sizeof(out);
        result = deflate(&zstream_, last ? Z_FINISH : Z_NO_FLUSH);
        out_.append(out, sizeof(out) - zstream_.avail_out);
      } while (zstream_.avail_out == 0 || (last && result != Z_STREAM_END));
    } else {
      ZSTD_inBuffer input{ bytes, count, 0 };
      std::size_t remaining;
      do {
        ZSTD_outBuffer output{ out, sizeof(out), 0 };
        remaining = ZSTD_compressStream2(cctx_, &output, &input, last ? ZSTD_e_end : ZSTD_e_continue);
        if (ZSTD_isError(remaining)) {
          throw std::runtime_error("compression failed");
        }
        out_.append(out, output.pos);
      } while (input.pos < input.size || (last && remaining != 0));
    }
  }

  compr_mode_type mode_;
  z_stream zstream_;
  ZSTD_CCtx *cctx_ = nullptr;
  std::string out_;
};

/// The shape one forged key claims.
struct KeyClaim
{
  std::size_t size;   // ciphertext size
  bool at_key_level;  // else at the first data level
  bool ntt_form;
};

const SEALContext &boundsContext()
{
  static const SEALContext context(makeParms(4096, { 40, 20, 40 }, false));
  return context;
}

/// A key-switching key file with filled slots of full-size keys, every key
/// claiming the given shape and followed by all of its (zero) data. Cut at
/// the claim, the stream ends right after the first key's shape: a loader
/// that reads data before it checks the claims then runs out of stream
/// instead of refusing the claim.
std::string forgedKeys(compr_mode_type mode, std::uint64_t dim1, std::size_t filled, const KeyClaim &claim,
                       bool cut_at_claim = false)
{
  const SEALContext &context = boundsContext();
  auto level = claim.at_key_level ? context.key_context_data() : context.first_context_data();
  const std::uint64_t n = level->parms().poly_modulus_degree();
  const std::uint64_t primes = level->parms().coeff_modulus().size();
  const std::uint64_t decomp = context.first_context_data()->parms().coeff_modulus().size();
  const std::uint64_t words = claim.size * primes * n;

  CompressedBody body(mode);
  body.write(context.key_parms_id().data(), 32);
  body.word(dim1);
  for (std::uint64_t slot = 0; slot < dim1; slot++) {
    if (slot >= filled) {
      body.word(0);
      continue;
    }
    body.word(decomp);
    for (std::uint64_t d = 0; d < decomp; d++) {
      body.header(16 + 65 + 16 + 8 + 8 * words);
      body.write(level->parms_id().data(), 32);
      const char ntt = claim.ntt_form ? 1 : 0;
      body.write(&ntt, 1);
      body.word(claim.size);
      body.word(n);
      body.word(primes);
      const double scale = 1.0;
      body.write(&scale, sizeof(scale));
      if (cut_at_claim) {
        return body.finish();
      }
      body.header(16 + 8 + 8 * words);
      body.word(words);
      body.zeros(8 * words);
    }
  }
  return body.finish();
}

/// What one legal key of the context takes in memory: two polynomials at the key level.
std::size_t legalKeyBytes()
{
  const auto &parms = boundsContext().key_context_data()->parms();
  return 2 * parms.poly_modulus_degree() * parms.coeff_modulus().size() * sizeof(std::uint64_t);
}

struct Refusal
{
  std::string message;
  std::size_t peak_bytes;
};

Refusal refusalOf(const std::function<void()> &load)
{
  const std::size_t baseline = heapLiveBytes();
  heapResetPeak();
  Refusal refusal{ "no exception", 0 };
  try {
    load();
  } catch (const std::exception &e) {
    refusal.message = e.what();
  }
  refusal.peak_bytes = heapPeakBytes() - baseline;
  return refusal;
}

// Buffers of the nested loads and a decompressor's window: fixed, whatever the file.
constexpr std::size_t fixed_working_bytes = std::size_t(4) << 20;

} // namespace

TEST(KeyLoadBoundsTest, ForgedCompressedKeysAreRefusedBeforeTheirDataIsRead)
{
  const SEALContext &context = boundsContext();
  const std::uint64_t n = context.key_context_data()->parms().poly_modulus_degree();
  const KeyClaim huge{ 16, true, true };
  struct Case
  {
    std::string name;
    bool galois;
    compr_mode_type mode;
    std::uint64_t dim1;
    std::size_t filled;
    KeyClaim claim;
  };
  const std::vector<Case> cases{
    { "relin keys of size 16, zstd", false, compr_mode_type::zstd, 14, 4, huge },
    { "relin keys of size 16, zlib", false, compr_mode_type::zlib, 14, 4, huge },
    { "galois keys of size 16, zstd", true, compr_mode_type::zstd, n, 4, huge },
    { "galois keys of size 16, zlib", true, compr_mode_type::zlib, n, 4, huge },
    { "relin keys at a data level", false, compr_mode_type::zstd, 1, 1, { 2, false, true } },
    { "relin keys not in NTT form", false, compr_mode_type::zstd, 1, 1, { 2, true, false } },
    { "relin keys with more slots than powers", false, compr_mode_type::zstd, 15, 0, huge },
    { "galois keys with more slots than elements", true, compr_mode_type::zlib, n + 1, 0, huge },
  };
  const std::size_t bound = 2 * legalKeyBytes() + fixed_working_bytes;
  for (const auto &c : cases) {
    // Whole, the refusal must not hold the data; cut at the first claim,
    // it must come from the claim, not from a stream that ended: either
    // way none of the data is read.
    for (bool cut : { false, true }) {
      if (cut && c.filled == 0) {
        continue;
      }
      const std::string file = forgedKeys(c.mode, c.dim1, c.filled, c.claim, cut);
      const std::string name = c.name + (cut ? ", cut at the claim" : "");
      for (bool checked : { true, false }) {
        Refusal refusal = refusalOf([&] {
          RelinKeys rk;
          GaloisKeys gk;
          KSwitchKeys &keys = c.galois ? static_cast<KSwitchKeys &>(gk) : rk;
          if (checked) {
            keys.load(context, reinterpret_cast<const seal_byte *>(file.data()), file.size());
          } else {
            keys.unsafe_load(context, reinterpret_cast<const seal_byte *>(file.data()), file.size());
          }
        });
        EXPECT_EQ(refusal.message, "KSwitchKeys data is invalid") << name;
        EXPECT_LT(refusal.peak_bytes, bound) << name << " (" << file.size() << " bytes of file)";
      }
    }
  }
}

TEST(KeyLoadBoundsTest, BodiesInflatingBeyondWhatTheObjectHoldsAreRefused)
{
  const SEALContext &context = boundsContext();
  KeyGenerator keygen(context);
  RelinKeys relin_keys;
  keygen.create_relin_keys(relin_keys);
  Ciphertext ciphertext;
  Encryptor(context, keygen.secret_key()).encrypt_zero_symmetric(ciphertext);
  const EncryptionParameters &parms = context.key_context_data()->parms();

  using Loader = std::function<std::string(const std::string &file)>; // loads, returns what the object saves
  auto from = [](const std::string &file) { return reinterpret_cast<const seal_byte *>(file.data()); };
  struct Object
  {
    std::string name;
    std::string saved; // uncompressed, header included
    Loader load;
  };
  const std::vector<Object> objects{
    { "relin keys", savedBytes(relin_keys),
      [&](const std::string &file) {
        RelinKeys rk;
        rk.load(context, from(file), file.size());
        return savedBytes(rk);
      } },
    { "ciphertext", savedBytes(ciphertext),
      [&](const std::string &file) {
        Ciphertext ct;
        ct.load(context, from(file), file.size());
        return savedBytes(ct);
      } },
    { "secret key", savedBytes(keygen.secret_key()),
      [&](const std::string &file) {
        SecretKey sk;
        sk.load(context, from(file), file.size());
        return savedBytes(sk);
      } },
    { "parameters", savedBytes(parms),
      [&](const std::string &file) {
        EncryptionParameters loaded;
        loaded.load(from(file), file.size());
        return savedBytes(loaded);
      } },
  };

  // A genuine body followed, inside the same compressed stream, by more
  // zeros than any object of the context could fill.
  const std::uint64_t padding = std::uint64_t(16) << 20;
  for (const auto &object : objects) {
    for (compr_mode_type mode : { compr_mode_type::zstd, compr_mode_type::zlib }) {
      const std::string name = object.name + (mode == compr_mode_type::zstd ? ", zstd" : ", zlib");
      const std::string body = object.saved.substr(16);
      CompressedBody padded(mode);
      padded.write(body.data(), body.size());
      padded.zeros(padding);
      const std::string file = padded.finish();
      Refusal refusal = refusalOf([&] { object.load(file); });
      EXPECT_EQ(refusal.message, "invalid data size") << name;
      EXPECT_LT(refusal.peak_bytes, 16 * legalKeyBytes() + fixed_working_bytes) << name;

      // Without the padding the same stream loads.
      CompressedBody genuine(mode);
      genuine.write(body.data(), body.size());
      std::string reloaded;
      EXPECT_NO_THROW(reloaded = object.load(genuine.finish())) << name;
      EXPECT_EQ(reloaded, object.saved) << name;
    }
  }
}

TEST(KeyLoadBoundsTest, ZstdFramesMayNotAskForWindowsBeyondTheObject)
{
  // A frame without a content size declares its window, and the decoder
  // allocates it: 2^27 bytes for a ciphertext of at most a megabyte and a half.
  const SEALContext &context = boundsContext();
  KeyGenerator keygen(context);
  Ciphertext ciphertext;
  Encryptor(context, keygen.secret_key()).encrypt_zero_symmetric(ciphertext);
  const std::string body = savedBytes(ciphertext).substr(16);
  auto load = [&](const std::string &file) {
    Ciphertext ct;
    ct.load(context, reinterpret_cast<const seal_byte *>(file.data()), file.size());
    return savedBytes(ct);
  };

  CompressedBody wide(compr_mode_type::zstd, 27);
  wide.write(body.data(), body.size());
  const std::string wide_file = wide.finish();
  Refusal refusal = refusalOf([&] { load(wide_file); });
  EXPECT_EQ(refusal.message, "stream decompression failed");
  EXPECT_LT(refusal.peak_bytes, 16 * legalKeyBytes() + fixed_working_bytes);

  // The window of the default level is always accepted.
  CompressedBody usual(compr_mode_type::zstd, 21);
  usual.write(body.data(), body.size());
  EXPECT_EQ(load(usual.finish()), savedBytes(ciphertext));
}
