#ifndef VANTELIS_MATH_AES_IMPL_PLAINAESCIPHER_H
#define VANTELIS_MATH_AES_IMPL_PLAINAESCIPHER_H

#include <cstdint>
#include <vector>

namespace vantelis {

/// The AES forward cipher (FIPS-197) in the clear, over round keys that
/// AesUtils::expandPlain made. It serves the hash subkey of GCM and the
/// tests; transciphering itself runs AES under HE.
class PlainAesCipher
{
public:
  explicit PlainAesCipher(std::vector<std::vector<std::uint8_t>> roundKeys);
  ~PlainAesCipher();

  PlainAesCipher(const PlainAesCipher&) = delete;
  PlainAesCipher& operator=(const PlainAesCipher&) = delete;

  std::vector<std::uint8_t>
  encryptBlock(const std::vector<std::uint8_t>& block) const;

private:
  std::vector<std::vector<std::uint8_t>> roundKeys;
};

} // namespace vantelis

#endif
