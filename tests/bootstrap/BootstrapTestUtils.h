#ifndef VANTELIS_TESTS_BOOTSTRAP_BOOTSTRAPTESTUTILS_H
#define VANTELIS_TESTS_BOOTSTRAP_BOOTSTRAPTESTUTILS_H

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <complex>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hebase/FileUtils.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/MockupContext.h"
#include "math/bootstrap/seal/FunctionalMatrix.h"
#include "math/bootstrap/seal/SealBootstrapUtils.h"

namespace vantelis {
namespace bstest {

/// Points the bootstrapping cache at a fresh temporary folder for the
/// lifetime of the object, then removes the folder and restores the
/// previous setting.
class CacheDirScope
{
public:
  CacheDirScope() : dir(FileUtils::createUniqueTempDir())
  {
    const char* old = std::getenv("VANTELIS_CACHE_DIR");
    hadOld = old != nullptr;
    if (hadOld)
      previous = old;
    setenv("VANTELIS_CACHE_DIR", dir.c_str(), 1);
  }
  ~CacheDirScope()
  {
    if (hadOld)
      setenv("VANTELIS_CACHE_DIR", previous.c_str(), 1);
    else
      unsetenv("VANTELIS_CACHE_DIR");
    // A tree of cache files, no storage folder: removed as a whole.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  const std::string& path() const { return dir; }

private:
  std::string dir;
  std::string previous;
  bool hadOld = false;
};

/// Restores the standard output's format flags and precision, which traces
/// of tiles change, when it goes out of scope.
class CoutFormatGuard
{
public:
  CoutFormatGuard() : saved(nullptr) { saved.copyfmt(std::cout); }
  ~CoutFormatGuard() { std::cout.copyfmt(saved); }

private:
  std::ios saved;
};

/// A mockup context of the given slots and depth whose first modulus is
/// 2^10 times its scale, as a bootstrappable chain would have it.
inline std::shared_ptr<MockupContext> makeMockup(int slots, int depth)
{
  auto he = std::make_shared<MockupContext>();
  he->init(HeConfigRequirement::insecure(slots, depth, 40, 10));
  he->setDefaultScale(std::ldexp(1.0, 40));
  auto chain = std::make_shared<std::vector<std::uint64_t>>(
      depth + 1, static_cast<std::uint64_t>(he->getDefaultScale()));
  (*chain)[0] = static_cast<std::uint64_t>(he->getDefaultScale() * 1024);
  he->setModulusChain(chain);
  return he;
}

inline std::vector<double> randomReals(int n, unsigned seed, double bound = 1.0)
{
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-bound, bound);
  std::vector<double> v(n);
  for (double& x : v)
    x = dist(gen);
  return v;
}

/// Coefficients to slots in the clear: slot i = 2 Re(encFactor * sum_j
/// F zeta(j, -i) z_j), the columns read bit-reversed when asked.
inline std::vector<double> coef2slotClear(const SealBootstrapUtils& u,
                                          const std::vector<double>& z)
{
  const int n = u.getNumSlots();
  EncodingMatrix m(u);
  std::vector<double> out(n);
  for (int i = 0; i < n; ++i) {
    std::complex<double> v = 0;
    for (int j = 0; j < n; ++j)
      v += m.getter(i, j) * z[j];
    out[i] = 2 * (u.getEncFactor() * v).real();
  }
  return out;
}

/// Slots to coefficients in the clear: slot i = decFactor * sum_j
/// DR(i, c(j)) y_j, with c the bit reversal when the FFT form of
/// coefficients to slots comes first.
inline std::vector<double> slot2coefClear(const SealBootstrapUtils& u,
                                          const std::vector<double>& y,
                                          bool bitReversed)
{
  const int n = u.getNumSlots();
  DecodingRealsMatrix m(u);
  std::vector<double> out(n);
  for (int i = 0; i < n; ++i) {
    std::complex<double> v = 0;
    for (int j = 0; j < n; ++j)
      v += m.getter(i, bitReversed ? FunctionalMatrix::bitReverseIndex(j, n) : j) *
           y[j];
    out[i] = (u.getDecFactor() * v).real();
  }
  return out;
}

inline double maxAbsDiff(const std::vector<double>& a, const std::vector<double>& b)
{
  if (a.size() != b.size())
    return INFINITY;
  double m = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = std::abs(a[i] - b[i]);
    if (!(d <= m))
      m = d; // a NaN sticks
  }
  return m;
}

/// A configuration that neither reads nor writes the matrix cache.
inline BootstrapConfig noCache()
{
  BootstrapConfig c;
  c.store_enc_matrices = false;
  c.load_enc_matrices = false;
  return c;
}

} // namespace bstest
} // namespace vantelis

#endif
