/*
 * Implements the tile reducers. The base class keeps a pointer to the caller's result tile and
 * either a CTile member operation or a free function, and runReduce applies whichever is set. Its
 * check helpers refuse a foreign tile and a combination with no keys or levels before any tile
 * changes. SimpleCTileReducer folds each tile straight into the result. LeveledCTileReducer keeps
 * the result plus a stack of partials, whose heights are in levels, and merges the top two while
 * their heights match; flush then forces every remaining merge.
 */
#include "math/CTileReducer.h"

#include <algorithm>

#include "hebase/HeContext.h"
#include "hebase/utils/Assert.h"
#include "math/impl/FunctionEvaluatorChecks.h"

namespace vantelis {

CTileReducer::CTileReducer(CTile& result, Operation operation)
    : result(&result), operation(operation)
{
}

CTileReducer::CTileReducer(CTile& result, Function function)
    : result(&result), function(function)
{
}

CTileReducer::~CTileReducer() = default;

void CTileReducer::flush() {}

// Each constructor sets only one of function and operation, and the other stays nullptr; a set
// function takes precedence.
void CTileReducer::runReduce(CTile& a, const CTile& b) const
{
  if (function)
    function(a, b);
  else
    (a.*operation)(b);
}

bool CTileReducer::isProduct() const
{
  return operation == &CTile::multiply;
}

bool CTileReducer::isSum() const
{
  return operation == &CTile::add || operation == &CTile::addRaw ||
         operation == &CTile::sub || operation == &CTile::subRaw;
}

bool CTileReducer::tracksChainIndices() const
{
  // Automatic bootstrapping refreshes the operands of a product on the way,
  // and an operation of the caller's own is known only by its results.
  return isSum() ||
         (isProduct() && !result->getHeContext().getAutomaticBootstrapping());
}

void CTileReducer::checkOperand(const std::string& operation,
                                const CTile& t) const
{
  fe_checks::requireContext(operation, result->getHeContext(), t);
}

// The keys are checked even when chain indices are not tracked. Example: a product of tiles at 5
// and 3 checks one level at 3 and returns 2. A sum of the same tiles returns 3. An operation that
// is not tracked returns -1.
int CTileReducer::checkCombination(const std::string& operation, int ciA,
                                   int ciB) const
{
  const HeContext& he = result->getHeContext();
  fe_checks::Needs needs;
  needs.products = isProduct();
  fe_checks::requireKeys(operation, he, needs);
  if (!tracksChainIndices())
    return -1;
  const int lower = std::min(ciA, ciB);
  if (!isProduct())
    return lower;
  needs.depth = 1;
  needs.refresh = fe_checks::Refresh::AUTOMATIC;
  fe_checks::requireLevels(operation, he, lower, needs);
  return lower - 1;
}

void SimpleCTileReducer::push(const CTile& t)
{
  checkOperand("SimpleCTileReducer::push", t);
  // The first tile is only copied, so it needs no combination check.
  if (count == 0) {
    *result = t;
  } else {
    checkCombination("SimpleCTileReducer::push", result->getChainIndex(),
                     t.getChainIndex());
    runReduce(*result, t);
  }
  ++count;
}

LeveledCTileReducer::~LeveledCTileReducer() = default;

CTile& LeveledCTileReducer::getCTileAt(int i)
{
  if (i == 0)
    return *result;
  return partials.at(i - 1);
}

void LeveledCTileReducer::checkFold(const std::string& operation, int top,
                                    int ci, int level, bool force)
{
  // The loop stops once ci is -1, so untracked operations check only the first combination. level
  // becomes the height the merged partial reaches, and it is compared with the next partial down.
  for (int position = top;
       ci >= 0 && position >= 1 && (force || levels[position - 1] == level);
       --position) {
    ci = checkCombination(operation, getCTileAt(position - 1).getChainIndex(),
                          ci);
    level = levels[position - 1] + 1;
  }
}

void LeveledCTileReducer::push(const CTile& t)
{
  checkOperand("LeveledCTileReducer::push", t);
  // All checks run before anything changes, so a refused push leaves the result, the partials,
  // levels and count untouched.
  if (count > 0 && levels.back() == 0) {
    // The tile merges with the last partial, and the merge goes on down
    // while the heights agree.
    const int top = static_cast<int>(levels.size()) - 1;
    const int ci = checkCombination("LeveledCTileReducer::push",
                                    getCTileAt(top).getChainIndex(),
                                    t.getChainIndex());
    checkFold("LeveledCTileReducer::push", top, ci, 1, false);
  }
  if (count == 0) {
    always_assert(levels.size() == 0);
    *result = t;
    levels.push_back(0);
  } else if (levels.back() != 0) {
    partials.push_back(t);
    levels.push_back(0);
  } else {
    // Example: levels [2,1,0] plus t gives [2,1,1]. mergeLevels then folds to [2,2] and then to
    // [3].
    runReduce(getCTileAt(static_cast<int>(levels.size()) - 1), t);
    levels.back() = 1;
    mergeLevels(false);
  }
  ++count;
}

void LeveledCTileReducer::mergeLevels(bool force)
{
  // The whole cascade is checked before the loop below combines any tile.
  if (levels.size() >= 2) {
    const int top = static_cast<int>(levels.size()) - 1;
    if (force || levels[top] == levels[top - 1])
      checkFold("LeveledCTileReducer::mergeLevels", top,
                getCTileAt(top).getChainIndex(), levels[top], force);
  }
  while (levels.size() >= 2) {
    const size_t last = levels.size() - 1;
    if (!force && levels[last] != levels[last - 1])
      return;
    // The last partial is folded into the one below, then dropped, and the height of the one below
    // rises. With force, heights are ignored, so everything ends in the result: levels [3,1]
    // become [4].
    runReduce(getCTileAt(static_cast<int>(last) - 1),
              getCTileAt(static_cast<int>(last)));
    partials.pop_back();
    levels.pop_back();
    ++levels.back();
  }
}

// With nothing pushed, levels is empty and the result is left untouched.
void LeveledCTileReducer::flush() { mergeLevels(true); }

} // namespace vantelis
