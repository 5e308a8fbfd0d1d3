/*
 * Supplies the default forms of a backend encoder. Each scalar, integer and message form of encode
 * funnels into the pure vector encodes over doubles or complex numbers, and integer decodes round
 * the double decode. encodeEncrypt forms encode into a fresh plaintext from the context and then
 * encrypt it; decryptDecode forms decrypt into a fresh plaintext and then decode. These defaults
 * reach the backend through virtual calls, so overriding a primitive changes every form built on
 * it. Scale and decrypt-noise settings throw here, except that disabling noise is accepted. The
 * assertEquals forms decrypt to complex values and compare them through assertEqualsHelper, which
 * reports the first failing slot and throws.
 */
#include "hebase/impl/AbstractEncoder.h"

#include <cmath>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "hebase/HeContext.h"
#include "hebase/impl/AbstractCiphertext.h"
#include "hebase/impl/AbstractPlaintext.h"
#include "hebase/impl/VectorMessage.h"
#include "hebase/utils/PrintUtils.h"

namespace vantelis {

namespace {

// Widens each integer to double; a long beyond 2^53 in magnitude can lose low bits, so 2^53 + 1
// becomes 2^53.
template <typename Int>
std::vector<double> toDoubles(const std::vector<Int>& vals)
{
  return std::vector<double>(vals.begin(), vals.end());
}

// Real parts from vals, imaginary parts zero, so integer and real expected values compare against
// complex decrypted slots.
template <typename Real>
std::vector<std::complex<double>> toComplex(const std::vector<Real>& vals)
{
  std::vector<std::complex<double>> res;
  res.reserve(vals.size());
  for (Real v : vals)
    res.emplace_back(static_cast<double>(v), 0.0);
  return res;
}

// std::lround rounds halves away from zero: 2.4 gives 2, 2.5 gives 3, -2.5 gives -3; the long
// result is then cast to Int.
template <typename Int>
std::vector<Int> roundAll(const std::vector<double>& vals)
{
  std::vector<Int> res;
  res.reserve(vals.size());
  for (double v : vals)
    res.push_back(static_cast<Int>(std::lround(v)));
  return res;
}

} // namespace

AbstractEncoder::AbstractEncoder() = default;

AbstractEncoder::~AbstractEncoder() = default;

void AbstractEncoder::setDefaultDevice(DeviceType type, int deviceId)
{
  // Replaces the stored device; getDefaultDevice returns it by value.
  defaultDevice = Device(type, deviceId);
}

// Every scale accessor in the base throws, so only an encoder that overrides them supports a
// scale.
void AbstractEncoder::setDefaultScale(double)
{
  throw std::runtime_error("setDefaultScale is not supported by this encoder");
}

double AbstractEncoder::getDefaultScale(int) const
{
  throw std::runtime_error("getDefaultScale is not supported by this encoder");
}

void AbstractEncoder::checkEncodable(double, int) const {}

void AbstractEncoder::restoreDefaultScale()
{
  throw std::runtime_error(
      "restoreDefaultScale is not supported by this encoder");
}

// Disabling is a no-op that matches getDecryptAddedNoiseEnabled's fixed false; only enabling
// throws.
void AbstractEncoder::setDecryptAddedNoiseEnabled(bool enabled)
{
  if (enabled)
    throw std::runtime_error("Enabling decrypt added noise not supported");
}

bool AbstractEncoder::getDecryptAddedNoiseEnabled() const { return false; }

void AbstractEncoder::setDecryptAddedNoisePrecision(int)
{
  throw std::runtime_error("Decrypt added noise precision not supported");
}

int AbstractEncoder::getDecryptAddedNoisePrecision() const
{
  throw std::runtime_error("Decrypt added noise precision not supported");
}

// ------------------------------------------------------------------ encode

void AbstractEncoder::encode(AbstractPlaintext& res,
                             long val,
                             int chainIndex) const
{
  // A scalar fills every slot: with slotCount 4 and val 7 the vector is {7.0, 7.0, 7.0, 7.0}; the
  // count is read from res before encoding.
  encode(res, std::vector<double>(res.slotCount(), static_cast<double>(val)),
         chainIndex);
}

void AbstractEncoder::encode(AbstractPlaintext& res,
                             int val,
                             int chainIndex) const
{
  // Widened to long, so an override of the long form also covers int.
  encode(res, static_cast<long>(val), chainIndex);
}

void AbstractEncoder::encode(AbstractPlaintext& res,
                             double val,
                             int chainIndex) const
{
  encode(res, std::vector<double>(res.slotCount(), val), chainIndex);
}

void AbstractEncoder::encode(AbstractPlaintext& res,
                             const std::complex<double>& val,
                             int chainIndex) const
{
  // Broadcast like the real scalar, but into the complex vector encode.
  encode(res, std::vector<std::complex<double>>(res.slotCount(), val),
         chainIndex);
}

void AbstractEncoder::encode(AbstractPlaintext& res,
                             const std::vector<int>& vals,
                             int chainIndex) const
{
  // Goes to the double vector encode, not the complex one.
  encode(res, toDoubles(vals), chainIndex);
}

void AbstractEncoder::encode(AbstractPlaintext& res,
                             const std::vector<long>& vals,
                             int chainIndex) const
{
  encode(res, toDoubles(vals), chainIndex);
}

void AbstractEncoder::encode(AbstractPlaintext& res,
                             const AbstractMessage& message,
                             int chainIndex) const
{
  const VectorMessage& vectorMessage =
      dynamic_cast<const VectorMessage&>(message);
  // Encodes the message's values through the overload matching the type of getValues, at the same
  // chain index.
  encode(res, vectorMessage.getValues(), chainIndex);
}

// ------------------------------------------------------------------ decode

std::vector<int> AbstractEncoder::decodeInt(const AbstractPlaintext& src) const
{
  // Decodes to doubles, then rounds each slot with roundAll.
  return roundAll<int>(decodeDouble(src));
}

std::vector<long>
AbstractEncoder::decodeLong(const AbstractPlaintext& src) const
{
  return roundAll<long>(decodeDouble(src));
}

// ---------------------------------------------------------- encodeEncrypt

namespace {

// The plaintext is a temporary, so a failed encoding leaves res untouched.
template <typename Value>
void encodeThenEncrypt(const AbstractEncoder& encoder,
                       AbstractCiphertext& res,
                       const Value& value,
                       int chainIndex)
{
  std::shared_ptr<AbstractPlaintext> plain =
      encoder.getHeContext().createAbstractPlain();
  // Dispatches virtually to the encode overload for Value, so every encodeEncrypt form follows an
  // override of encode.
  encoder.encode(*plain, value, chainIndex);
  // Encrypts only after encoding has succeeded.
  encoder.encrypt(res, *plain);
}

} // namespace

void AbstractEncoder::encodeEncrypt(AbstractCiphertext& res,
                                    long val,
                                    int chainIndex) const
{
  encodeThenEncrypt(*this, res, val, chainIndex);
}

void AbstractEncoder::encodeEncrypt(AbstractCiphertext& res,
                                    int val,
                                    int chainIndex) const
{
  // Widened to long, reusing the long form above.
  encodeEncrypt(res, static_cast<long>(val), chainIndex);
}

void AbstractEncoder::encodeEncrypt(AbstractCiphertext& res,
                                    double val,
                                    int chainIndex) const
{
  encodeThenEncrypt(*this, res, val, chainIndex);
}

void AbstractEncoder::encodeEncrypt(AbstractCiphertext& res,
                                    const std::complex<double>& val,
                                    int chainIndex) const
{
  encodeThenEncrypt(*this, res, val, chainIndex);
}

void AbstractEncoder::encodeEncrypt(AbstractCiphertext& res,
                                    const std::vector<int>& vals,
                                    int chainIndex) const
{
  // Converted to doubles and sent through the virtual double vector form, so an override there
  // covers int vectors too.
  encodeEncrypt(res, toDoubles(vals), chainIndex);
}

void AbstractEncoder::encodeEncrypt(AbstractCiphertext& res,
                                    const std::vector<long>& vals,
                                    int chainIndex) const
{
  encodeEncrypt(res, toDoubles(vals), chainIndex);
}

void AbstractEncoder::encodeEncrypt(AbstractCiphertext& res,
                                    const std::vector<double>& vals,
                                    int chainIndex) const
{
  encodeThenEncrypt(*this, res, vals, chainIndex);
}

void AbstractEncoder::encodeEncrypt(
    AbstractCiphertext& res,
    const std::vector<std::complex<double>>& vals,
    int chainIndex) const
{
  encodeThenEncrypt(*this, res, vals, chainIndex);
}

void AbstractEncoder::encodeEncrypt(AbstractCiphertext& res,
                                    const AbstractMessage& message,
                                    int chainIndex) const
{
  // Uses encode for a message, so the message must be one that encode accepts.
  encodeThenEncrypt(*this, res, message, chainIndex);
}

// ---------------------------------------------------------- decryptDecode

std::vector<int>
AbstractEncoder::decryptDecodeInt(const AbstractCiphertext& src) const
{
  // Rounds the decrypted doubles slot by slot, halves away from zero.
  return roundAll<int>(decryptDecodeDouble(src));
}

std::vector<long>
AbstractEncoder::decryptDecodeLong(const AbstractCiphertext& src) const
{
  return roundAll<long>(decryptDecodeDouble(src));
}

namespace {

std::shared_ptr<AbstractPlaintext> decrypted(const AbstractEncoder& encoder,
                                             const AbstractCiphertext& src)
{
  // A fresh plaintext from the encoder's own context, returned shared so it stays alive while the
  // caller decodes it.
  std::shared_ptr<AbstractPlaintext> plain =
      encoder.getHeContext().createAbstractPlain();
  encoder.decrypt(*plain, src);
  return plain;
}

} // namespace

std::vector<double>
AbstractEncoder::decryptDecodeDouble(const AbstractCiphertext& src) const
{
  return decodeDouble(*decrypted(*this, src));
}

std::vector<std::complex<double>>
AbstractEncoder::decryptDecodeComplex(const AbstractCiphertext& src) const
{
  return decodeComplex(*decrypted(*this, src));
}

// ------------------------------------------------------------ assertEquals

double AbstractEncoder::assertEquals(const AbstractCiphertext& src,
                                     const std::string& title,
                                     const std::vector<int>& expected,
                                     double eps,
                                     bool percent) const
{
  // Expected values get zero imaginary parts; actual slots are decoded as complex, so any
  // imaginary part adds to the difference.
  return assertEqualsHelper(title, decryptDecodeComplex(src),
                            toComplex(expected), eps, percent);
}

double AbstractEncoder::assertEquals(const AbstractCiphertext& src,
                                     const std::string& title,
                                     const std::vector<long>& expected,
                                     double eps,
                                     bool percent) const
{
  return assertEqualsHelper(title, decryptDecodeComplex(src),
                            toComplex(expected), eps, percent);
}

double AbstractEncoder::assertEquals(const AbstractCiphertext& src,
                                     const std::string& title,
                                     const std::vector<double>& expected,
                                     double eps,
                                     bool percent) const
{
  return assertEqualsHelper(title, decryptDecodeComplex(src),
                            toComplex(expected), eps, percent);
}

double AbstractEncoder::assertEquals(
    const AbstractCiphertext& src,
    const std::string& title,
    const std::vector<std::complex<double>>& expected,
    double eps,
    bool percent) const
{
  return assertEqualsHelper(title, decryptDecodeComplex(src), expected, eps,
                            percent);
}

double AbstractEncoder::assertEqualsHelper(
    const std::string& title,
    const std::vector<std::complex<double>>& actual,
    const std::vector<std::complex<double>>& expected,
    double eps,
    bool percent) const
{
  // More expected values than slots are refused; fewer are compared against the first
  // expected.size() slots only, and an empty list returns 0.
  if (expected.size() > actual.size())
    throw std::runtime_error(
        "Size of expected values vector is bigger than size of cipher");
  double maxDiff = 0;
  for (size_t n = 0; n < expected.size(); ++n) {
    // diff is the modulus of the complex difference.
    const double diff = std::abs(actual[n] - expected[n]);
    const double actualMagnitude = std::abs(actual[n]);
    // Relative to the actual magnitude; if the actual value is zero, rel is |expected|. For actual
    // 2 and expected 2.1, diff is 0.1 and rel 0.05: it passes with percent and eps 0.1, and fails
    // without percent at eps 1e-6.
    const double rel =
        actualMagnitude != 0 ? diff / actualMagnitude : std::abs(expected[n]);
    // Written so that a NaN on either side fails the slot: a NaN can never
    // be shown to lie within the tolerance.
    const bool withinTolerance = percent ? rel <= eps : diff <= eps;
    if (!withinTolerance)
      reportAssertEqualsFailure(title, n, expected[n], actual[n], diff, rel,
                                eps, percent);
    // Reached only by passing slots, since a failure throws, so the result is the largest
    // difference of a passing comparison.
    maxDiff = std::max(maxDiff, diff);
  }
  return maxDiff;
}

void AbstractEncoder::reportAssertEqualsFailure(
    const std::string& title,
    std::size_t slot,
    const std::complex<double>& expected,
    const std::complex<double>& actual,
    double diff,
    double rel,
    double eps,
    bool percent)
{
  // The header names which test failed: relative or absolute.
  std::cout << (percent ? "Error in checking relative diff:"
                        : "Error in checking diff:")
            << std::endl;
  std::cout << title << ", at slot " << slot << ", expected value: ";
  PrintUtils::printComplex(std::cout, expected);
  std::cout << ", actual value: ";
  PrintUtils::printComplex(std::cout, actual);
  std::cout << ", diff: ";
  // The real diff is printed as a complex number with a zero imaginary part, in the same form as
  // the values.
  PrintUtils::printComplex(std::cout, std::complex<double>(diff, 0));
  std::cout << ", relative-diff: ";
  PrintUtils::printDouble(std::cout, rel);
  std::cout << ", epsilon: ";
  PrintUtils::printDouble(std::cout, eps);
  std::cout << std::endl;
  // Thrown after printing, so the failing slot's details are already on standard output when the
  // caller sees the exception.
  throw std::runtime_error("Assert Equals Failed");
}

} // namespace vantelis
