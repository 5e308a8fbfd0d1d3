#include "math/CIBasedReducer.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "hebase/utils/Assert.h"

namespace vantelis {

CIBasedReducer::~CIBasedReducer() = default;

void CIBasedReducer::push(const CTile& t)
{
  const std::string operation = "CIBasedReducer::push";
  checkOperand(operation, t);
  // The merges the tile starts: with the pending tile at its chain index,
  // then their combination with the one at the combination's chain index,
  // and so on. A sum stays at its chain index, where no other waits.
  int ci = t.getChainIndex();
  while (cIToCTile.count(ci) > 0) {
    const int combined = checkCombination(operation, ci, ci);
    if (combined == ci || combined < 0)
      break;
    ci = combined;
  }
  ci = t.getChainIndex();
  cIToCTile.emplace(ci, t);
  ++count;
  mergeLevels(ci);
}

int CIBasedReducer::reduceLevel(int ci)
{
  auto it = cIToCTile.lower_bound(ci);
  if (it != cIToCTile.end() && it->first != ci)
    it = cIToCTile.end();
  always_assert(it != cIToCTile.end());
  auto second = std::next(it);
  if (second == cIToCTile.end() || second->first != ci)
    return -1;
  runReduce(second->second, it->second);
  const int combinedCi = second->second.getChainIndex();
  // The combination moves to the key of its chain index.
  auto node = cIToCTile.extract(second);
  cIToCTile.erase(it);
  node.key() = combinedCi;
  cIToCTile.insert(std::move(node));
  return combinedCi;
}

void CIBasedReducer::mergeLevels(int ci)
{
  while (ci != -1)
    ci = reduceLevel(ci);
}

void CIBasedReducer::checkFlush() const
{
  if (cIToCTile.size() < 2)
    return;
  // The chain indices alone, combined as flush combines the tiles: the two
  // highest first.
  std::vector<int> cis;
  cis.reserve(cIToCTile.size());
  for (const auto& pending : cIToCTile)
    cis.push_back(pending.first);
  while (cis.size() > 1) {
    const int combined = checkCombination("CIBasedReducer::flush", cis[0], cis[1]);
    if (combined < 0)
      return;
    cis.erase(cis.begin(), cis.begin() + 2);
    cis.insert(std::upper_bound(cis.begin(), cis.end(), combined,
                                std::greater<int>()),
               combined);
  }
}

void CIBasedReducer::flush()
{
  checkFlush();
  while (cIToCTile.size() > 1) {
    auto first = cIToCTile.begin();
    auto second = std::next(first);
    runReduce(first->second, second->second);
    const int ci = first->second.getChainIndex();
    auto node = cIToCTile.extract(first);
    cIToCTile.erase(second);
    node.key() = ci;
    cIToCTile.insert(std::move(node));
  }
  if (!cIToCTile.empty())
    *result = cIToCTile.begin()->second;
}

} // namespace vantelis
