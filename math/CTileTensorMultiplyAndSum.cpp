// Multiply-and-sum of CTileTensor: the element-wise product fused with the
// sum over the tiles along the contracted dims, then the sum inside the
// tiles; and the matrix product built on it.
#include "math/CTileTensor.h"

#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/InternalFlags.h"
#include "hebase/PTile.h"
#include "hebase/impl/AbstractCiphertext.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/ParallelFor.h"
#include "math/PTileTensor.h"
#include "math/TensorIterator.h"
#include "math/impl/OperandTile.h"
#include "math/impl/TilePairs.h"
#include "math/impl/TTDiagUtils.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace vantelis {

namespace {

// Where a product by a zero plaintext reads as zero to anyone (a transparent
// ciphertext), the tile layer replaces it by a fresh encryption of zero.
// Making only that encryption, at the chain index and scale the raw product
// of `tile` by `zero` would have, gives the same result without the product
// and the addition of the zeros to it.
void becomeFreshZeroOfPlainProduct(CTile& tile, const PTile& zero)
{
  // The product would first bootstrap a tile that is due, then bring the
  // plaintext to the tile's chain index; its scale is the two scales'.
  tile.handleAutomaticBs();
  const std::shared_ptr<PTile> matched = tile.makeChainIndexesEqual(zero);
  const double scale = tile.getScale() * (matched ? *matched : zero).getScale();
  const int chainIndex = tile.getChainIndex();
  const Device device = tile.getCurrentDevice();
  Encoder encoder(tile.getHeContext());
  encoder.setDefaultScale(scale);
  encoder.setDefaultDevice(device.first, device.second);
  encoder.encodeEncrypt(tile, 0L, chainIndex);
}

} // namespace

TTShape CTileTensor::sumOutputShape(const TTShape& otherShape, ActionType at,
                                    const std::vector<int>& dims) const
{
  TTShape out(shape);
  out.applyCompatibilityAdjustments(otherShape, at);
  // A dim already in one tile keeps its size: for a duplicated one the
  // largest use of a tile counts the copies, which are no elements.
  for (int d : dims) {
    TTDim& dim = out.getDim(d);
    if (dim.getExternalSize() > 1)
      dim.setOriginalSize(dim.getMaxUsedSlotsInTile(), false);
  }
  return out;
}

std::vector<int>
CTileTensor::validateMultiplyAndSumDims(const TTShape& otherShape,
                                        const std::vector<int>& dims) const
{
  // The in-tile sum runs on the fused result: its refusals, and the
  // rotations it needs, are found on the result's shape before the operands
  // are touched.
  TTShape planned =
      sumOutputShape(otherShape, MULTIPLICATIVE_ACTION_TYPE, dims);
  return planSumsInTiles(planned, dims);
}

void CTileTensor::binaryOperationAndSum(const TileTensor& other, ActionType at,
                                        TileMethod op, const TileFunction& func,
                                        int dim)
{
  binaryOperationAndSum(other, at, op, func, std::vector<int>{dim});
}

void CTileTensor::binaryOperationAndSum(const TileTensor& other, ActionType at,
                                        TileMethod op, const TileFunction& func,
                                        const std::vector<int>& dims,
                                        const MatchedPlainTiles* matched)
{
  ScopedTimerSection section("CTileTensor::binaryOperationAndSum");
  const TileOperation operation(op, func);
  checkBinary(other, at);
  MatchedPlainTiles own;
  if (matched == nullptr) {
    own = matchPlainOperand(other, at);
    matched = &own;
  }

  const TilePairs pairs(shape, other.getShape(), at);
  const TTShape out = sumOutputShape(other.getShape(), at, dims);
  const std::vector<int> extOut = out.getExternalSizes();

  const std::vector<std::vector<int>> groups =
      groupTiles(pairs.shape().getExternalSizes(), extOut);
  const bool otherOnDemand = OperandTile::madeOnDemand(other);
  const bool prune = vantelisInternalFlags().pruneZeroPTiles() &&
                     !other.isEncrypted() && at == MULTIPLICATIVE_ACTION_TYPE;

  TileGrid<CTile> result;
  result.reshape(extOut, CTile(*he));
  parallelFor(
      0, result.size(),
      [&](std::int64_t i) {
        CTile& acc = result[static_cast<int>(i)];
        for (int g : groups[i]) {
          int a = 0;
          int b = 0;
          pairs.project(g, a, b);
          // Whether a plaintext is zero is asked of its own tile.
          const Tile* match = matched->forPair(g);
          const OperandTile otherTile(other, b, otherOnDemand,
                                      prune ? nullptr : match);
          // A zero plaintext contributes nothing to a product.
          if (prune && static_cast<const PTile&>(otherTile.get()).isAllZeroes())
            continue;
          CTile t(tiles[a]);
          operation(t, match != nullptr ? *match : otherTile.get());
          if (acc.isEmpty())
            acc = std::move(t);
          else
            acc.add(t);
        }
        if (acc.isEmpty()) {
          // Every product was pruned; the tile still needs the chain index
          // and scale of the unpruned sum.
          always_assert(at == MULTIPLICATIVE_ACTION_TYPE);
          always_assert(!groups[i].empty());
          int a = 0;
          int b = 0;
          pairs.project(groups[i].front(), a, b);
          const OperandTile otherTile(other, b, otherOnDemand);
          acc = tiles[a];
          if (he->getTraits().supportsHandleTransparentCiphertexts())
            becomeFreshZeroOfPlainProduct(
                acc, static_cast<const PTile&>(otherTile.get()));
          else
            operation(acc, otherTile.get());
        }
      },
      shouldParallelize());
  shape = out;
  tiles.swap(result);
}

void CTileTensor::multiplyAndSum(const CTileTensor& other, int dim)
{
  multiplyAndSum(other, std::vector<int>{dim});
}

void CTileTensor::multiplyAndSum(const CTileTensor& other,
                                 const std::vector<int>& dims)
{
  ScopedTimerSection section("CTileTensor::multiplyAndSum");
  checkBinary(other, MULTIPLICATIVE_ACTION_TYPE);
  const std::vector<int> rotations =
      validateMultiplyAndSumDims(other.getShape(), dims);
  // The products are relinearized and rescaled after the fused sum, then
  // summed inside the tiles.
  requireRelinearization("multiplyAndSum");
  requireLevels("multiplyAndSum", 1);
  requireRotations("multiplyAndSum", rotations);
  const std::shared_ptr<CTileTensor> bootstrapped = handleAutomaticBs(other);
  {
    ScopedTimerSection fused("CTileTensor::binaryOperation");
    binaryOperationAndSum(bootstrapped ? *bootstrapped : other,
                          MULTIPLICATIVE_ACTION_TYPE, &CTile::multiplyTileRaw,
                          nullptr, dims);
  }
  relinearize();
  rescale();
  sumInTilesOverDim(std::vector<int>(dims));
}

void CTileTensor::multiplyPlainAndSum(const PTileTensor& other, int dim)
{
  multiplyPlainAndSum(other, std::vector<int>{dim});
}

void CTileTensor::multiplyPlainAndSum(const PTileTensor& other,
                                      const std::vector<int>& dims)
{
  ScopedTimerSection section("CTileTensor::multiplyPlainAndSum");
  checkBinary(other, MULTIPLICATIVE_ACTION_TYPE);
  const std::vector<int> rotations =
      validateMultiplyAndSumDims(other.getShape(), dims);
  // The products are rescaled after the fused sum, then summed inside the
  // tiles.
  requireLevels("multiplyPlainAndSum", 1);
  requireRotations("multiplyPlainAndSum", rotations);
  // Matched before the bootstrap, where the bootstrap leaves the tiles.
  const MatchedPlainTiles matched =
      matchPlainOperand(other, MULTIPLICATIVE_ACTION_TYPE, shouldBootstrap());
  handleAutomaticBs();
  binaryOperationAndSum(other, MULTIPLICATIVE_ACTION_TYPE,
                        &CTile::multiplyTileRaw, nullptr, dims, &matched);
  rescale();
  sumInTilesOverDim(std::vector<int>(dims));
}

CTileTensor CTileTensor::getMultiplyAndSum(const CTileTensor& other,
                                           int dim) const
{
  return changed<const CTileTensor&, int>(
      &CTileTensor::multiplyAndSum, other, dim);
}

CTileTensor CTileTensor::getMultiplyAndSum(const CTileTensor& other,
                                           const std::vector<int>& dims) const
{
  return changed<const CTileTensor&, const std::vector<int>&>(
      &CTileTensor::multiplyAndSum, other, dims);
}

void CTileTensor::multiplyAndSumTo(CTileTensor& other, int dim) const
{
  other.multiplyAndSum(*this, dim);
}

void CTileTensor::multiplyAndSumTo(CTileTensor& other,
                                   const std::vector<int>& dims) const
{
  other.multiplyAndSum(*this, dims);
}

CTileTensor CTileTensor::getMultiplyPlainAndSum(const PTileTensor& other,
                                                int dim) const
{
  return changed<const PTileTensor&, int>(
      &CTileTensor::multiplyPlainAndSum, other, dim);
}

CTileTensor CTileTensor::getMatrixMultiplication(const TileTensor& other,
                                                 int sumDim) const
{
  if (other.getShape().isDiagonalized()) {
    if (sumDim != 0)
      other.getShape().reportError(
          "'other' has diagonalized shape: sumDim must be 0. Instead found " +
              std::to_string(sumDim),
          -1);
    CTileTensor res(*he);
    TTDiagUtils(other.getShape())
        .computeMatrixVectorMultiplication(res, other, *this);
    return res;
  }
  return other.getMultiplyAndSum(*this, sumDim);
}

} // namespace vantelis
