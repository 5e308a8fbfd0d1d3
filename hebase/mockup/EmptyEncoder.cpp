/*
 * Encodes, encrypts and decrypts by copying chain indices and devices. Encode puts the plaintext
 * at the requested chain index on the encoder's default device, while encrypt and decrypt copy the
 * chain index and device from source to destination. Each call counts one operation in the
 * context's statistics, at the chain index and device involved. Decoding returns slotCount zeros,
 * and the default scale is only stored.
 */
#include "hebase/mockup/EmptyEncoder.h"

#include "hebase/mockup/EmptyContext.h"
#include "hebase/RunStats.h"
#include "hebase/impl/AbstractCiphertext.h"
#include "hebase/impl/AbstractPlaintext.h"

namespace vantelis {

EmptyEncoder::EmptyEncoder(const EmptyContext& he) : emptyHe(he) {}

EmptyEncoder::~EmptyEncoder() = default;

void EmptyEncoder::setDefaultScale(double scale) { defaultScale = scale; }

double EmptyEncoder::getDefaultScale(int) const { return defaultScale; }

// 1.0 is also the initial value, and it matches the scale that the empty ciphertexts and
// plaintexts report.
void EmptyEncoder::restoreDefaultScale() { defaultScale = 1.0; }

const HeContext& EmptyEncoder::getHeContext() const { return emptyHe; }

void EmptyEncoder::encodeWithoutValues(AbstractPlaintext& p,
                                       int chainIndex) const
{
  Device device = getDefaultDevice();
  emptyHe.increaseOpCounter(RunStats::OP_ENCODE, chainIndex, device.first, 1);
  // For an empty plaintext, setChainIndex checks the abort level, so encoding at or below it
  // raises the flag.
  p.setChainIndex(chainIndex);
  p.toDevice(device.first, device.second);
}

void EmptyEncoder::encode(AbstractPlaintext& p, const std::vector<double>&,
                          int chainIndex) const
{
  encodeWithoutValues(p, chainIndex);
}

void EmptyEncoder::encode(AbstractPlaintext& p,
                          const std::vector<std::complex<double>>&,
                          int chainIndex) const
{
  encodeWithoutValues(p, chainIndex);
}

std::vector<double> EmptyEncoder::decodeDouble(const AbstractPlaintext& p) const
{
  emptyHe.increaseOpCounter(RunStats::OP_DECODE_DOUBLE, p.getChainIndex(),
                            p.getCurrentDevice().first, 1);
  return std::vector<double>(emptyHe.slotCount(), 0.0);
}

std::vector<std::complex<double>>
EmptyEncoder::decodeComplex(const AbstractPlaintext& p) const
{
  // Complex decoding is counted under the double-decoding counter.
  emptyHe.increaseOpCounter(RunStats::OP_DECODE_DOUBLE, p.getChainIndex(),
                            p.getCurrentDevice().first, 1);
  // The complex values are value-initialised, so every slot is zero.
  return std::vector<std::complex<double>>(emptyHe.slotCount());
}

void EmptyEncoder::encrypt(AbstractCiphertext& c,
                           const AbstractPlaintext& p) const
{
  Device device = p.getCurrentDevice();
  emptyHe.increaseOpCounter(RunStats::OP_ENCRYPT, p.getChainIndex(),
                            device.first, 1);
  // For an empty ciphertext, setChainIndex marks it as holding data and checks the abort level.
  c.setChainIndex(p.getChainIndex());
  c.toDevice(device.first, device.second);
}

void EmptyEncoder::decrypt(AbstractPlaintext& p,
                           const AbstractCiphertext& c) const
{
  Device device = c.getCurrentDevice();
  emptyHe.increaseOpCounter(RunStats::OP_DECRYPT, c.getChainIndex(),
                            device.first, 1);
  p.setChainIndex(c.getChainIndex());
  p.toDevice(device.first, device.second);
}

} // namespace vantelis
