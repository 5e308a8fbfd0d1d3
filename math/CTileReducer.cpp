#include "math/CTileReducer.h"

#include "hebase/utils/Assert.h"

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

void CTileReducer::runReduce(CTile& a, const CTile& b) const
{
  if (function)
    function(a, b);
  else
    (a.*operation)(b);
}

void SimpleCTileReducer::push(const CTile& t)
{
  if (count == 0)
    *result = t;
  else
    runReduce(*result, t);
  ++count;
}

LeveledCTileReducer::~LeveledCTileReducer() = default;

CTile& LeveledCTileReducer::getCTileAt(int i)
{
  if (i == 0)
    return *result;
  return partials.at(i - 1);
}

void LeveledCTileReducer::push(const CTile& t)
{
  if (count == 0) {
    always_assert(levels.size() == 0);
    *result = t;
    levels.push_back(0);
  } else if (levels.back() != 0) {
    partials.push_back(t);
    levels.push_back(0);
  } else {
    runReduce(getCTileAt(static_cast<int>(levels.size()) - 1), t);
    levels.back() = 1;
    mergeLevels(false);
  }
  ++count;
}

void LeveledCTileReducer::mergeLevels(bool force)
{
  while (levels.size() >= 2) {
    const size_t last = levels.size() - 1;
    if (!force && levels[last] != levels[last - 1])
      return;
    runReduce(getCTileAt(static_cast<int>(last) - 1),
              getCTileAt(static_cast<int>(last)));
    partials.pop_back();
    levels.pop_back();
    ++levels.back();
  }
}

void LeveledCTileReducer::flush() { mergeLevels(true); }

} // namespace vantelis
