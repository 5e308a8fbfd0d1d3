#include "math/CTileReducer.h"

#include "hebase/utils/Assert.h"
#include "math/impl/WholeChange.h"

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
  if (count == 0) {
    *result = t;
  } else {
    WholeChange<CTile> whole(*result);
    runReduce(whole.get(), t);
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

void LeveledCTileReducer::push(const CTile& t)
{
  if (count == 0) {
    always_assert(levels.size() == 0);
    levels.reserve(1);
    *result = t;
    levels.push_back(0);
  } else if (levels.back() != 0) {
    partials.reserve(partials.size() + 1);
    levels.reserve(levels.size() + 1);
    partials.push_back(t);
    levels.push_back(0);
  } else {
    const int top = static_cast<int>(levels.size()) - 1;
    CTile merged = getCTileAt(top);
    runReduce(merged, t);
    foldDown(top, std::move(merged), 1, false);
  }
  ++count;
}

void LeveledCTileReducer::mergeLevels(bool force)
{
  if (levels.size() < 2)
    return;
  const int top = static_cast<int>(levels.size()) - 1;
  if (!force && levels[top] != levels[top - 1])
    return;
  foldDown(top, getCTileAt(top), levels[top], force);
}

void LeveledCTileReducer::foldDown(int position, CTile merged, int level,
                                   bool force)
{
  while (position >= 1 && (force || levels[position - 1] == level)) {
    CTile lower = getCTileAt(position - 1);
    runReduce(lower, merged);
    merged = std::move(lower);
    level = levels[position - 1] + 1;
    --position;
  }
  getCTileAt(position) = std::move(merged);
  levels[position] = level;
  partials.erase(partials.begin() + position, partials.end());
  levels.resize(static_cast<size_t>(position) + 1);
}

void LeveledCTileReducer::flush() { mergeLevels(true); }

} // namespace vantelis
