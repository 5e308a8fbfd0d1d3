#include "hebase/seal/SealCkksEncoder.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "hebase/seal/SealCkksCiphertext.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/seal/SealCkksPlaintext.h"
#include "hebase/seal/SealScaleLevel.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/DecimalText.h"

namespace vantelis {

namespace {

const char* const ONLY_FINITE = "; only finite numbers can be encoded";

// The name of a number that is not finite, as the refusals give it.
const char* nonFiniteName(double v)
{
  if (std::isnan(v))
    return "NaN";
  return v > 0 ? "inf" : "-inf";
}

// A value that is no finite number is refused by name, and where it is,
// before its magnitude is compared with what a level holds: a NaN has no
// magnitude to compare. what is the start of the refusal, at where it is.
void refuseNonFinite(double v, const std::string& what, const std::string& at)
{
  if (!std::isfinite(v))
    throw std::invalid_argument(what + nonFiniteName(v) + at + ONLY_FINITE);
}

void refuseNonFinite(const std::complex<double>& v, const std::string& what,
                     const std::string& at)
{
  refuseNonFinite(v.real(), what, " as the real part" + at);
  refuseNonFinite(v.imag(), what, " as the imaginary part" + at);
}

double magnitude(double v) { return std::fabs(v); }

// Of finite parts, possibly inf: the value is then too large for any level.
double magnitude(const std::complex<double>& v) { return std::abs(v); }

double largestMagnitude(double value)
{
  refuseNonFinite(value, "encoded value is ", "");
  return std::fabs(value);
}

template <typename T>
double largestMagnitude(const std::vector<T>& values)
{
  double largest = 0;
  bool sawNaN = false;
  for (const T& v : values) {
    const double m = magnitude(v);
    if (m > largest)
      largest = m;
    else if (std::isnan(m))
      sawNaN = true;
  }
  if (!sawNaN && std::isfinite(largest))
    return largest;
  for (std::size_t i = 0; i < values.size(); ++i)
    refuseNonFinite(values[i], "encoded values hold ",
                    " at index " + std::to_string(i));
  // Finite parts whose magnitude overflows: too large for any level.
  return largest;
}

// The engine's refusal words, one for a value put in every slot and one for
// a vector of values.
const char* tooLargeWords(double) { return "encoded value is too large"; }

template <typename T>
const char* tooLargeWords(const std::vector<T>&)
{
  return "encoded values are too large";
}

// Whether the engine encodes at the level itself. It keeps spare bits below
// the level's modulus (one beside the scale, two beside the largest
// coefficient, which is at most the largest magnitude times the scale) and
// refuses what reaches into them, though the level still holds it; one more
// bit is kept here for the rounding of its transform.
bool engineEncodesAtLevel(const ScaleLevel& level, double scale,
                          double magnitude)
{
  const double spareBitsBelow = std::ldexp(1.0, level.modulusBits - 3);
  return scale < spareBitsBelow && magnitude * scale < spareBitsBelow;
}

} // namespace

SealCkksEncoder::SealCkksEncoder(const SealCkksContext& he) : he(he) {}

SealCkksEncoder::~SealCkksEncoder() = default;

void SealCkksEncoder::setDefaultScale(double scale) { defaultScale = scale; }

void SealCkksEncoder::restoreDefaultScale() { defaultScale = -1.0; }

double SealCkksEncoder::getDefaultScale(int chainIndex) const
{
  // -1 marks "not set"; a NaN set by the caller counts as set.
  if (!(defaultScale == -1.0))
    return defaultScale;
  return getContextScale(chainIndex);
}

double SealCkksEncoder::getContextScale(int chainIndex) const
{
  if (he.getUseAccurateScaling())
    return he.getAccurateScale(chainIndex);
  return he.getDefaultScale();
}

void SealCkksEncoder::refuseBeyondAllowedValue(const char* words,
                                               double magnitude, double scale,
                                               int chainIndex) const
{
  // The context advertises the largest value of each chain index at the
  // scale it encodes there; at another scale a value takes the room of the
  // value times the scale.
  const double contextScale = getContextScale(chainIndex);
  const double allowed =
      he.getMaxAllowedValue(chainIndex) * (contextScale / scale);
  if (magnitude <= allowed)
    return;
  TextStream text;
  text << words << ": the largest magnitude, " << magnitude
       << ", is above " << allowed << ", the largest value chain index "
       << chainIndex << " holds";
  if (scale != contextScale)
    text << " at the scale 2^" << std::log2(scale);
  throw std::invalid_argument(text.str());
}

template <typename Value>
double SealCkksEncoder::checkValue(const Value& value, double scale,
                                   int chainIndex) const
{
  const ScaleLevel level = sealScaleLevel(he, he.getParmsId(chainIndex));
  checkScaleWithinLevel(scale, level);
  const double magnitude = largestMagnitude(value);
  refuseBeyondAllowedValue(tooLargeWords(value), magnitude, scale,
                           level.chainIndex);
  return magnitude;
}

void SealCkksEncoder::checkEncodable(double value, int chainIndex) const
{
  checkValue(value, getDefaultScale(chainIndex), chainIndex);
}

template <typename Value>
void SealCkksEncoder::encodeValue(AbstractPlaintext& res, const Value& value,
                                  int chainIndex) const
{
  ScopedTimerSection section("SEAL::encode");
  SealCkksPlaintext& plain = dynamic_cast<SealCkksPlaintext&>(res);
  const double scale = getDefaultScale(chainIndex);
  const seal::parms_id_type& parmsId = he.getParmsId(chainIndex);
  const ScaleLevel level = sealScaleLevel(he, parmsId);
  const double magnitude = checkValue(value, scale, chainIndex);
  seal::Plaintext& target = plain.getPlaintextRef();
  if (engineEncodesAtLevel(level, scale, magnitude)) {
    he.getCkksEncoder().encode(value, parmsId, scale, target,
                               seal::MemoryManager::GetPool());
    return;
  }
  // Encoded at the key level, whose modulus holds every allowed value with
  // the engine's spare bits to spare, and narrowed to the level: the primes
  // below hold the same residues of the same coefficients, exactly as an
  // encoding at the level would. A failed encode leaves the plaintext as it
  // was, and narrowing cannot fail.
  he.getCkksEncoder().encode(value, he.getSealContext()->key_parms_id(),
                             scale, target, seal::MemoryManager::GetPool());
  const auto data = he.getSealContext()->get_context_data(parmsId);
  target.parms_id() = seal::parms_id_zero;
  target.resize(data->parms().coeff_modulus().size() *
                data->parms().poly_modulus_degree());
  target.parms_id() = parmsId;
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
                             const std::complex<double>& val,
                             int chainIndex) const
{
  // Put in every slot, it is encoded as a vector; refused as one value.
  refuseNonFinite(val, "encoded value holds ", "");
  AbstractEncoder::encode(res, val, chainIndex);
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
