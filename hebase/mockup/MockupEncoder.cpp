/*
 * Encodes vectors of doubles or complex numbers into mockup plaintexts by copying them unchanged
 * as complex long doubles, padded with zeros up to the context's slot count. Decoding, encryption
 * and decryption are also plain copies of the values, and encryption and decryption also copy the
 * chain index and scale. Both encode overloads run the same steps: check the slot count, fill and
 * pad rawVals, then call finishEncoding. finishEncoding stamps the chain index and the encoder's
 * current scale, places the plaintext on the default device and reports the values and chain index
 * to the context. Every encode, decode, encrypt and decrypt adds one to an operation counter of
 * the object involved.
 */
#include "hebase/mockup/MockupEncoder.h"

#include "hebase/mockup/MockupCiphertext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/mockup/MockupPlaintext.h"
#include "hebase/utils/Assert.h"
#include "math/MathUtils.h"

#include <cstddef>
#include <stdexcept>

namespace vantelis {

namespace {
// Values this close to zero make an all-zero plaintext.
const double ALL_ZERO_TOLERANCE = 1e-10;

// The text the CKKS backend gives for the same mistake; checked before the
// plaintext changes.
void refuseMoreValuesThanSlots(std::size_t numValues, const MockupPlaintext& p)
{
  if (numValues > static_cast<std::size_t>(p.slotCount()))
    throw std::invalid_argument("values_size is too large");
}
} // namespace

// The scale starts as the context's default scale and changes only through setDefaultScale or
// restoreDefaultScale.
MockupEncoder::MockupEncoder(const MockupContext& he)
    : mockupContext(he), defaultScale(he.getDefaultScale())
{
}

MockupEncoder::~MockupEncoder() = default;

void MockupEncoder::setDefaultScale(double scale) { defaultScale = scale; }

// The chain index argument is not used: one scale holds for every chain index.
double MockupEncoder::getDefaultScale(int) const { return defaultScale; }

void MockupEncoder::restoreDefaultScale() { defaultScale = 1.0; }

const HeContext& MockupEncoder::getHeContext() const { return mockupContext; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"

void MockupEncoder::encode(AbstractPlaintext& plain,
                           const std::vector<double>& vals,
                           int chainIndex) const
{
  // A dynamic_cast on a reference throws std::bad_cast when the plaintext belongs to another
  // backend.
  MockupPlaintext& p = dynamic_cast<MockupPlaintext&>(plain);
  refuseMoreValuesThanSlots(vals.size(), p);
  p.rawVals.clear();
  // The size check above guarantees vals.size() is at most the slot count, so this reserves
  // exactly slotCount() entries.
  p.rawVals.reserve(std::max<size_t>(vals.size(), p.slotCount()));
  for (double v : vals)
    p.rawVals.emplace_back(v, 0);
  // Pads with zeros, so 3 values in an 8-slot context leave 5 trailing zero slots.
  while (p.rawVals.size() < p.slotCount())
    p.rawVals.emplace_back(0, 0);
  always_assert(p.rawVals.size() == p.slotCount());
  finishEncoding(p, chainIndex);
  if (MathUtils::vecIsAllZeros(vals, ALL_ZERO_TOLERANCE))
    p.allZeroes = true;
}

void MockupEncoder::encode(AbstractPlaintext& plain,
                           const std::vector<std::complex<double>>& vals,
                           int chainIndex) const
{
  MockupPlaintext& p = dynamic_cast<MockupPlaintext&>(plain);
  refuseMoreValuesThanSlots(vals.size(), p);
  p.rawVals.clear();
  p.rawVals.reserve(std::max<size_t>(vals.size(), p.slotCount()));
  for (const auto& v : vals)
    p.rawVals.emplace_back(v.real(), v.imag());
  while (p.rawVals.size() < p.slotCount())
    p.rawVals.emplace_back(0, 0);
  always_assert(p.rawVals.size() == p.slotCount());
  finishEncoding(p, chainIndex);
  if (MathUtils::vecIsAllZeros(vals, ALL_ZERO_TOLERANCE))
    p.allZeroes = true;
}

#pragma GCC diagnostic pop

void MockupEncoder::finishEncoding(MockupPlaintext& p, int chainIndex) const
{
  p.chainIndex = chainIndex;
  p.scale = defaultScale;
  Device device = getDefaultDevice();
  p.toDevice(device.first, device.second);
  // The context is given the padded values, not only the caller's.
  mockupContext.updateSeenValues(p.rawVals, p.getChainIndex());
  p.increaseOpCounter(RunStats::OP_ENCODE);
  mockupContext.addChainIndex(chainIndex);
}

std::vector<double>
MockupEncoder::decodeDouble(const AbstractPlaintext& plain) const
{
  const MockupPlaintext& p = dynamic_cast<const MockupPlaintext&>(plain);
  std::vector<double> res;
  res.reserve(p.rawVals.size());
  // Only real parts are kept, narrowed from long double to double; the result has slotCount()
  // entries, padding zeros included.
  for (const auto& v : p.rawVals)
    res.push_back(static_cast<double>(v.real()));
  p.increaseOpCounter(RunStats::OP_DECODE_DOUBLE);
  return res;
}

std::vector<std::complex<double>>
MockupEncoder::decodeComplex(const AbstractPlaintext& plain) const
{
  const MockupPlaintext& p = dynamic_cast<const MockupPlaintext&>(plain);
  std::vector<std::complex<double>> res;
  res.reserve(p.rawVals.size());
  for (const auto& v : p.rawVals)
    res.emplace_back(static_cast<double>(v.real()),
                     static_cast<double>(v.imag()));
  // A complex decode is counted under the same OP_DECODE_DOUBLE counter as a real decode.
  p.increaseOpCounter(RunStats::OP_DECODE_DOUBLE);
  return res;
}

void MockupEncoder::encrypt(AbstractCiphertext& cipher,
                            const AbstractPlaintext& plain) const
{
  MockupCiphertext& c = dynamic_cast<MockupCiphertext&>(cipher);
  const MockupPlaintext& p = dynamic_cast<const MockupPlaintext&>(plain);
  // Encryption is a copy, so the ciphertext holds exactly the plaintext's values, chain index and
  // scale.
  c.rawVals = p.rawVals;
  c.chainIndex = p.chainIndex;
  c.scale = p.scale;
  Device device = getDefaultDevice();
  c.toDevice(device.first, device.second);
  // Encryption reports the values to the context; decryption does not.
  mockupContext.updateSeenValues(c.rawVals, c.getChainIndex());
  c.increaseOpCounter(RunStats::OP_ENCRYPT);
}

void MockupEncoder::decrypt(AbstractPlaintext& plain,
                            const AbstractCiphertext& cipher) const
{
  const MockupCiphertext& c = dynamic_cast<const MockupCiphertext&>(cipher);
  MockupPlaintext& p = dynamic_cast<MockupPlaintext&>(plain);
  p.rawVals = c.rawVals;
  p.chainIndex = c.chainIndex;
  p.scale = c.scale;
  Device device = getDefaultDevice();
  p.toDevice(device.first, device.second);
  // The decrypt count is charged to the ciphertext, at its chain index and device.
  c.increaseOpCounter(RunStats::OP_DECRYPT);
}

} // namespace vantelis
