/*
 * Encoder of the debug backend, built over the encoders of the two contexts. It encodes, encrypts
 * and decrypts each half of a debug plaintext or ciphertext with the matching encoder, first then
 * second. Decoding and the decrypt-noise settings use only the first encoder. diffDouble and
 * diffComplex decrypt both halves of a debug ciphertext and return one difference per slot.
 */
#include "hebase/mockup/DebugEncoder.h"

#include <stdexcept>

#include "hebase/mockup/DebugCiphertext.h"
#include "hebase/mockup/DebugContext.h"
#include "hebase/mockup/DebugPlaintext.h"

namespace vantelis {

DebugEncoder::DebugEncoder(const DebugContext& he)
    : debugHe(he), e1(he.getFirstContext().getEncoder()),
      e2(he.getSecondContext().getEncoder())
{
}

DebugEncoder::~DebugEncoder()
{
  // The encoders are released in the reverse order of their construction.
  e2.reset();
  e1.reset();
}

void DebugEncoder::setDefaultScale(double scale)
{
  e1->setDefaultScale(scale);
  e2->setDefaultScale(scale);
}

double DebugEncoder::getDefaultScale(int chainIndex) const
{
  return e1->getDefaultScale(chainIndex);
}

void DebugEncoder::restoreDefaultScale()
{
  e1->restoreDefaultScale();
  e2->restoreDefaultScale();
}

void DebugEncoder::setDecryptAddedNoiseEnabled(bool enabled)
{
  // Only the first encoder gets this setting; the second keeps its own.
  e1->setDecryptAddedNoiseEnabled(enabled);
}

bool DebugEncoder::getDecryptAddedNoiseEnabled() const
{
  return e1->getDecryptAddedNoiseEnabled();
}

void DebugEncoder::setDecryptAddedNoisePrecision(int precision)
{
  e1->setDecryptAddedNoisePrecision(precision);
}

int DebugEncoder::getDecryptAddedNoisePrecision() const
{
  return e1->getDecryptAddedNoisePrecision();
}

void DebugEncoder::checkEncodable(double value, int chainIndex) const
{
  e1->checkEncodable(value, chainIndex);
  e2->checkEncodable(value, chainIndex);
}

void DebugEncoder::encode(AbstractPlaintext& plain,
                          const std::vector<double>& vals,
                          int chainIndex) const
{
  // A plaintext that is not a DebugPlaintext makes this reference cast throw std::bad_cast.
  DebugPlaintext& p = dynamic_cast<DebugPlaintext&>(plain);
  e1->encode(*p.p1, vals, chainIndex);
  e2->encode(*p.p2, vals, chainIndex);
}

void DebugEncoder::encode(AbstractPlaintext& plain,
                          const std::vector<std::complex<double>>& vals,
                          int chainIndex) const
{
  DebugPlaintext& p = dynamic_cast<DebugPlaintext&>(plain);
  e1->encode(*p.p1, vals, chainIndex);
  e2->encode(*p.p2, vals, chainIndex);
}

std::vector<double>
DebugEncoder::decodeDouble(const AbstractPlaintext& plain) const
{
  const DebugPlaintext& p = dynamic_cast<const DebugPlaintext&>(plain);
  // The second half's values are ignored here.
  return e1->decodeDouble(*p.p1);
}

std::vector<std::complex<double>>
DebugEncoder::decodeComplex(const AbstractPlaintext& plain) const
{
  const DebugPlaintext& p = dynamic_cast<const DebugPlaintext&>(plain);
  return e1->decodeComplex(*p.p1);
}

void DebugEncoder::encrypt(AbstractCiphertext& cipher,
                           const AbstractPlaintext& plain) const
{
  DebugCiphertext& c = dynamic_cast<DebugCiphertext&>(cipher);
  const DebugPlaintext& p = dynamic_cast<const DebugPlaintext&>(plain);
  e1->encrypt(*c.getFirst(), *p.p1);
  e2->encrypt(*c.getSecond(), *p.p2);
}

void DebugEncoder::decrypt(AbstractPlaintext& plain,
                           const AbstractCiphertext& cipher) const
{
  const DebugCiphertext& c = dynamic_cast<const DebugCiphertext&>(cipher);
  DebugPlaintext& p = dynamic_cast<DebugPlaintext&>(plain);
  e1->decrypt(*p.p1, *c.getFirst());
  e2->decrypt(*p.p2, *c.getSecond());
}

const HeContext& DebugEncoder::getHeContext() const { return debugHe; }

std::vector<double> DebugEncoder::diffDouble(const DebugCiphertext& c) const
{
  // The signed difference per slot: a = {1.0, 2.5} and b = {1.0, 2.0} give {0, 0.5}. Halves of
  // different slot counts throw instead.
  std::vector<double> a = e1->decryptDecodeDouble(*c.getFirst());
  std::vector<double> b = e2->decryptDecodeDouble(*c.getSecond());
  if (a.size() != b.size())
    throw std::runtime_error("Sizes of c1 and c2 are not equal");
  std::vector<double> diff(a.size());
  for (size_t i = 0; i < a.size(); ++i)
    diff[i] = a[i] - b[i];
  return diff;
}

std::vector<double> DebugEncoder::diffComplex(const DebugCiphertext& c) const
{
  std::vector<std::complex<double>> a = e1->decryptDecodeComplex(*c.getFirst());
  std::vector<std::complex<double>> b =
      e2->decryptDecodeComplex(*c.getSecond());
  if (a.size() != b.size())
    throw std::runtime_error("Sizes of c1 and c2 are not equal");
  std::vector<double> diff(a.size());
  for (size_t i = 0; i < a.size(); ++i)
    diff[i] = std::abs(a[i] - b[i]);
  return diff;
}

} // namespace vantelis
