/*
 * Builds the butterfly stages of the coefficient-to-slot, slot-to-coefficient and mirror
 * transforms as FFTLayer objects, then joins each list into two layers. It also encodes them at
 * chosen scales, caches them to file and applies them to ciphertexts. A layer list goes through
 * calculate, then joinLayers, then encodeLayers, or instead loadEncodedLayersFromFile.
 * createRotationDependencyMaps must follow before processing. coef2slotFFT and slot2coefFFT apply
 * the stored lists, then add, conjugate and rescale.
 */
#include "math/bootstrap/seal/FFTUtils.h"

#include <cstdint>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "hebase/CTile.h"
#include "hebase/FileUtils.h"
#include "hebase/HeContext.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "math/bootstrap/seal/BootstrapCacheFiles.h"
#include "math/bootstrap/seal/SealBootstrapUtils.h"

namespace vantelis {

FFTUtils::FFTUtils(const SealBootstrapUtils& utils)
    : utils(utils), numSlots(utils.getNumSlots()), rootCount(4 * utils.getNumSlots()),
      generator(5), verbose(utils.getConfig().verbose)
{
}

// One stage with block size b uses only rotations 0, h and n-h. Slot j = s+i in the lower half of
// each block pairs with j+h, and both stay inside the block. The twiddle index maps 5^i mod 4b
// onto the 4n roots; for example, with n = 8, b = 4 and i = 1, g = 5 gives index 10.
FFTLayer FFTUtils::makeStage(StageKind kind, int b, double factor,
                             bool firstBuilt) const
{
  const int n = numSlots;
  const int h = b / 2;
  const std::vector<std::complex<double>>& roots = utils.getRootsOfUnity();
  FFTLayer layer(utils);
  std::vector<std::complex<double>>& c0 = layer.getCoefsForRot(0);
  std::vector<std::complex<double>>& cPlus = layer.getCoefsForRot(h);
  std::vector<std::complex<double>>& cMinus = layer.getCoefsForRot(n - h);
  const std::complex<double> one(1, 0);
  for (int s = 0; s < n; s += b) {
    for (int i = 0; i < h; ++i) {
      const int j = s + i;
      const long long g = SealBootstrapUtils::powMod(generator, i, 4 * b);
      const std::complex<double> w =
          roots[static_cast<size_t>((g * n / b) % rootCount)];
      // Forward butterfly: y[j] = t(x[j] + w x[j+h]) and y[j+h] = t(x[j] - w x[j+h]). factor
      // enters only in the final stage, where b equals n.
      if (kind == SLOT2COEF) {
        const double t = b == n ? factor : 1.0;
        c0[j] += t;
        cPlus[j] += t * w;
        cMinus[j + h] += t;
        c0[j + h] -= t * w;
      } else if (kind == COEF2SLOT) {
        std::complex<double> a(0.5, 0);
        std::complex<double> u = 0.5 / w;
        if (firstBuilt) {
          a *= factor / 2;
          u *= factor / 2;
        }
        c0[j] += a;
        cPlus[j] += a;
        cMinus[j + h] += u;
        c0[j + h] -= u;
      } else {
        c0[j] += w;
        cPlus[j] += one;
        cMinus[j + h] -= w;
        c0[j + h] += one;
      }
    }
  }
  return layer;
}

// Stages run with b = 2, 4, ..., n, that is, log2(n) layers.
void FFTUtils::calculateLayersSlot2Coef(std::vector<FFTLayer>& layers,
                                        double factor) const
{
  layers.clear();
  for (int b = 2; b <= numSlots; b *= 2)
    layers.push_back(makeStage(SLOT2COEF, b, factor, false));
}

void FFTUtils::calculateLayersCoef2Slot(std::vector<FFTLayer>& layers,
                                        double factor) const
{
  layers.clear();
  for (int b = numSlots; b >= 2; b /= 2)
    layers.push_back(makeStage(COEF2SLOT, b, factor, b == numSlots));
}

// The first layer multiplies every slot except slot 0 by -i. Slot 0 stays zero and is therefore
// dropped. The last layer applies factor times zeta(k, 1) per slot.
void FFTUtils::calculateLayersSlot2CoefMirror(std::vector<FFTLayer>& layers,
                                              double factor) const
{
  layers.clear();
  FFTLayer first(utils);
  std::vector<std::complex<double>>& v = first.getCoefsForRot(0);
  for (int k = 1; k < numSlots; ++k)
    v[k] = std::complex<double>(0, -1);
  layers.push_back(first);
  for (int b = 2; b <= numSlots; b *= 2)
    layers.push_back(makeStage(MIRROR, b, factor, false));
  FFTLayer last(utils);
  std::vector<std::complex<double>>& f = last.getCoefsForRot(0);
  for (int k = 0; k < numSlots; ++k)
    f[k] = factor * utils.zeta(k, 1);
  layers.push_back(last);
}

// The first half of the stages, [0, count/2 - 1], and the rest become one merged layer each; for
// example, 7 layers split into [0..2] and [3..6]. The result alternates between x and y, because
// mergeWith needs a result distinct from its inputs.
void FFTUtils::joinLayers(std::vector<FFTLayer>& layers) const
{
  ScopedTimerSection section("joinLayers");
  const int count = static_cast<int>(layers.size());
  if (count < 2)
    throw std::invalid_argument("joinLayers needs at least two layers, got " +
                                std::to_string(count));
  const int mid = count / 2 - 1;
  if (verbose > 0)
    std::cout << "Merging [" << 0 << "," << mid << "], [" << mid + 1 << ","
              << count - 1 << "]" << std::endl;
  const auto join = [&](int from, int to) {
    FFTLayer x(layers[from]);
    FFTLayer y(utils);
    bool lastIsX = true;
    for (int l = from + 1; l <= to; ++l) {
      if (lastIsX)
        x.mergeWith(layers[l], y);
      else
        y.mergeWith(layers[l], x);
      lastIsX = !lastIsX;
    }
    return lastIsX ? x : y;
  };
  FFTLayer first = join(0, mid);
  FFTLayer second = join(mid + 1, count - 1);
  layers.clear();
  layers.push_back(first);
  layers.push_back(second);
}

// Every layer is encoded at chain index c, and processing does not rescale between layers, so the
// scales multiply. For coef2slot, the two scales multiply to q[c] q[c-1] q[c-2] times
// accurateScale(c-3) / accurateScale(0), which needs c >= 3. coef2slotFFT then rescales three
// times. Mockup contexts use the default scale throughout.
void FFTUtils::encodeLayers(std::vector<FFTLayer>& layers, int c,
                            bool isCoef2Slot) const
{
  ScopedTimerSection section("encodeLayers");
  const HeContext& he = utils.getHeContext();
  const bool mockup = he.getTraits().isMockup();
  const double D = he.getDefaultScale();
  std::shared_ptr<std::vector<std::uint64_t>> q;
  if (!mockup)
    q = he.getModulusChain();
  for (size_t l = 0; l < layers.size(); ++l) {
    double scale;
    if (l == 0 && isCoef2Slot)
      scale = D * D;
    else if (l == 1 && isCoef2Slot)
      scale = mockup ? D
                     : static_cast<double>((*q)[c]) * static_cast<double>((*q)[c - 1]) *
                           static_cast<double>((*q)[c - 2]) *
                           he.getAccurateScale(c - 3) / D / D / he.getAccurateScale(0);
    else
      scale = mockup ? D : he.getAccurateScale(c - static_cast<int>(l));
    layers[l].encodeLayer(c, scale);
  }
}

void FFTUtils::createRotationDependencyMaps(std::vector<FFTLayer>& layers) const
{
  for (FFTLayer& layer : layers)
    layer.createRotationDependencyMap();
}

void FFTUtils::processCiphertextByLayers(const std::vector<FFTLayer>& layers,
                                         CTile& ciphertext) const
{
  ScopedTimerSection section("processCiphertextByLayers");
  if (verbose > 0)
    std::cout << "Processing ciphertext by FT layers" << std::endl;
  for (size_t l = 0; l < layers.size(); ++l) {
    if (verbose > 0)
      std::cout << "Processing ciphertext by FT layer " << l << std::endl;
    layers[l].processCiphertextByLayer(ciphertext);
  }
  if (verbose > 0)
    std::cout << "Done processing ciphertext by FT layers" << std::endl;
}

// Only the first two layers are written, matching the two produced by joinLayers.
void FFTUtils::storeEncodedLayersToFile(const std::vector<FFTLayer>& layers,
                                        const std::string& path) const
{
  if (layers.size() < 2)
    throw std::invalid_argument("storeEncodedLayersToFile needs two layers");
  if (verbose > 0)
    std::cout << "storing encoding FFT layers in " << path << std::endl;
  writeCacheFileAtomically(path, utils.getCacheRole(path), [&](std::ostream& out) {
    layers[0].storeEncodedLayerToFile(out);
    layers[1].storeEncodedLayerToFile(out);
  });
  if (verbose > 0)
    std::cout << "encoding FFT layers stored" << std::endl;
}

// Exactly two layers are read. layers is replaced only after both have loaded, so a throw leaves
// it untouched. Loaded layers have no multiplier vectors or dependency maps, so
// createRotationDependencyMaps must run before they are used.
bool FFTUtils::loadEncodedLayersFromFile(std::vector<FFTLayer>& layers,
                                         const std::string& path) const
{
  ScopedTimerSection section("loadEncodedLayersFromFile");
  if (!cacheFileExists(path))
    return false;
  if (verbose > 0)
    std::cout << "loading encoding FFT layers from " << path << std::endl;
  std::ifstream in = openVerifiedCacheFile(path, utils.getCacheRole(path));
  std::vector<FFTLayer> loaded;
  for (int l = 0; l < 2; ++l) {
    FFTLayer layer(utils);
    layer.loadEncodedLayerFromFile(in);
    loaded.push_back(layer);
  }
  layers = loaded;
  return true;
}

void FFTUtils::printLayers(const std::vector<FFTLayer>& layers) const
{
  for (size_t l = 0; l < layers.size(); ++l)
    layers[l].debugPrint("----- layer-" + std::to_string(l), 0, std::cout);
  std::cout << std::endl;
}

// ---------------------------------------------------------------- application

std::pair<CTile, CTile> SealBootstrapUtils::coef2slotFFT(const CTile& c) const
{
  if (config.verbose > 0)
    std::cout << "coef2slotFFT" << std::endl;
  CTile t(c);
  fftUtils->processCiphertextByLayers(fftUtils->coef2slotLayers, t);
  // Adding the conjugate keeps twice the real part of each slot and cancels the imaginary part.
  CTile conj(t);
  conj.conjugate();
  t.add(conj);
  t.rescaleRaw();
  t.rescaleRaw();
  t.rescaleRaw();
  if (!he.getTraits().isMockup())
    t.assertCorrectScale("coef2slot out", 1e-20, 1e-10, true, -1);
  // The second element is a fresh tile built only from the context.
  return {t, CTile(he)};
}

CTile SealBootstrapUtils::slot2coefFFT(const CTile& c) const
{
  if (config.verbose > 0)
    std::cout << "slot2coefFFT" << std::endl;
  CTile r(c);
  CTile m(c);
  fftUtils->processCiphertextByLayers(fftUtils->slot2coefLayers, r);
  // Both branches start from the same input, and their results are summed before the two rescales.
  // Unlike coef2slot, the scale check runs in mockup contexts too.
  fftUtils->processCiphertextByLayers(fftUtils->slot2coefMirrorLayers, m);
  if (config.verbose > 0) {
    r.debugPrint("FFT1", config.verbose, std::cout);
    m.debugPrint("FFT2", config.verbose, std::cout);
  }
  r.add(m);
  if (config.verbose > 0)
    r.debugPrint("FFT1+FFT2", config.verbose, std::cout);
  r.rescaleRaw();
  r.rescaleRaw();
  r.assertCorrectScale("bootstrap out", 0, 1e-10, true, -1);
  return r;
}

} // namespace vantelis
