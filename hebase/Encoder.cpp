/*
 * Wraps the context's backend encoder. Each encode, encrypt, decrypt and decode call passes its
 * tiles through backendOf, which refuses a tile of another context, and the encode calls also pass
 * the chain index through validateChainIndex before the backend call. Settings are forwarded to
 * the backend, and a default scale first goes through checkScale. encryptTile and
 * decryptDecodeTileDouble dispatch on a tile's exact dynamic type. printErrorStats decrypts a tile
 * and computes its error statistics locally.
 */
#include "hebase/Encoder.h"

#include <cmath>
#include <stdexcept>
#include <typeinfo>

#include "circuit/MTile.h"
#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/impl/AbstractEncoder.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/ScaleCheck.h"

namespace vantelis {

// The backend encoder comes from the context, and its device is set here so that encoding starts
// on the context's default device until setDefaultDevice changes it.
Encoder::Encoder(const HeContext& he) : he(he), impl(he.getEncoder())
{
  const Device device = he.getDefaultDevice();
  impl->setDefaultDevice(device.first, device.second);
}

Encoder::~Encoder() = default;

// ---------------------------------------------------------------- settings

void Encoder::setDefaultDevice(DeviceType type, int deviceId)
{
  impl->setDefaultDevice(type, deviceId);
}

Device Encoder::getDefaultDevice() const { return impl->getDefaultDevice(); }

void Encoder::setDefaultScale(double scale)
{
  // The scale goes through checkScale before it reaches the backend; the other settings are
  // forwarded with no check here.
  checkScale(scale);
  impl->setDefaultScale(scale);
}

double Encoder::getDefaultScale(int chainIndex) const
{
  // A chain index of -1 asks for the default scale at the top chain index; where the backend has
  // no explicit chain indices, it receives -1 whatever was asked.
  return impl->getDefaultScale(validateChainIndex(chainIndex));
}

void Encoder::restoreDefaultScale() { impl->restoreDefaultScale(); }

void Encoder::setDecryptAddedNoiseEnabled(bool enabled)
{
  // The decrypt-noise settings are only stored in the backend encoder; nothing else in this class
  // reads them.
  impl->setDecryptAddedNoiseEnabled(enabled);
}

bool Encoder::getDecryptAddedNoiseEnabled() const
{
  return impl->getDecryptAddedNoiseEnabled();
}

void Encoder::setDecryptAddedNoisePrecision(int precision)
{
  impl->setDecryptAddedNoisePrecision(precision);
}

int Encoder::getDecryptAddedNoisePrecision() const
{
  return impl->getDecryptAddedNoisePrecision();
}

template <typename TileType>
auto Encoder::backendOf(TileType& tile) const -> decltype(tile.getImpl())
{
  Tile::requireContext(he.getContextId(), tile);
  return tile.getImpl();
}

int Encoder::validateChainIndex(int chainIndex) const
{
  // Without explicit chain indices the backend always gets -1, and the requested value is not
  // range-checked at all.
  if (!he.getTraits().supportsExplicitChainIndices())
    return -1;
  const int top = he.getTopChainIndex();
  // The valid range is -1 to top inclusive. For example, with top 10, -1 maps to 10, 0 to 10 pass
  // unchanged, and -2 or 11 throw std::invalid_argument.
  if (chainIndex < -1 || chainIndex > top)
    throw std::invalid_argument("Illegal chain index value " +
                                std::to_string(chainIndex) +
                                " where max=" + std::to_string(top));
  return chainIndex == -1 ? top : chainIndex;
}

// ---------------------------------------------------------------- encoding

void Encoder::encode(PTile& res, long val, int chainIndex) const
{
  // Both checks are function arguments, so both run before the backend encodes. Which one throws
  // first when both fail depends on the unspecified argument evaluation order.
  impl->encode(backendOf(res), val, validateChainIndex(chainIndex));
}

void Encoder::encode(PTile& res, int val, int chainIndex) const
{
  impl->encode(backendOf(res), val, validateChainIndex(chainIndex));
}

void Encoder::encode(PTile& res, double val, int chainIndex) const
{
  impl->encode(backendOf(res), val, validateChainIndex(chainIndex));
}

void Encoder::encode(PTile& res,
                     const std::complex<double>& val,
                     int chainIndex) const
{
  impl->encode(backendOf(res), val, validateChainIndex(chainIndex));
}

void Encoder::encode(PTile& res,
                     const std::vector<int>& vals,
                     int chainIndex) const
{
  impl->encode(backendOf(res), vals, validateChainIndex(chainIndex));
}

void Encoder::encode(PTile& res,
                     const std::vector<long>& vals,
                     int chainIndex) const
{
  impl->encode(backendOf(res), vals, validateChainIndex(chainIndex));
}

void Encoder::encode(PTile& res,
                     const std::vector<double>& vals,
                     int chainIndex) const
{
  impl->encode(backendOf(res), vals, validateChainIndex(chainIndex));
}

void Encoder::encode(PTile& res,
                     const std::vector<std::complex<double>>& vals,
                     int chainIndex) const
{
  impl->encode(backendOf(res), vals, validateChainIndex(chainIndex));
}

void Encoder::encode(PTile& res, const MTile& message, int chainIndex) const
{
  // Only the MTile's message content is handed on; the MTile itself is not checked against this
  // context.
  impl->encode(backendOf(res), message.getMessage(),
               validateChainIndex(chainIndex));
}

void Encoder::encodeEncrypt(CTile& res, long val, int chainIndex) const
{
  // These make the same checks as encode, but the backend produces a ciphertext, encoding and
  // encrypting in one call.
  impl->encodeEncrypt(backendOf(res), val, validateChainIndex(chainIndex));
}

void Encoder::encodeEncrypt(CTile& res, int val, int chainIndex) const
{
  impl->encodeEncrypt(backendOf(res), val, validateChainIndex(chainIndex));
}

void Encoder::encodeEncrypt(CTile& res, double val, int chainIndex) const
{
  impl->encodeEncrypt(backendOf(res), val, validateChainIndex(chainIndex));
}

void Encoder::encodeEncrypt(CTile& res,
                            const std::complex<double>& val,
                            int chainIndex) const
{
  impl->encodeEncrypt(backendOf(res), val, validateChainIndex(chainIndex));
}

void Encoder::encodeEncrypt(CTile& res,
                            const std::vector<int>& vals,
                            int chainIndex) const
{
  impl->encodeEncrypt(backendOf(res), vals, validateChainIndex(chainIndex));
}

void Encoder::encodeEncrypt(CTile& res,
                            const std::vector<long>& vals,
                            int chainIndex) const
{
  impl->encodeEncrypt(backendOf(res), vals, validateChainIndex(chainIndex));
}

void Encoder::encodeEncrypt(CTile& res,
                            const std::vector<double>& vals,
                            int chainIndex) const
{
  impl->encodeEncrypt(backendOf(res), vals, validateChainIndex(chainIndex));
}

void Encoder::encodeEncrypt(CTile& res,
                            const std::vector<std::complex<double>>& vals,
                            int chainIndex) const
{
  impl->encodeEncrypt(backendOf(res), vals, validateChainIndex(chainIndex));
}

void Encoder::encodeEncrypt(CTile& res,
                            const MTile& message,
                            int chainIndex) const
{
  impl->encodeEncrypt(backendOf(res), message.getMessage(),
                      validateChainIndex(chainIndex));
}

// ------------------------------------------- encryption and decoding

void Encoder::encrypt(CTile& res, const PTile& src) const
{
  // Both tiles must belong to this encoder's context. No chain index is passed, so any level
  // handling of the source is left to the backend.
  impl->encrypt(backendOf(res), backendOf(src));
}

void Encoder::decrypt(PTile& res, const CTile& src) const
{
  impl->decrypt(backendOf(res), backendOf(src));
}

std::vector<int> Encoder::decodeInt(const PTile& src) const
{
  // Only the context is checked here; the conversion of slot values to int is left to the backend.
  return impl->decodeInt(backendOf(src));
}

std::vector<long> Encoder::decodeLong(const PTile& src) const
{
  return impl->decodeLong(backendOf(src));
}

std::vector<double> Encoder::decodeDouble(const PTile& src) const
{
  return impl->decodeDouble(backendOf(src));
}

std::vector<std::complex<double>> Encoder::decodeComplex(const PTile& src) const
{
  return impl->decodeComplex(backendOf(src));
}

std::vector<int> Encoder::decryptDecodeInt(const CTile& src) const
{
  // Decryption and decoding happen in one backend call, with no intermediate PTile.
  return impl->decryptDecodeInt(backendOf(src));
}

std::vector<long> Encoder::decryptDecodeLong(const CTile& src) const
{
  return impl->decryptDecodeLong(backendOf(src));
}

std::vector<double> Encoder::decryptDecodeDouble(const CTile& src) const
{
  return impl->decryptDecodeDouble(backendOf(src));
}

std::vector<std::complex<double>>
Encoder::decryptDecodeComplex(const CTile& src) const
{
  return impl->decryptDecodeComplex(backendOf(src));
}

void Encoder::encryptTile(CTile& res, const Tile& src) const
{
  // This is an exact type match, so a class derived from CTile or PTile fails both tests and trips
  // the assertion. A ciphertext source is only checked against this context and copied into res by
  // CTile's copy assignment, with no encryption.
  if (typeid(src) == typeid(CTile)) {
    Tile::requireContext(he.getContextId(), src);
    res = static_cast<const CTile&>(src);
    return;
  }
  always_assert(typeid(src) == typeid(PTile));
  // encrypt checks both res and the plaintext source against this context.
  encrypt(res, static_cast<const PTile&>(src));
}

std::vector<double> Encoder::decryptDecodeTileDouble(const Tile& t) const
{
  // A CTile is decrypted and decoded, and a PTile is only decoded. Any other dynamic type fails
  // the assertion.
  if (typeid(t) == typeid(CTile))
    return decryptDecodeDouble(static_cast<const CTile&>(t));
  always_assert(typeid(t) == typeid(PTile));
  return decodeDouble(static_cast<const PTile&>(t));
}

// ------------------------------------------------------ verification aids

double Encoder::assertEquals(const CTile& c,
                             const std::string& title,
                             const std::vector<int>& expected,
                             double eps,
                             bool percent) const
{
  // The backend does the comparison and its result is returned unchanged; eps and percent are
  // forwarded without interpretation.
  return impl->assertEquals(backendOf(c), title, expected, eps, percent);
}

double Encoder::assertEquals(const CTile& c,
                             const std::string& title,
                             const std::vector<long>& expected,
                             double eps,
                             bool percent) const
{
  return impl->assertEquals(backendOf(c), title, expected, eps, percent);
}

double Encoder::assertEquals(const CTile& c,
                             const std::string& title,
                             const std::vector<double>& expected,
                             double eps,
                             bool percent) const
{
  return impl->assertEquals(backendOf(c), title, expected, eps, percent);
}

double Encoder::assertEquals(const CTile& c,
                             const std::string& title,
                             const std::vector<std::complex<double>>& expected,
                             double eps,
                             bool percent) const
{
  return impl->assertEquals(backendOf(c), title, expected, eps, percent);
}

void Encoder::printErrorStats(CTile& c,
                              std::vector<double> expected,
                              std::ostream& out,
                              bool asCsv) const
{
  // Decryption comes first, so a tile of another context is refused before the size of expected is
  // checked.
  const std::vector<std::complex<double>> actual = decryptDecodeComplex(c);
  // Only the first slotCount() values of expected are used; extra values are ignored and fewer
  // values throw.
  const size_t n = static_cast<size_t>(he.slotCount());
  if (expected.size() < n)
    throw std::invalid_argument(
        "printErrorStats expects at least " + std::to_string(n) +
        " expected values, one per slot, but got " +
        std::to_string(expected.size()));

  // This is the relative error in percent of the actual value, falling back to the absolute
  // difference times 100 when the actual value is 0. For example, d=0.02 with a=4 gives 0.5, while
  // d=0.02 with a=0 gives 2.
  auto percentOf = [](double d, double a) {
    return a != 0 ? std::abs(d * 100 / a) : std::abs(d) * 100;
  };
  // Running sums give both means and both standard deviations in one pass over the slots.
  double sumAbs = 0, sumSquares = 0, sumPercent = 0, sumPercentSquares = 0;
  double maxDiff = 0, maxDiffPercent = 0, maxPercent = 0;
  size_t maxDiffSlot = 0, maxPercentSlot = 0;
  for (size_t i = 0; i < n; ++i) {
    // Only the real part of each decrypted slot is compared, and imaginary parts are ignored. d is
    // actual minus expected, and its sign is dropped below.
    const double a = actual[i].real();
    const double d = a - expected[i];
    const double absDiff = std::abs(d);
    const double percent = percentOf(d, a);
    sumAbs += absDiff;
    sumSquares += d * d;
    sumPercent += percent;
    sumPercentSquares += percent * percent;
    // Strict comparison keeps the first slot on ties; if every difference is 0, both the slot and
    // maxDiff stay 0.
    if (absDiff > maxDiff) {
      maxDiff = absDiff;
      maxDiffPercent = percent;
      maxDiffSlot = i;
    }
    if (percent > maxPercent) {
      maxPercent = percent;
      maxPercentSlot = i;
    }
  }
  const double count = static_cast<double>(n);
  const double mean = sumAbs / count;
  // This is the population standard deviation of the absolute differences, computed as
  // E[x^2]-E[x]^2; d*d equals absDiff squared. abs keeps a small negative value from rounding away
  // from sqrt. For example, differences 1 and 3 give mean 2, E[x^2]=5 and std 1.
  const double std = std::sqrt(std::abs(sumSquares / count - mean * mean));
  const double meanPercent = sumPercent / count;
  const double stdPercent = std::sqrt(
      std::abs(sumPercentSquares / count - meanPercent * meanPercent));

  // CSV mode writes only the max difference, mean and std, comma separated, with no trailing
  // newline.
  if (asCsv) {
    out << maxDiff << ", " << mean << ", " << std;
    return;
  }
  // The diff% on this line is the percent at the slot with the largest absolute difference, which
  // need not be the largest percent.
  out << "Max diff  : expected=" << expected[maxDiffSlot]
      << " actual=" << actual[maxDiffSlot].real() << " diff=" << maxDiff
      << " diff%=" << maxDiffPercent << "%" << std::endl;
  // This is the slot with the largest relative error; its diff is recomputed as |e - a|, the
  // absolute difference at that slot.
  const double e = expected[maxPercentSlot];
  const double a = actual[maxPercentSlot].real();
  out << "Max diff% : expected=" << e << " actual=" << a
      << " diff=" << std::abs(e - a) << " diff%=" << maxPercent << "%"
      << std::endl;
  out << "Mean diff :" << " diff=" << mean << " diff%= " << meanPercent
      << std::endl;
  out << "STD diff  :" << " diff=" << std << " diff%= " << stdPercent
      << std::endl;
}

} // namespace vantelis
