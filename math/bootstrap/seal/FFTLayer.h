#ifndef VANTELIS_MATH_BOOTSTRAP_SEAL_FFTLAYER_H
#define VANTELIS_MATH_BOOTSTRAP_SEAL_FFTLAYER_H

#include <complex>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hebase/PTile.h"

namespace vantelis {

class SealBootstrapUtils;
class CTile;

/// One sparse linear map of the slot vector: y[k] = sum over the layer's
/// rotations r of c_r[k] * x[(k + r) mod n]. Holds the multiplier vectors
/// while the layer is built, their encodings once it is encoded or loaded,
/// and the tree along which its rotations are produced.
class FFTLayer
{
public:
  explicit FFTLayer(const SealBootstrapUtils& utils);

  /// The multiplier vector of a rotation, created as zeros on first use;
  /// the rotation is taken modulo the slot count.
  std::vector<std::complex<double>>& getCoefsForRot(int rotation);

  /// result = this layer followed by next.
  void mergeWith(const FFTLayer& next, FFTLayer& result) const;

  void encodeLayer(int chainIndex, double scale);
  void processCiphertextByLayer(CTile& ciphertext) const;

  void storeEncodedLayerToFile(std::ostream& out) const;
  void loadEncodedLayerFromFile(std::istream& in);

  void debugPrint(const std::string& name, int verbosity, std::ostream& out) const;

  void createRotationDependencyMap();
  void getAllRotationsOf(const CTile& input,
                         std::vector<std::shared_ptr<CTile>>& output) const;
  void printDependencyDAG() const;

  const std::map<int, std::vector<std::complex<double>>>& getCoefs() const { return coefs; }
  const std::map<int, PTile>& getEncodedCoefs() const { return encodedCoefs; }
  const std::map<int, int>& getRotationParent() const { return rotationParent; }
  const std::map<int, int>& getRotationStep() const { return rotationStep; }

private:
  const SealBootstrapUtils* utils;
  int numSlots;
  std::map<int, std::vector<std::complex<double>>> coefs;
  std::map<int, PTile> encodedCoefs;
  std::map<int, int> rotationParent;
  std::map<int, int> rotationStep;
  std::map<int, int> rotationDepth;
  int verbose;
};

} // namespace vantelis

#endif
