#ifndef VANTELIS_HEBASE_IMPL_ABSTRACTENCODER_H
#define VANTELIS_HEBASE_IMPL_ABSTRACTENCODER_H

#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include "hebase/Device.h"

namespace vantelis {

class HeContext;
class AbstractCiphertext;
class AbstractPlaintext;
class AbstractMessage;

/// The interface of a backend's encoder.
///
/// A backend supplies the primitives (encoding and decoding real and complex
/// vectors, encryption, decryption, its context); every other form has a
/// default built on them through virtual calls. The last parameter of every
/// encode and encodeEncrypt form is the chain index.
class AbstractEncoder
{
public:
  /// Compares decrypted values with expected ones slot by slot and returns
  /// the largest absolute difference; reports the first failing slot on
  /// standard output and throws. A NaN on either side fails the slot.
  virtual double
  assertEqualsHelper(const std::string& title,
                     const std::vector<std::complex<double>>& actual,
                     const std::vector<std::complex<double>>& expected,
                     double eps,
                     bool percent) const;

  /// Prints the failing slot of an equality check on standard output, in
  /// the one form all value checks share, and throws "Assert Equals Failed".
  [[noreturn]] static void
  reportAssertEqualsFailure(const std::string& title,
                            std::size_t slot,
                            const std::complex<double>& expected,
                            const std::complex<double>& actual,
                            double diff,
                            double rel,
                            double eps,
                            bool percent);

  AbstractEncoder();
  virtual ~AbstractEncoder();

  virtual void setDefaultDevice(DeviceType type, int deviceId = 0);

  virtual void setDefaultScale(double scale);
  virtual double getDefaultScale(int chainIndex = -1) const;
  virtual void restoreDefaultScale();

  virtual void setDecryptAddedNoiseEnabled(bool enabled);
  virtual bool getDecryptAddedNoiseEnabled() const;
  virtual void setDecryptAddedNoisePrecision(int precision);
  virtual int getDecryptAddedNoisePrecision() const;

  virtual void encode(AbstractPlaintext& res, long val, int chainIndex) const;
  virtual void encode(AbstractPlaintext& res, int val, int chainIndex) const;
  virtual void encode(AbstractPlaintext& res, double val, int chainIndex) const;
  virtual void encode(AbstractPlaintext& res,
                      const std::complex<double>& val,
                      int chainIndex) const;
  virtual void encode(AbstractPlaintext& res,
                      const std::vector<int>& vals,
                      int chainIndex) const;
  virtual void encode(AbstractPlaintext& res,
                      const std::vector<long>& vals,
                      int chainIndex) const;
  virtual void encode(AbstractPlaintext& res,
                      const std::vector<double>& vals,
                      int chainIndex) const = 0;
  virtual void encode(AbstractPlaintext& res,
                      const std::vector<std::complex<double>>& vals,
                      int chainIndex) const = 0;
  /// The message must be a VectorMessage (std::bad_cast otherwise).
  virtual void encode(AbstractPlaintext& res,
                      const AbstractMessage& message,
                      int chainIndex) const;

  /// Refuses, encoding nothing, a value that encode(res, value, chainIndex)
  /// would refuse at this encoder's default scale, in the words encode
  /// gives: an operation that encodes its scalar part way through asks this
  /// before its first change. The default refuses nothing.
  virtual void checkEncodable(double value, int chainIndex) const;

  virtual std::vector<int> decodeInt(const AbstractPlaintext& src) const;
  virtual std::vector<long> decodeLong(const AbstractPlaintext& src) const;
  virtual std::vector<double>
  decodeDouble(const AbstractPlaintext& src) const = 0;
  virtual std::vector<std::complex<double>>
  decodeComplex(const AbstractPlaintext& src) const = 0;

  virtual void encrypt(AbstractCiphertext& res,
                       const AbstractPlaintext& src) const = 0;
  virtual void decrypt(AbstractPlaintext& res,
                       const AbstractCiphertext& src) const = 0;

  virtual void
  encodeEncrypt(AbstractCiphertext& res, long val, int chainIndex) const;
  virtual void
  encodeEncrypt(AbstractCiphertext& res, int val, int chainIndex) const;
  virtual void
  encodeEncrypt(AbstractCiphertext& res, double val, int chainIndex) const;
  virtual void encodeEncrypt(AbstractCiphertext& res,
                             const std::complex<double>& val,
                             int chainIndex) const;
  virtual void encodeEncrypt(AbstractCiphertext& res,
                             const std::vector<int>& vals,
                             int chainIndex) const;
  virtual void encodeEncrypt(AbstractCiphertext& res,
                             const std::vector<long>& vals,
                             int chainIndex) const;
  virtual void encodeEncrypt(AbstractCiphertext& res,
                             const std::vector<double>& vals,
                             int chainIndex) const;
  virtual void encodeEncrypt(AbstractCiphertext& res,
                             const std::vector<std::complex<double>>& vals,
                             int chainIndex) const;
  virtual void encodeEncrypt(AbstractCiphertext& res,
                             const AbstractMessage& message,
                             int chainIndex) const;

  virtual std::vector<int>
  decryptDecodeInt(const AbstractCiphertext& src) const;
  virtual std::vector<long>
  decryptDecodeLong(const AbstractCiphertext& src) const;
  virtual std::vector<double>
  decryptDecodeDouble(const AbstractCiphertext& src) const;
  virtual std::vector<std::complex<double>>
  decryptDecodeComplex(const AbstractCiphertext& src) const;

  virtual double assertEquals(const AbstractCiphertext& src,
                              const std::string& title,
                              const std::vector<int>& expected,
                              double eps = 1e-6,
                              bool percent = false) const;
  virtual double assertEquals(const AbstractCiphertext& src,
                              const std::string& title,
                              const std::vector<long>& expected,
                              double eps = 1e-6,
                              bool percent = false) const;
  virtual double assertEquals(const AbstractCiphertext& src,
                              const std::string& title,
                              const std::vector<double>& expected,
                              double eps = 1e-6,
                              bool percent = false) const;
  virtual double
  assertEquals(const AbstractCiphertext& src,
               const std::string& title,
               const std::vector<std::complex<double>>& expected,
               double eps = 1e-6,
               bool percent = false) const;

  virtual const HeContext& getHeContext() const = 0;

  Device getDefaultDevice() const { return defaultDevice; }

private:
  Device defaultDevice{DEVICE_CPU, 0};
};

} // namespace vantelis

#endif
