#ifndef VANTELIS_MATH_BOOTSTRAP_SEAL_FFTUTILS_H
#define VANTELIS_MATH_BOOTSTRAP_SEAL_FFTUTILS_H

#include <string>
#include <vector>

#include "math/bootstrap/seal/FFTLayer.h"

namespace vantelis {

class SealBootstrapUtils;
class CTile;

/// The linear transforms of bootstrapping as butterfly stages of an FFT over
/// the canonical-embedding roots, joined into two sparse layers each:
/// coefficients to slots, slots to coefficients and its mirror branch.
class FFTUtils
{
public:
  explicit FFTUtils(const SealBootstrapUtils& utils);

  void calculateLayersCoef2Slot(std::vector<FFTLayer>& layers, double factor) const;
  void calculateLayersSlot2Coef(std::vector<FFTLayer>& layers, double factor) const;
  void calculateLayersSlot2CoefMirror(std::vector<FFTLayer>& layers,
                                      double factor) const;
  void joinLayers(std::vector<FFTLayer>& layers) const;
  void encodeLayers(std::vector<FFTLayer>& layers, int chainIndex,
                    bool isCoef2Slot) const;
  void createRotationDependencyMaps(std::vector<FFTLayer>& layers) const;
  void processCiphertextByLayers(const std::vector<FFTLayer>& layers,
                                 CTile& ciphertext) const;
  void storeEncodedLayersToFile(const std::vector<FFTLayer>& layers,
                                const std::string& path) const;
  /// False when the file does not exist; a damaged file, one without the
  /// header of this version or one made for another role, throws.
  bool loadEncodedLayersFromFile(std::vector<FFTLayer>& layers,
                                 const std::string& path) const;
  void printLayers(const std::vector<FFTLayer>& layers) const;

  const SealBootstrapUtils& utils;
  int numSlots;
  int rootCount;
  int generator;
  int verbose;
  std::vector<FFTLayer> coef2slotLayers;
  std::vector<FFTLayer> slot2coefLayers;
  std::vector<FFTLayer> slot2coefMirrorLayers;

private:
  enum StageKind { SLOT2COEF, COEF2SLOT, MIRROR };
  FFTLayer makeStage(StageKind kind, int b, double factor, bool firstBuilt) const;
};

} // namespace vantelis

#endif
