#include "math/CIBasedReducer.h"

#include <iterator>

#include "hebase/utils/Assert.h"

namespace vantelis {

CIBasedReducer::~CIBasedReducer() = default;

void CIBasedReducer::push(const CTile& t)
{
  ++count;
  const int ci = t.getChainIndex();
  cIToCTile.emplace(ci, t);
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
  CTile combined = second->second;
  runReduce(combined, it->second);
  const int combinedCi = combined.getChainIndex();
  cIToCTile.erase(it);
  cIToCTile.erase(second);
  cIToCTile.emplace(combinedCi, std::move(combined));
  return combinedCi;
}

void CIBasedReducer::mergeLevels(int ci)
{
  while (ci != -1)
    ci = reduceLevel(ci);
}

void CIBasedReducer::flush()
{
  while (cIToCTile.size() > 1) {
    auto first = cIToCTile.begin();
    auto second = std::next(first);
    CTile combined = first->second;
    runReduce(combined, second->second);
    cIToCTile.erase(first);
    cIToCTile.erase(second);
    const int ci = combined.getChainIndex();
    cIToCTile.emplace(ci, std::move(combined));
  }
  if (!cIToCTile.empty())
    *result = cIToCTile.begin()->second;
}

} // namespace vantelis
