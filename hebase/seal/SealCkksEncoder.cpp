#include "hebase/seal/SealCkksEncoder.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

#include "hebase/seal/SealCkksCiphertext.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/seal/SealCkksPlaintext.h"
#include "hebase/seal/SealScaleLevel.h"
#include "hebase/impl/ScopedTimerSection.h"

namespace vantelis {

namespace {

// A NaN makes the whole value unbounded, so that no fallback takes it.
double largestMagnitude(double value)
{
  return std::isnan(value) ? INFINITY : std::fabs(value);
}

double largestMagnitude(const std::complex<double>& value)
{
  const bool nan = std::isnan(value.real()) || std::isnan(value.imag());
  return nan ? INFINITY : std::abs(value);
}

template <typename T>
double largestMagnitude(const std::vector<T>& values)
{
  double largest = 0;
  for (const T& v : values)
    largest = std::max(largest, largestMagnitude(v));
  return largest;
}

} // namespace

bool SealCkksEncoder::fitsBelowHalfModulus(double magnitude,
                                           int chainIndex) const
{
  // No polynomial coefficient of an encoding exceeds its largest slot value
  // times the scale; decryption returns it when that stays below q0...qc / 2.
  double modulusBits = 0;
  for (int i = 0; i <= chainIndex; ++i)
    modulusBits += std::log2(he.getPrimeAtChainIndex(i));
  return std::isfinite(magnitude) && std::log2(magnitude) < modulusBits - 1;
}

SealCkksEncoder::SealCkksEncoder(const SealCkksContext& he) : he(he) {}

SealCkksEncoder::~SealCkksEncoder() = default;

void SealCkksEncoder::setDefaultScale(double scale) { defaultScale = scale; }

void SealCkksEncoder::restoreDefaultScale() { defaultScale = -1.0; }

double SealCkksEncoder::getDefaultScale(int chainIndex) const
{
  // -1 marks "not set"; a NaN set by the caller counts as set.
  if (!(defaultScale == -1.0))
    return defaultScale;
  if (he.getUseAccurateScaling())
    return he.getAccurateScale(chainIndex);
  return he.getDefaultScale();
}

template <typename Value>
void SealCkksEncoder::encodeValue(AbstractPlaintext& res, const Value& value,
                                  int chainIndex) const
{
  ScopedTimerSection section("SEAL::encode");
  SealCkksPlaintext& plain = dynamic_cast<SealCkksPlaintext&>(res);
  const double scale = getDefaultScale(chainIndex);
  const seal::parms_id_type& parmsId = he.getParmsId(chainIndex);
  checkScaleWithinLevel(scale, sealScaleLevel(he, parmsId));
  try {
    he.getCkksEncoder().encode(value, parmsId, scale, plain.getPlaintextRef(),
                               seal::MemoryManager::GetPool());
  } catch (const std::invalid_argument& e) {
    // SEAL keeps a spare bit below the modulus of the level it encodes at,
    // so at low chain indices it refuses values the first prime still
    // holds (up to 2^I). Encoding at the top level and dropping the primes
    // above gives the same residues exactly; values the chain cannot hold
    // are still refused there.
    if (std::string(e.what()) != "encoded values are too large" ||
        chainIndex >= he.getTopChainIndex() ||
        !fitsBelowHalfModulus(largestMagnitude(value) * scale, chainIndex))
      throw;
    he.getCkksEncoder().encode(value, he.getParmsId(he.getTopChainIndex()),
                               scale, plain.getPlaintextRef(),
                               seal::MemoryManager::GetPool());
    he.getEvaluator().mod_switch_to_inplace(plain.getPlaintextRef(), parmsId);
  }
}

template <typename Value>
std::vector<Value>
SealCkksEncoder::decodeValues(const AbstractPlaintext& p) const
{
  ScopedTimerSection section("SEAL::decode");
  const SealCkksPlaintext& plain = dynamic_cast<const SealCkksPlaintext&>(p);
  std::vector<Value> res(he.slotCount());
  he.getCkksEncoder().decode(plain.getPlaintext(), res,
                             seal::MemoryManager::GetPool());
  return res;
}

void SealCkksEncoder::encode(AbstractPlaintext& res, long val,
                             int chainIndex) const
{
  encodeValue(res, static_cast<double>(val), chainIndex);
}

void SealCkksEncoder::encode(AbstractPlaintext& res, double val,
                             int chainIndex) const
{
  encodeValue(res, val, chainIndex);
}

void SealCkksEncoder::encode(AbstractPlaintext& res,
                             const std::vector<double>& vals,
                             int chainIndex) const
{
  encodeValue(res, vals, chainIndex);
}

void SealCkksEncoder::encode(AbstractPlaintext& res,
                             const std::vector<std::complex<double>>& vals,
                             int chainIndex) const
{
  encodeValue(res, vals, chainIndex);
}

std::vector<double> SealCkksEncoder::decodeDouble(const AbstractPlaintext& p) const
{
  return decodeValues<double>(p);
}

std::vector<std::complex<double>>
SealCkksEncoder::decodeComplex(const AbstractPlaintext& p) const
{
  return decodeValues<std::complex<double>>(p);
}

void SealCkksEncoder::encrypt(AbstractCiphertext& res,
                              const AbstractPlaintext& src) const
{
  ScopedTimerSection section("SEAL::encrypt");
  SealCkksCiphertext& cipher = dynamic_cast<SealCkksCiphertext&>(res);
  const SealCkksPlaintext& plain = dynamic_cast<const SealCkksPlaintext&>(src);
  he.getEncryptor().encrypt(plain.getPlaintext(), cipher.getCiphertextRef(),
                            seal::MemoryManager::GetPool());
}

void SealCkksEncoder::decrypt(AbstractPlaintext& res,
                              const AbstractCiphertext& src) const
{
  ScopedTimerSection section("SEAL::decrypt");
  const SealCkksCiphertext& cipher = dynamic_cast<const SealCkksCiphertext&>(src);
  SealCkksPlaintext& plain = dynamic_cast<SealCkksPlaintext&>(res);
  if (!he.hasSecretKey())
    throw std::runtime_error("This context has no secret key");
  he.decryptor->decrypt(cipher.getCiphertext(), plain.getPlaintextRef());
}

const HeContext& SealCkksEncoder::getHeContext() const { return he; }

} // namespace vantelis
