#ifndef VANTELIS_MATH_CIBASEDREDUCER_H
#define VANTELIS_MATH_CIBASEDREDUCER_H

#include <functional>
#include <map>

#include "math/CTileReducer.h"

namespace vantelis {

/// Groups the pushed tiles by chain index and combines two as soon as they
/// share one, so that a product of tiles at different levels loses as few
/// levels as their chain indices allow.
class CIBasedReducer : public CTileReducer
{
public:
  using CTileReducer::CTileReducer;
  ~CIBasedReducer() override;

  void push(const CTile& t) override;
  /// Combines the remaining tiles, highest chain indices first, into the
  /// result; with nothing pushed the result is left as it is.
  void flush() override;
  /// Carries combinations down from chain index ci until no two pending
  /// tiles share a chain index.
  void mergeLevels(int ci);
  /// Combines the first two tiles at chain index ci; returns the chain
  /// index of the combination, or -1 when fewer than two tiles are there.
  int reduceLevel(int ci);

  const std::multimap<int, CTile, std::greater<int>>& getPending() const
  {
    return cIToCTile;
  }

private:
  /// Refuses a flush whose combinations cannot be made, before the first.
  void checkFlush() const;

  std::multimap<int, CTile, std::greater<int>> cIToCTile;
};

} // namespace vantelis

#endif
