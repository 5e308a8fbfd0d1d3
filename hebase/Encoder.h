#ifndef VANTELIS_HEBASE_ENCODER_H
#define VANTELIS_HEBASE_ENCODER_H

#include <complex>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "hebase/Device.h"

namespace vantelis {

class HeContext;
class AbstractEncoder;
class CTile;
class PTile;
class MTile;
class Tile;

/// Turns plain values into plaintext and ciphertext tiles of one context and
/// back. Each Encoder has a backend encoder, and settings, of its own; the
/// context must outlive it.
class Encoder
{
public:
  /// The backend encoder starts on the context's default device.
  explicit Encoder(const HeContext& he);
  ~Encoder();

  // A copy would share the backend encoder, and so its settings, with the
  // original: make a new Encoder of the same context instead.
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  Encoder(Encoder&&) = delete;
  Encoder& operator=(Encoder&&) = delete;

  void setDefaultDevice(DeviceType type, int deviceId = 0);
  Device getDefaultDevice() const;
  void setDefaultScale(double scale);
  double getDefaultScale(int chainIndex = -1) const;
  void restoreDefaultScale();
  void setDecryptAddedNoiseEnabled(bool enabled);
  bool getDecryptAddedNoiseEnabled() const;
  void setDecryptAddedNoisePrecision(int precision);
  int getDecryptAddedNoisePrecision() const;

  // Encoding: a scalar fills every slot, a vector one value per slot. A chain
  // index of -1 means the context's top chain index.
  void encode(PTile& res, long val, int chainIndex = -1) const;
  void encode(PTile& res, int val, int chainIndex = -1) const;
  void encode(PTile& res, double val, int chainIndex = -1) const;
  void encode(PTile& res, const std::complex<double>& val,
              int chainIndex = -1) const;
  void encode(PTile& res, const std::vector<int>& vals,
              int chainIndex = -1) const;
  void encode(PTile& res, const std::vector<long>& vals,
              int chainIndex = -1) const;
  void encode(PTile& res, const std::vector<double>& vals,
              int chainIndex = -1) const;
  void encode(PTile& res, const std::vector<std::complex<double>>& vals,
              int chainIndex = -1) const;
  void encode(PTile& res, const MTile& message, int chainIndex = -1) const;

  void encodeEncrypt(CTile& res, long val, int chainIndex = -1) const;
  void encodeEncrypt(CTile& res, int val, int chainIndex = -1) const;
  void encodeEncrypt(CTile& res, double val, int chainIndex = -1) const;
  void encodeEncrypt(CTile& res, const std::complex<double>& val,
                     int chainIndex = -1) const;
  void encodeEncrypt(CTile& res, const std::vector<int>& vals,
                     int chainIndex = -1) const;
  void encodeEncrypt(CTile& res, const std::vector<long>& vals,
                     int chainIndex = -1) const;
  void encodeEncrypt(CTile& res, const std::vector<double>& vals,
                     int chainIndex = -1) const;
  void encodeEncrypt(CTile& res, const std::vector<std::complex<double>>& vals,
                     int chainIndex = -1) const;
  void encodeEncrypt(CTile& res, const MTile& message,
                     int chainIndex = -1) const;

  void encrypt(CTile& res, const PTile& src) const;
  void decrypt(PTile& res, const CTile& src) const;

  std::vector<int> decodeInt(const PTile& src) const;
  std::vector<long> decodeLong(const PTile& src) const;
  std::vector<double> decodeDouble(const PTile& src) const;
  std::vector<std::complex<double>> decodeComplex(const PTile& src) const;

  std::vector<int> decryptDecodeInt(const CTile& src) const;
  std::vector<long> decryptDecodeLong(const CTile& src) const;
  std::vector<double> decryptDecodeDouble(const CTile& src) const;
  std::vector<std::complex<double>>
  decryptDecodeComplex(const CTile& src) const;

  /// A CTile source is copied, a PTile source encrypted.
  void encryptTile(CTile& res, const Tile& src) const;

  /// Decrypts a CTile or decodes a PTile.
  std::vector<double> decryptDecodeTileDouble(const Tile& src) const;

  double assertEquals(const CTile& c, const std::string& title,
                      const std::vector<int>& expected, double eps = 1e-6,
                      bool percent = false) const;
  double assertEquals(const CTile& c, const std::string& title,
                      const std::vector<long>& expected, double eps = 1e-6,
                      bool percent = false) const;
  double assertEquals(const CTile& c, const std::string& title,
                      const std::vector<double>& expected, double eps = 1e-6,
                      bool percent = false) const;
  double assertEquals(const CTile& c, const std::string& title,
                      const std::vector<std::complex<double>>& expected,
                      double eps = 1e-6, bool percent = false) const;

  /// Decrypts c and writes difference statistics against expected, which
  /// must hold at least slotCount() values.
  void printErrorStats(CTile& c, std::vector<double> expected,
                       std::ostream& out = std::cout,
                       bool asCsv = false) const;

  /// The chain index to hand to the backend encoder: -1 where the backend
  /// has no explicit chain indices, else the requested one with -1 meaning
  /// the top.
  int validateChainIndex(int chainIndex) const;

  AbstractEncoder& getImpl() const { return *impl; }

private:
  // The backend object of a tile, refused when the tile belongs to another
  // context than this encoder's.
  template <typename TileType>
  auto backendOf(TileType& tile) const -> decltype(tile.getImpl());

  const HeContext& he;
  std::shared_ptr<AbstractEncoder> impl;
};

} // namespace vantelis

#endif
