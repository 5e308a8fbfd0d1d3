/*
 * Builds, encodes, stores and applies one sparse slot-wise linear map made of rotations and
 * per-slot multipliers. Multiplier vectors are filled through getCoefsForRot and combined with
 * mergeWith, then encodeLayer (or loadEncodedLayerFromFile) turns them into plaintexts keyed by
 * rotation. createRotationDependencyMap must run after that and before processCiphertextByLayer,
 * because the rotation tree is built from the encoded keys and getAllRotationsOf produces every
 * rotated ciphertext along that tree in parallel.
 */
#include "math/bootstrap/seal/FFTLayer.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/BinIoUtils.h"
#include "math/MathUtils.h"
#include "math/bootstrap/seal/ParallelRotations.h"
#include "math/bootstrap/seal/SealBootstrapUtils.h"

namespace vantelis {

// The layer keeps a pointer to utils, so utils must outlive every layer copied or built from it.
FFTLayer::FFTLayer(const SealBootstrapUtils& utils)
    : utils(&utils), numSlots(utils.getNumSlots()),
      verbose(utils.getConfig().verbose)
{
}

// The returned reference stays valid while further rotations are added, because std::map never
// moves its elements on insertion.
std::vector<std::complex<double>>& FFTLayer::getCoefsForRot(int rotation)
{
  const int key = MathUtils::mod(rotation, numSlots);
  auto it = coefs.find(key);
  if (it == coefs.end())
    it = coefs.emplace(key, std::vector<std::complex<double>>(numSlots)).first;
  return it->second;
}

// If this layer has y[k] = sum_a c_a[k] x[k+a] and next has z[k] = sum_b d_b[k] y[k+b], then z[k]
// = sum over a, b of d_b[k] c_a[k+b] x[k+a+b]. For example, with 8 slots, a = 2 and b = 3 add
// c_2[(k+3) % 8] * d_3[k] to rotation 5. result must be a different object from this and next,
// because its coefs are cleared before they are read.
void FFTLayer::mergeWith(const FFTLayer& next, FFTLayer& result) const
{
  result.coefs.clear();
  for (const auto& a : coefs) {
    for (const auto& b : next.coefs) {
      std::vector<std::complex<double>>& v = result.getCoefsForRot(a.first + b.first);
      for (int k = 0; k < numSlots; ++k)
        v[k] += a.second[(k + b.first) % numSlots] * b.second[k];
    }
  }
}

// Any earlier encodings are discarded. The multiplier vectors in coefs are kept, and every
// rotation is encoded at the same chain index and scale.
void FFTLayer::encodeLayer(int chainIndex, double scale)
{
  const HeContext& he = utils->getHeContext();
  Encoder encoder(he);
  encoder.setDefaultScale(scale);
  encodedCoefs.clear();
  for (const auto& entry : coefs) {
    PTile p(he);
    encoder.encode(p, entry.second, chainIndex);
    encodedCoefs.emplace(entry.first, std::move(p));
  }
}

// Needs the dependency map, so that every encoded rotation has a rotated ciphertext in the vector.
// Each term is a rotated copy times its plaintext, and the terms are summed without any rescale.
void FFTLayer::processCiphertextByLayer(CTile& ciphertext) const
{
  ScopedTimerSection section("processCiphertextByLayer");
  std::vector<std::shared_ptr<CTile>> rotations(numSlots);
  getAllRotationsOf(ciphertext, rotations);
  CTile acc(ciphertext.getHeContext());
  for (const auto& entry : encodedCoefs) {
    // Rotation 0 is the input itself, so no rotated copy is needed for it.
    CTile tmp(entry.first == 0 ? ciphertext : *rotations[entry.first]);
    tmp.multiplyPlainRaw(entry.second);
    if (acc.isEmpty())
      acc = std::move(tmp);
    else
      acc.add(tmp);
  }
  if (acc.isEmpty())
    throw std::runtime_error("empty layer");
  ciphertext = std::move(acc);
}

// Writes the count, then pairs of rotation and plaintext in ascending rotation order.
// loadEncodedLayerFromFile reads this same format.
void FFTLayer::storeEncodedLayerToFile(std::ostream& out) const
{
  BinIoUtils::writeInt32(out, static_cast<int32_t>(encodedCoefs.size()));
  for (const auto& entry : encodedCoefs) {
    BinIoUtils::writeInt32(out, entry.first);
    entry.second.save(out);
  }
}

// Only encodedCoefs is replaced. The multiplier vectors and any existing dependency maps stay as
// they were. A repeated rotation keeps its first plaintext, because emplace does not overwrite.
void FFTLayer::loadEncodedLayerFromFile(std::istream& in)
{
  encodedCoefs.clear();
  const int32_t count = BinIoUtils::readInt32(in);
  if (count > numSlots)
    throw std::runtime_error("FFT layer file holds " + std::to_string(count) +
                             " rotations, more than the " +
                             std::to_string(numSlots) + " slots");
  for (int32_t i = 0; i < count; ++i) {
    const int32_t key = BinIoUtils::readInt32(in);
    if (key < 0 || key >= numSlots)
      throw std::runtime_error("FFT layer file holds the rotation " +
                               std::to_string(key) + " outside the slot range");
    PTile p(utils->getHeContext());
    p.load(in);
    encodedCoefs.emplace(key, std::move(p));
  }
}

// Verbosity 0 prints only the rotation count, 1 also lists the rotations, and above 1 also prints
// the decoded multipliers.
void FFTLayer::debugPrint(const std::string& name, int verbosity,
                          std::ostream& out) const
{
  out << "Layer " << name << " with " << encodedCoefs.size() << " rotations"
      << std::endl;
  if (verbosity == 0)
    return;
  Encoder encoder(utils->getHeContext());
  for (const auto& entry : encodedCoefs) {
    out << "rotation " << entry.first;
    if (verbosity > 1) {
      out << " coefs = ";
      const std::vector<std::complex<double>> values =
          encoder.decodeComplex(entry.second);
      for (size_t k = 0; k < values.size(); ++k)
        out << (k > 0 ? ", " : "") << values[k];
    }
    out << std::endl;
  }
}

// Breadth-first search from rotation 0 over steps of plus or minus each power of two below the
// slot count. Only encoded rotations can serve as nodes, so every intermediate rotation is itself
// needed by the layer. For example, with 8 slots and rotations {3, 4}, 4 is reached from 0 by +4
// at depth 1, and 3 is reached from 4 by -1 at depth 2.
void FFTLayer::createRotationDependencyMap()
{
  ScopedTimerSection section("createRotationDependencyMap");
  if (verbose > VERBOSITY_NONE)
    std::cout << "creating dependency DAG" << std::endl;
  // A map that is already built is kept, even if the encoded rotations have changed since.
  if (!rotationParent.empty())
    return;
  for (const auto& entry : encodedCoefs) {
    if (entry.first < 0) {
      rotationParent.clear();
      rotationStep.clear();
      rotationDepth.clear();
      throw std::runtime_error("expecting positive rotations and got " +
                               std::to_string(entry.first));
    }
    rotationParent[entry.first] = -1;
    rotationStep[entry.first] = -1;
    rotationDepth[entry.first] = -1;
  }
  // Rotation 0 is the root and its own parent, whether or not it is encoded.
  rotationParent[0] = 0;
  rotationStep[0] = 0;
  rotationDepth[0] = 0;
  const int total = static_cast<int>(rotationParent.size());
  int reached = 1;
  // The first visit to a node fixes its depth. A later visit at the same depth replaces the parent
  // only when its step is strictly shorter, so equal steps keep the first one found.
  const auto visit = [&](int a, int t, int step, int level) {
    auto it = rotationParent.find(t);
    if (it == rotationParent.end())
      return;
    if (it->second == -1) {
      it->second = a;
      rotationStep[t] = step;
      rotationDepth[t] = level + 1;
      ++reached;
    } else if (std::abs(rotationStep[t]) > std::abs(step) &&
               rotationDepth[t] == level + 1) {
      it->second = a;
      rotationStep[t] = step;
    }
  };
  for (int level = 0; reached < total; ++level) {
    const int before = reached;
    // visit only changes values of keys that already exist, so this loop is safe. Nodes reached
    // during this pass get depth level + 1 and are skipped until the next level.
    for (const auto& node : rotationDepth) {
      if (reached >= total || numSlots <= 1)
        break;
      if (node.second != level)
        continue;
      const int a = node.first;
      for (int l = 1; l < numSlots && reached < total; l *= 2) {
        visit(a, (a + l) % numSlots, l, level);
        visit(a, ((a - l) % numSlots + numSlots) % numSlots, -l, level);
      }
    }
    // If a whole level reaches nothing new, the remaining rotations cannot be reached through
    // encoded rotations. The maps are cleared so that a later call can rebuild them.
    if (reached == before) {
      std::cout << total - reached << " unreachable rotations in layer out of "
                << total << std::endl;
      rotationParent.clear();
      rotationStep.clear();
      rotationDepth.clear();
      throw std::runtime_error("unreachable rotations");
    }
  }
  if (verbose > VERBOSITY_NONE)
    std::cout << "done creating dependency DAG" << std::endl;
}

// output is indexed by rotation amount. Each rotation is made by rotating its parent's ciphertext
// by its step, and rotation 0's children rotate the input directly by their own amount.
void FFTLayer::getAllRotationsOf(const CTile& input,
                                 std::vector<std::shared_ptr<CTile>>& output) const
{
  ScopedTimerSection section("getAllRotationsOf");
  const bool isVerbose = verbose > VERBOSITY_NONE;
  if (isVerbose)
    std::cout << "getAllRotationsOf:" << std::endl;
  if (static_cast<int>(output.size()) < numSlots)
    output.resize(numSlots);
  std::map<int, std::vector<int>> children;
  // Rotation 0 is left out of the child lists because it is its own parent.
  for (const auto& entry : rotationParent)
    if (entry.first != 0)
      children[entry.second].push_back(entry.first);
  std::mutex outputLock;
  produceRotationTree(
      static_cast<int>(rotationParent.size()),
      [&](int b) {
        const int p = rotationParent.at(b);
        std::shared_ptr<CTile> parent;
        // The lock guards the shared output slots. The parent pointer is copied out, so the
        // rotation itself runs outside the lock. The parent is always present, because a child is
        // queued only after its parent has been produced.
        if (p != 0) {
          std::lock_guard<std::mutex> guard(outputLock);
          parent = output[p];
        }
        CTile local(p == 0 ? input : *parent);
        local.rotate(p == 0 ? b : rotationStep.at(b));
        std::lock_guard<std::mutex> guard(outputLock);
        output[b] = std::make_shared<CTile>(std::move(local));
      },
      [&](int b) {
        auto it = children.find(b);
        return it == children.end() ? std::vector<int>() : it->second;
      },
      isVerbose);
  if (isVerbose)
    std::cout << "done creating rotations" << std::endl;
}

// Prints one line per rotation with its parent and step. It throws from at() if the maps are out
// of step with each other.
void FFTLayer::printDependencyDAG() const
{
  for (const auto& entry : rotationParent)
    std::cout << "[" << entry.first << "]: from " << entry.second << " by "
              << rotationStep.at(entry.first) << std::endl;
}

} // namespace vantelis
