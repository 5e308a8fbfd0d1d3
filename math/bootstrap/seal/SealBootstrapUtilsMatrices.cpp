/*
 * Builds, caches and applies the encoded linear transforms that move CKKS data between
 * coefficients and slots in bootstrapping. Each transform is either a list of diagonal plaintexts,
 * encoded row by row from a FunctionalMatrix, or a list of FFT layers held in fftUtils. The config
 * flags choose the form for each direction and whether data is complex. setEncodingMatrices or
 * setEncodingRealsMatrices must fill these members before coef2slot or slot2coef dereference them.
 * Lists can be loaded from, or stored to, a cache directory named from the context signature. A
 * product rotates the ciphertext by every offset, multiplies each rotation by its diagonal without
 * rescaling and sums the results, leaving the rescales to its wrappers.
 */
#include <cmath>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/FileUtils.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/ParallelFor.h"
#include "math/bootstrap/seal/BootstrapCacheFiles.h"
#include "math/bootstrap/seal/FFTUtils.h"
#include "math/bootstrap/seal/FunctionalMatrix.h"
#include "math/bootstrap/seal/SealBootstrapUtils.h"

namespace vantelis {

namespace {

// Diagonal products with more than this many diagonals are split into this many parallel partial
// sums; smaller ones run as a single job.
const int MAX_JOBS = 32;

// Turns a scaling factor into an integer for file names: minus a thousand times its natural log,
// truncated toward zero. For a factor of 0.5 the log is about -0.6931, giving 693.
int factorTag(double factor)
{
  return static_cast<int>(std::trunc(std::log(factor) * -1000.0));
}

// Reads n plaintexts saved back to back; false when the file is missing,
// fails its checksum or cannot be read completely, so the caller computes
// them instead.
bool loadTiles(const HeContext& he, const std::string& path,
               const std::string& role, int n,
               std::shared_ptr<std::vector<PTile>>& result, bool progress)
{
  if (!cacheFileExists(path))
    return false;
  try {
    // Any exception from opening the file or from a PTile load lands in the catch below and
    // becomes a false return.
    std::ifstream in = openVerifiedCacheFile(path, role);
    auto tiles = std::make_shared<std::vector<PTile>>();
    tiles->reserve(n);
    for (int i = 1; i <= n; ++i) {
      PTile p(he);
      p.load(in);
      tiles->push_back(std::move(p));
      // Progress is printed every 256 tiles, skipping the last index so no count appears after the
      // read is complete.
      if (progress && i < n && i % 256 == 0)
        std::cout << i << " ";
    }
    if (progress)
      std::cout << std::endl;
    // result is assigned only after all n tiles were read, so a failed or short read leaves the
    // caller's pointer as it was.
    result = tiles;
    return true;
  } catch (const std::exception& e) {
    std::cout << "cannot load " << path << " (" << e.what()
              << "), computing it again" << std::endl;
    return false;
  }
}

void storeTiles(const std::string& path, const std::string& role,
                const std::vector<PTile>& tiles, bool progressFromZero)
{
  // Tiles are saved back to back in vector order, the layout loadTiles reads back under the same
  // role string.
  writeCacheFileAtomically(path, role, [&](std::ostream& out) {
    for (size_t i = 0; i < tiles.size(); ++i) {
      // With progressFromZero a leading 0 is printed too; otherwise printing starts at 256.
      if (i % 256 == 0 && (progressFromZero || i > 0))
        std::cout << i << " ";
      tiles[i].save(out);
    }
  });
  std::cout << std::endl;
}

} // namespace

// ---------------------------------------------------------------- file names

std::string SealBootstrapUtils::getCacheDirectory() const
{
  // The call prepares the directory as well as naming it, which is why the methods below only ask
  // for file names when loading or storing.
  return prepareBootstrapCacheDir(he.getSignature());
}

std::string SealBootstrapUtils::getCacheRole(const std::string& path) const
{
  return FileUtils::extractFilename(path) + " of the context " + he.getSignature();
}

std::string SealBootstrapUtils::getEncodingMatrixFileName() const
{
  // The prefix follows slot2coef_fft because that flag also sets bitReverseRows of the encoding
  // matrix, so the two row orders never share a file. Example: chain index 12 with encFactor 0.5
  // gives ENC_CI12_F693.bin, or ENC_BR_CI12_F693.bin with slot2coef_fft.
  return getCacheDirectory() + (config.slot2coef_fft ? "/ENC_BR_CI" : "/ENC_CI") +
         std::to_string(encodingChainIndex) +
         "_F" + std::to_string(factorTag(encFactor)) + ".bin";
}

std::string SealBootstrapUtils::getDecodingMatrixFileName() const
{
  // The bit-reversed form has its own prefix: "DEC_FFT_CI" names the
  // slots-to-coefficients layers, which another target could put at the
  // same decoding chain index.
  return getCacheDirectory() + (config.coef2slot_fft ? "/DEC_BR_CI" : "/DEC_CI") +
         std::to_string(decodingChainIndex) + "_F" +
         std::to_string(factorTag(decFactor)) + ".bin";
}

std::string SealBootstrapUtils::getEncodingLayersFileName() const
{
  // Layer files carry one fixed prefix per direction; the mirror layers of slots to coefficients
  // get a separate name of their own.
  return getCacheDirectory() + "/ENC_FFT_CI" + std::to_string(encodingChainIndex) +
         "_F" + std::to_string(factorTag(encFactor)) + ".bin";
}

std::string SealBootstrapUtils::getDecodingLayersFileName() const
{
  return getCacheDirectory() + "/DEC_FFT_CI" + std::to_string(decodingChainIndex) +
         "_F" + std::to_string(factorTag(decFactor)) + ".bin";
}

std::string SealBootstrapUtils::getDecodingMirrorLayersFileName() const
{
  return getCacheDirectory() + "/DEC_FFT_CI_MIRROR" +
         std::to_string(decodingChainIndex) + "_F" +
         std::to_string(factorTag(decFactor)) + ".bin";
}

// ---------------------------------------------------------------- encoding

double SealBootstrapUtils::getRequiredScaleOfMultipliedPTile(double s, int c,
                                                             double) const
{
  // The mockup has no primes: each of its levels counts as the working
  // scale, which its rescales divide by.
  if (he.getTraits().isMockup())
    return he.getAccurateScale(c - 2) / s * he.getDefaultScale() *
           he.getDefaultScale();
  // Picks the plaintext scale so that the ciphertext scale s times it, divided by q[c] and q[c-1],
  // equals the accurate scale of chain index c-2. That is where the product lands after the two
  // rescales that follow the encoding product.
  const std::shared_ptr<std::vector<std::uint64_t>> q = he.getModulusChain();
  return he.getAccurateScale(c - 2) / s * static_cast<double>((*q)[c - 1]) *
         static_cast<double>((*q)[c]);
}

std::shared_ptr<std::vector<PTile>>
SealBootstrapUtils::getEncodedVectorsFromFunctionalMatrix(const FunctionalMatrix& m,
                                                          int chainIndex,
                                                          double factor,
                                                          double scale) const
{
  ScopedTimerSection section("getEncodedVectorsFromFunctionalMatrix");
  Encoder encoder(he);
  // A scale of -1 keeps the encoder's default, as the decoding lists request.
  if (scale != -1)
    encoder.setDefaultScale(scale);
  const int rows = m.getRows();
  const int cols = m.getCols();
  if (numSlots < cols)
    std::cout << "WARNING: Functional matrix is wider than number of slots. "
                 "Ignoring finals matrix row entries.";
  // One plaintext per matrix row; the product later multiplies row d with the ciphertext rotated
  // by d.
  auto result = std::make_shared<std::vector<PTile>>(rows, PTile(he));
  const int width = std::min(numSlots, cols);
  parallelFor(0, rows, [&](std::int64_t d64) {
    const int d = static_cast<int>(d64);
    // Slots past the matrix width stay zero; columns past numSlots are dropped, as the warning
    // says.
    std::vector<std::complex<double>> v(numSlots);
    for (int k = 0; k < width; ++k)
      v[k] = factor == 1.0 ? m.get(d, k) : factor * m.get(d, k);
    if (rows > 256 && d % 256 == 0)
      std::cout << d << " " << std::flush;
    // Rows are encoded in parallel, each into its own preallocated entry of the result vector.
    encoder.encode((*result)[d], v, chainIndex);
  });
  if (rows > 256)
    std::cout << std::endl;
  return result;
}

// ---------------------------------------------------------------- precomputation

void SealBootstrapUtils::setEncodingMatrices()
{
  if (config.verbose > 0)
    std::cout << "setEncodingMatrices" << std::endl;
  if (!config.support_complex_data) {
    setEncodingRealsMatrices();
    return;
  }
  // A repeat call returns here; this complex path neither loads nor stores cache files.
  if (encodingDiagonals)
    return;
  ScopedTimerSection section("setEncodingMatrices");
  const int n = numSlots;
  EncodingMatrix encoding(*this);
  encoding.crop(0, 0, n - 1, n - 1);
  encoding.diagonalMode = true;
  // The encoding list gets a scale chosen so that its two rescales land on the accurate scale of
  // encodingChainIndex - 2; the decoding lists keep the default scale.
  const double scale = getRequiredScaleOfMultipliedPTile(
      scaleAtChainIndex0, encodingChainIndex, encodingChainIndex - 2);
  if (config.verbose > 0) {
    std::cout << "EncodingFactor=" << encFactor << std::endl;
    std::cout << "EncodingScale =" << scale << std::endl;
    std::cout << "DecodingFactor=" << decFactor << std::endl;
  }
  DecodingMatrix decoding1(*this);
  decoding1.diagonalMode = true;
  decoding1.crop(0, 0, n - 1, n - 1);
  DecodingMatrix decoding2(*this);
  decoding2.diagonalMode = true;
  // The decoding matrix has 2n columns. Its left half acts on the real part and its right half on
  // the imaginary part that coef2slot returns, and slot2coef adds the two products.
  decoding2.crop(0, n, n - 1, 2 * n - 1);
  std::shared_ptr<std::vector<PTile>> enc, dec1, dec2;
  // The three lists are independent and are built in parallel into locals; the members are set
  // only after all three finish.
  parallelFor(0, 3, [&](std::int64_t s) {
    if (s == 0)
      enc = getEncodedVectorsFromFunctionalMatrix(encoding, encodingChainIndex,
                                                  encFactor, scale);
    else if (s == 1)
      dec1 = getEncodedVectorsFromFunctionalMatrix(decoding1, decodingChainIndex,
                                                   decFactor, -1);
    else
      dec2 = getEncodedVectorsFromFunctionalMatrix(decoding2, decodingChainIndex,
                                                   decFactor, -1);
  });
  encodingDiagonals = enc;
  decodingDiagonals1 = dec1;
  decodingDiagonals2 = dec2;
}

void SealBootstrapUtils::setEncodingRealsMatrices()
{
  // A repeat call returns once the slots-to-coefficients form chosen by slot2coef_fft exists; the
  // coefficients-to-slots form is not rechecked.
  if (config.slot2coef_fft) {
    if (fftUtils && !fftUtils->slot2coefLayers.empty())
      return;
  } else if (decodingRealsDiagonals) {
    return;
  }
  ScopedTimerSection section("setEncodingRealsMatrices");
  const int n = numSlots;
  const bool verbose = config.verbose > 0;
  EncodingMatrix encoding(*this);
  encoding.crop(0, 0, n - 1, n - 1);
  encoding.diagonalMode = true;
  // The FFT form of slots to coefficients reads its input in bit-reversed
  // order, the order the FFT form of coefficients to slots leaves.
  encoding.bitReverseRows = config.slot2coef_fft;
  if (verbose) {
    std::cout << "EncodingFactor=" << encFactor << std::endl;
    std::cout << "DecodingFactor=" << decFactor << std::endl;
  }
  DecodingRealsMatrix decoding(*this);
  decoding.diagonalMode = true;
  // The decoding matrix takes the bit-reversed order that the FFT form of coefficients to slots
  // leaves, so this setting follows coef2slot_fft.
  decoding.bitReverse = config.coef2slot_fft;
  const bool load = config.load_enc_matrices;
  const bool store = config.store_enc_matrices;
  // Without loading or storing, no cache directory is made.
  const auto cacheFile = [&](std::string (SealBootstrapUtils::*name)() const) {
    return load || store ? (this->*name)() : std::string();
  };
  const int E = encodingChainIndex;
  const int D = decodingChainIndex;

  // Each list is loaded from its file when allowed and readable, else
  // computed (and stored when allowed); it ends with its rotation trees.
  const auto layerList = [&](std::vector<FFTLayer>& layers, const std::string& file,
                             const std::string& what, const std::string& label,
                             const std::function<void()>& calculate, int chainIndex,
                             bool isCoef2Slot) {
    bool loaded = false;
    // Something other than a file in the cache's place is the user's to
    // remove, not a damaged file to replace.
    if (load && cacheFileExists(file)) {
      try {
        // A file holding an empty layer counts as damaged: the throw joins the other load errors,
        // and the partly filled list is cleared and recomputed.
        loaded = fftUtils->loadEncodedLayersFromFile(layers, file);
        for (const FFTLayer& layer : layers)
          if (loaded && layer.getEncodedCoefs().empty())
            throw std::runtime_error("the file holds an empty layer");
      } catch (const std::exception& e) {
        loaded = false;
        std::cout << "cannot load " << file << " (" << e.what()
                  << "), computing it again" << std::endl;
        layers.clear();
      }
    }
    if (!loaded) {
      if (verbose) {
        std::cout << what << std::endl;
        std::cout << "calculating layers" << std::endl;
      }
      calculate();
      if (verbose)
        std::cout << "joining layers" << std::endl;
      fftUtils->joinLayers(layers);
      if (verbose)
        std::cout << label << chainIndex << std::endl;
      // Order matters here. calculate fills the list, joinLayers works on the raw layers, and only
      // then are they encoded at chainIndex and stored, so a stored file holds encoded layers.
      fftUtils->encodeLayers(layers, chainIndex, isCoef2Slot);
      if (store)
        fftUtils->storeEncodedLayersToFile(layers, file);
    }
    // Rotation maps are rebuilt whether the layers were loaded or computed, so they are never part
    // of the file.
    fftUtils->createRotationDependencyMaps(layers);
  };

  // Each of the four tasks fills a different member. The flags let exactly one of tasks 0 and 2
  // (coefficients to slots) run, and exactly one of tasks 1 and 3 (slots to coefficients). Task 1
  // builds its two layer lists one after the other.
  parallelFor(0, 4, [&](std::int64_t s) {
    if (s == 0 && config.coef2slot_fft) {
      layerList(fftUtils->coef2slotLayers,
                cacheFile(&SealBootstrapUtils::getEncodingLayersFileName),
                "computing encoding FFT layers", "encoding coef2slot layers at ",
                [&]() {
                  fftUtils->calculateLayersCoef2Slot(fftUtils->coef2slotLayers,
                                                     encFactor);
                },
                E, true);
    } else if (s == 1 && config.slot2coef_fft) {
      layerList(fftUtils->slot2coefLayers,
                cacheFile(&SealBootstrapUtils::getDecodingLayersFileName),
                "computing decoding FFT slot2coef layers",
                "encoding slot2coef layers at ",
                [&]() {
                  fftUtils->calculateLayersSlot2Coef(fftUtils->slot2coefLayers,
                                                     decFactor);
                },
                D, false);
      layerList(fftUtils->slot2coefMirrorLayers,
                cacheFile(&SealBootstrapUtils::getDecodingMirrorLayersFileName),
                "computing decoding FFT slot2coef mirror layers",
                "encoding slot2coefMirror layers at ",
                [&]() {
                  fftUtils->calculateLayersSlot2CoefMirror(
                      fftUtils->slot2coefMirrorLayers, decFactor);
                },
                D, false);
    } else if (s == 2 && !config.coef2slot_fft) {
      const std::string file = cacheFile(&SealBootstrapUtils::getEncodingMatrixFileName);
      if (load && verbose && cacheFileExists(file))
        std::cout << "loading encoding matrix from " << file << std::endl;
      // Computes when loading is off or loadTiles fails; a successful load has already set
      // encodingDiagonals.
      if (!(load && loadTiles(he, file, getCacheRole(file), n, encodingDiagonals, true))) {
        // Same scale rule as the complex path: two rescales from chain index E land on the
        // accurate scale of E - 2.
        const double scale =
            getRequiredScaleOfMultipliedPTile(scaleAtChainIndex0, E, E - 2);
        if (verbose) {
          std::cout << "EncodingScale =" << scale << std::endl;
          std::cout << "computing encoding matrix" << std::endl;
        }
        encodingDiagonals =
            getEncodedVectorsFromFunctionalMatrix(encoding, E, encFactor, scale);
        if (store) {
          if (verbose)
            std::cout << "storing encoding matrix in " << file << std::endl;
          storeTiles(file, getCacheRole(file), *encodingDiagonals, false);
          std::cout << "encoding matrix stored" << std::endl;
        }
      }
    } else if (s == 3 && !config.slot2coef_fft) {
      const std::string file = cacheFile(&SealBootstrapUtils::getDecodingMatrixFileName);
      bool loaded = false;
      if (load && cacheFileExists(file)) {
        ScopedTimerSection loading("load decoding matrix");
        if (verbose)
          std::cout << "loading decoding matrix from " << file << std::endl;
        loaded = loadTiles(he, file, getCacheRole(file), n, decodingRealsDiagonals, false);
      }
      if (!loaded) {
        std::cout << "computing decoding matrix" << std::endl;
        decodingRealsDiagonals =
            getEncodedVectorsFromFunctionalMatrix(decoding, D, decFactor, -1);
        if (store) {
          if (verbose)
            std::cout << "storing decoding matrix in " << file << std::endl;
          storeTiles(file, getCacheRole(file), *decodingRealsDiagonals, true);
          std::cout << "decoding matrix stored" << std::endl;
        }
      }
    }
  });
}

// ---------------------------------------------------------------- products

CTile SealBootstrapUtils::getMulCipherWithDiagonalizedMatrix(
    const CTile& c, const std::vector<PTile>& diagonals) const
{
  ScopedTimerSection section("getMulCipherWithDiagonalizedMatrix");
  const int count = static_cast<int>(diagonals.size());
  // The count must fit the rotations made below: at most numSlots, and at least one, because the
  // first diagonal fixes the expected chain index.
  if (count == 0 || count > numSlots)
    throw std::invalid_argument(
        "getMulCipherWithDiagonalizedMatrix: expecting between 1 and " +
        std::to_string(numSlots) + " diagonals, got " + std::to_string(count));
  // All numSlots rotations are produced even when fewer diagonals are given; diagonal x pairs with
  // the rotation by x.
  std::vector<CTile> rotations(numSlots, CTile(he));
  getAllRotationsOf(c, rotations);
  const int jobs = count > MAX_JOBS ? MAX_JOBS : 1;
  const int g = rotations[0].getChainIndex();
  if (config.verbose > 0)
    std::cout << "chainIndex = " << g << std::endl;
  {
    ScopedTimerSection setting("setChainIndex");
    // Diagonals are encoded at one fixed index, encodingChainIndex or decodingChainIndex, so a
    // ciphertext at any other level is rejected before any product.
    if (g != diagonals[0].getChainIndex()) {
      std::cout << "Expecting chain-index = " << diagonals[0].getChainIndex()
                << " and got " << g << "." << std::endl;
      std::cout << "May need to fix default enc/decodingChainIndex indices in "
                   "setEncodingMatrices()."
                << std::endl;
      throw std::runtime_error("Unexpected chain-index");
    }
  }
  if (config.verbose > 0)
    std::cout << count << ": jobs=" << jobs << ", jobSize=" << count / jobs
              << " : " << std::endl;
  std::vector<CTile> partial(jobs, CTile(he));
  // Job t takes the diagonals [t*count/jobs, (t+1)*count/jobs), so every
  // diagonal is used whatever the count.
  parallelFor(0, jobs, [&](std::int64_t t) {
    // With 100 diagonals and 32 jobs, job 0 takes [0,3), job 1 takes [3,6) and job 31 takes
    // [96,100).
    const int begin = static_cast<int>(t * count / jobs);
    const int end = static_cast<int>((t + 1) * count / jobs);
    for (int x = begin; x < end; ++x) {
      if (config.verbose > 0 && t == 0 && (x - begin) % 25 == 0)
        std::cout << " " << x - begin << std::flush;
      CTile tmp(rotations[x]);
      // Raw product with no rescale, so every term of a partial sum stays at one scale and the
      // caller decides how many rescales follow.
      tmp.multiplyPlainRaw(diagonals[x]);
      // The first term is moved into the partial, so no encrypted zero is needed to start the sum.
      if (x == begin)
        partial[t] = std::move(tmp);
      else
        partial[t].add(tmp);
    }
    if (config.verbose > 0 && t == 0)
      std::cout << std::endl;
  });
  // Partials are summed in job order; with one job the result is just that job's sum.
  CTile result(partial[0]);
  for (int t = 1; t < jobs; ++t)
    result.add(partial[t]);
  return result;
}

CTile SealBootstrapUtils::getMulCipherWithDiagonalizedDecodingMatrix(
    const CTile& c, const std::vector<PTile>& diagonals) const
{
  ScopedTimerSection section("getMulCipherWithDiagonalizedDecodingMatrix");
  return getMulCipherWithDiagonalizedMatrix(c, diagonals);
}

std::pair<CTile, CTile> SealBootstrapUtils::getMulCipherWithDiagonalizedEncodingMatrix(
    const CTile& c, const std::vector<PTile>& diagonals) const
{
  ScopedTimerSection section("getMulCipherWithDiagonalizedEncodingMatrix");
  // b + conj(b) is twice the real part of the product in each slot. For complex data, e = -i·b
  // gives e + conj(e) = 2·Im(b), since Re(-i(x+iy)) = y.
  CTile b = getMulCipherWithDiagonalizedMatrix(c, diagonals);
  CTile conj(b);
  conj.conjugate();
  if (config.support_complex_data) {
    // -i is encoded at scale 1, so multiplying by it leaves e's scale unchanged and both outputs
    // take the same two rescales.
    PTile p = getScale1Encoding(std::complex<double>(0, -1), -1);
    p.setChainIndex(b.getChainIndex());
    CTile e(b);
    e.multiplyPlainRaw(p);
    CTile eConj(e);
    eConj.conjugate();
    b.add(conj);
    e.add(eConj);
    // The two rescales divide out the plaintext scale set by getRequiredScaleOfMultipliedPTile and
    // reach the accurate scale two levels below encodingChainIndex.
    b.rescaleRaw();
    b.rescaleRaw();
    e.rescaleRaw();
    e.rescaleRaw();
    return {b, e};
  }
  b.add(conj);
  b.rescaleRaw();
  b.rescaleRaw();
  // Two exact divisions by primes can leave the scale an ulp away from the
  // table's; the reduction's sums need them equal.
  if (!he.getTraits().isMockup())
    b.assertCorrectScale("coef2slot out", 1e-20, 1e-10, true, -1);
  return {b, CTile(he)};
}

std::pair<CTile, CTile> SealBootstrapUtils::coef2slot(const CTile& c) const
{
  ScopedTimerSection section("coef2slot");
  if (config.coef2slot_fft)
    return coef2slotFFT(c);
  // This dereferences encodingDiagonals, so the non-FFT path needs the matrices built beforehand.
  return getMulCipherWithDiagonalizedEncodingMatrix(c, *encodingDiagonals);
}

CTile SealBootstrapUtils::slot2coef(CTile& a, CTile& b) const
{
  ScopedTimerSection section("slot2coef");
  if (config.support_complex_data) {
    // For complex data the FFT flag is not consulted. Both decoding halves act on their inputs and
    // one rescale follows their sum.
    CTile x = getMulCipherWithDiagonalizedDecodingMatrix(a, *decodingDiagonals1);
    CTile y = getMulCipherWithDiagonalizedDecodingMatrix(b, *decodingDiagonals2);
    x.add(y);
    x.rescaleRaw();
    return x;
  }
  if (config.slot2coef_fft)
    return slot2coefFFT(a);
  CTile x = getMulCipherWithDiagonalizedDecodingMatrix(a, *decodingRealsDiagonals);
  // One rescale follows the decoding product, where the encoding product needs two.
  x.rescaleRaw();
  if (!he.getTraits().isMockup())
    x.assertCorrectScale("bootstrap out", 1e-20, 1e-10, true, -1);
  return x;
}

} // namespace vantelis
