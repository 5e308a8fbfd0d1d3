#ifndef VANTELIS_MATH_CTILEREDUCER_H
#define VANTELIS_MATH_CTILEREDUCER_H

#include <vector>

#include "hebase/CTile.h"

namespace vantelis {

/// Folds a stream of tiles into the caller's result tile with one binary
/// tile operation (a sum with CTile::add, a product with CTile::multiply).
/// Push every tile, then flush; a reducer serves one reduction. The shape
/// of the reduction tree is the subclass's choice and decides the depth of
/// a product. A push or a flush refused on the way leaves the result and
/// the pending tiles as they were.
class CTileReducer
{
public:
  using Function = void (*)(CTile&, const CTile&);
  using Operation = void (CTile::*)(const CTile&);

  CTileReducer(CTile& result, Operation operation);
  CTileReducer(CTile& result, Function function);
  virtual ~CTileReducer();

  CTileReducer(const CTileReducer&) = delete;
  CTileReducer& operator=(const CTileReducer&) = delete;

  virtual void push(const CTile& t) = 0;
  virtual void flush();

  int getCount() const { return count; }

protected:
  /// a = a o b.
  void runReduce(CTile& a, const CTile& b) const;

  CTile* result;
  Function function = nullptr;
  Operation operation = nullptr;
  int count = 0;
};

/// Folds each tile into the result as it arrives: a chain, fit for sums.
class SimpleCTileReducer : public CTileReducer
{
public:
  using CTileReducer::CTileReducer;
  void push(const CTile& t) override;
};

/// Combines tiles pairwise like a binary counter, so n tiles form a
/// balanced tree of depth ceil(log2 n) whatever their chain indices.
class LeveledCTileReducer : public CTileReducer
{
public:
  using CTileReducer::CTileReducer;
  ~LeveledCTileReducer() override;

  void push(const CTile& t) override;
  void flush() override;
  /// Folds the last two pending partials while their heights agree, or
  /// regardless of the heights when forced.
  void mergeLevels(bool force);
  /// 0 is the result tile; i > 0 the i-th pending partial after it.
  CTile& getCTileAt(int i);
  const std::vector<int>& getLevels() const { return levels; }

private:
  /// Folds merged, of the given height, into the partials below position
  /// while their heights agree (every one when forced), on copies, and then
  /// makes the fold the partial at the position it reached: the partials
  /// change only once every product has succeeded.
  void foldDown(int position, CTile merged, int level, bool force);

  std::vector<CTile> partials;
  /// Height of the combination tree of each pending partial.
  std::vector<int> levels;
};

} // namespace vantelis

#endif
