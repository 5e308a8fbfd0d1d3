#ifndef VANTELIS_MATH_BOOTSTRAP_SEAL_SEALBOOTSTRAPUTILS_H
#define VANTELIS_MATH_BOOTSTRAP_SEAL_SEALBOOTSTRAPUTILS_H

#include <complex>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "math/bootstrap/BootstrapConfig.h"

namespace vantelis {

class HeContext;
class CTile;
class PTile;
class Chebyshev;
class FFTUtils;
class FunctionalMatrix;

/// Everything CKKS bootstrapping on the SEAL backend computes once per
/// context and configuration (the level budget, the reduction constants, the
/// Chebyshev rows, the roots of unity, the rotation tree and the encoded
/// linear transforms), and the homomorphic steps of the pipeline. Immutable
/// after construction; its const operations may run from many threads.
class SealBootstrapUtils
{
public:
  /// q = 0 takes the first modulus of the context's chain.
  SealBootstrapUtils(const HeContext& he, const BootstrapConfig& config,
                     std::uint64_t q = 0);
  explicit SealBootstrapUtils(const HeContext& he);
  ~SealBootstrapUtils();

  SealBootstrapUtils(const SealBootstrapUtils&) = delete;
  SealBootstrapUtils& operator=(const SealBootstrapUtils&) = delete;

  // ----------------------------------------------------------- budget
  /// The angle multiplier of the modular reduction; the same for every slot
  /// count.
  static int computeR(int numSlots);
  /// Chain levels one bootstrapping consumes under the given configuration.
  static int getExpectedBSCost(const BootstrapConfig& config, int numSlots);
  /// getExpectedBSCost of the default configuration.
  static int getDefaultExpectedBSCost();
  /// Chain levels the Chebyshev evaluation of a row of n coefficients uses.
  static int getChebyshevLevels(int numCoefficients);

  static const int defaultTargetChainIndex;

  // ----------------------------------------------------------- small helpers
  static int powMod(int base, int exponent, int modulus);
  std::complex<double> zeta(int a, int b) const;
  std::ostream& printSignature(std::ostream& out) const;
  PTile getScale1Encoding(const std::complex<double>& value, int chainIndex) const;
  PTile encode(long value, int chainIndex, double scale) const;
  PTile encode(int value, int chainIndex, double scale) const;
  PTile encode(double value, int chainIndex, double scale) const;
  std::vector<std::complex<double>> decryptDecodeComplexMockup(CTile& c) const;
  static double polyEvalPlainHorner(std::vector<double> coeffs, double x);

  // ----------------------------------------------------------- rotations
  /// output[k] = input rotated by k for every k; output has numSlots entries.
  void getAllRotationsOf(const CTile& input, std::vector<CTile>& output) const;

  // ----------------------------------------------------------- matrices
  double getRequiredScaleOfMultipliedPTile(double scale, int chainIndex,
                                           double ignored) const;
  std::shared_ptr<std::vector<PTile>>
  getEncodedVectorsFromFunctionalMatrix(const FunctionalMatrix& m, int chainIndex,
                                        double factor, double scale) const;
  CTile getMulCipherWithDiagonalizedMatrix(const CTile& c,
                                           const std::vector<PTile>& diagonals) const;
  CTile getMulCipherWithDiagonalizedDecodingMatrix(
      const CTile& c, const std::vector<PTile>& diagonals) const;
  std::pair<CTile, CTile> getMulCipherWithDiagonalizedEncodingMatrix(
      const CTile& c, const std::vector<PTile>& diagonals) const;

  /// Coefficients to slots: the real part first; for complex data the
  /// imaginary part second, else an empty tile.
  std::pair<CTile, CTile> coef2slot(const CTile& c) const;
  /// Slots to coefficients; b is read only for complex data.
  CTile slot2coef(CTile& a, CTile& b) const;
  std::pair<CTile, CTile> coef2slotFFT(const CTile& c) const;
  CTile slot2coefFFT(const CTile& c) const;

  /// The cache file names of this object's matrices and layers (full paths).
  std::string getCacheDirectory() const;
  std::string getEncodingMatrixFileName() const;
  std::string getDecodingMatrixFileName() const;
  std::string getEncodingLayersFileName() const;
  std::string getDecodingLayersFileName() const;
  std::string getDecodingMirrorLayersFileName() const;
  /// What the cache file of that path holds, written into its header: the
  /// file's name (its table, chain index and factor) and the context's
  /// signature. A file moved to another name or folder is then refused.
  std::string getCacheRole(const std::string& path) const;

  // ----------------------------------------------------------- reduction
  void modInPlaceForBootstrap(CTile& c, double q, bool verbose) const;
  void modInPlace(CTile& c, double q, bool verbose, int R = -1) const;
  void powInPlace(CTile& c, int d) const;
  CTile pow(const CTile& c, int d) const;
  void multiplyAngleInPlace(CTile& cosA, CTile& sinA, int n) const;
  void polyEvalInPlace(const std::vector<double>& coeffs, CTile& x) const;
  CTile polyEval(const std::vector<double>& coeffs, const CTile& x) const;
  CTile polyEvalHorner(std::vector<double>& coeffs, const CTile& x) const;
  void polyEvalInPlace2(const std::vector<double>& coeffs, CTile& x) const;
  void recursiveExp(CTile& out, const CTile& x, int e,
                    std::vector<std::shared_ptr<CTile>>& cache) const;
  CTile polyEvalCoefFirst(const std::vector<double>& coeffs, const CTile& x) const;
  void modInPlaceViaPolyEstimate(CTile& c, double q) const;
  /// Error sweep of modInPlace over inputs y + m q, one CSV row per input;
  /// returns the largest absolute error seen.
  double searchMods(double q, double Z, int M, int R, int numSteps,
                    const std::string& fileName);

  // ----------------------------------------------------------- accessors
  const HeContext& getHeContext() const { return he; }
  const BootstrapConfig& getConfig() const { return config; }
  int getNumSlots() const { return numSlots; }
  int getRootCount() const { return rootCount; }
  int getCost() const { return cost; }
  int getR() const { return R; }
  int getTargetChainIndex() const { return targetChainIndex; }
  int getEncodingChainIndex() const { return encodingChainIndex; }
  int getDecodingChainIndex() const { return decodingChainIndex; }
  double getR1() const { return r1; }
  double getR2() const { return r2; }
  double getEncFactor() const { return encFactor; }
  double getDecFactor() const { return decFactor; }
  double getScaleAtChainIndex0() const { return scaleAtChainIndex0; }
  std::complex<double> getEncodingMatrixFactor() const { return encodingMatrixFactor; }
  const std::vector<std::complex<double>>& getRootsOfUnity() const { return rootsOfUnity; }
  const std::vector<long double>& getCosCoefficients() const { return cosCoefficients; }
  const std::vector<long double>& getSinCoefficients() const { return sinCoefficients; }
  const std::vector<int>& getRotationParent() const { return rotationParent; }
  const std::vector<int>& getRotationStep() const { return rotationStep; }
  const std::vector<int>& getRotationDepth() const { return rotationDepth; }
  const std::shared_ptr<FFTUtils>& getFftUtils() const { return fftUtils; }
  const std::shared_ptr<std::vector<PTile>>& getEncodingDiagonals() const { return encodingDiagonals; }
  const std::shared_ptr<std::vector<PTile>>& getDecodingRealsDiagonals() const { return decodingRealsDiagonals; }

  /// Builds the rotation tree; a second call changes nothing.
  void createRotationDependencyMap();

private:
  void setRootsOfUnity();
  void setEncodingMatrices();
  void setEncodingRealsMatrices();
  /// The slot values of the monomial X^(N/2) in the context's slot order: i
  /// in every slot when slots follow the powers of 5; the imaginary unit
  /// with alternating sign when they follow the powers of 3.
  PTile getImaginaryUnitMonomial(int sign, int chainIndex) const;

  const HeContext& he;
  std::shared_ptr<Chebyshev> chebyshev;
  int rootCount = 0;
  int polyDegree = 0;
  std::vector<std::complex<double>> rootsOfUnity;
  std::shared_ptr<std::vector<PTile>> encodingDiagonals;
  std::shared_ptr<std::vector<PTile>> decodingDiagonals1;
  std::shared_ptr<std::vector<PTile>> decodingDiagonals2;
  std::shared_ptr<std::vector<PTile>> decodingRealsDiagonals;
  BootstrapConfig config;
  int cost = 0;
  int numSlots = 0;
  std::vector<long double> cosCoefficients;
  std::vector<long double> sinCoefficients;
  std::vector<int> rotationParent;
  std::vector<int> rotationStep;
  std::vector<int> rotationDepth;
  std::shared_ptr<FFTUtils> fftUtils;
  int R = 0;
  double r1 = 0;
  double encFactor = 0;
  double scaleAtChainIndex0 = 0;
  double r2 = 0;
  double decFactor = 0;
  int targetChainIndex = 0;
  int encodingChainIndex = 0;
  int decodingChainIndex = 0;
  std::complex<double> encodingMatrixFactor;
  std::vector<std::complex<double>> imaginaryUnitSlots;
};

} // namespace vantelis

#endif
