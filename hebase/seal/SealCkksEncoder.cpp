#include "hebase/seal/SealCkksEncoder.h"

#include <stdexcept>

#include "hebase/seal/SealCkksCiphertext.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/seal/SealCkksPlaintext.h"
#include "hebase/impl/ScopedTimerSection.h"

namespace vantelis {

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
  he.getCkksEncoder().encode(value, parmsId, scale, plain.getPlaintextRef(),
                             seal::MemoryManager::GetPool());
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
