#ifndef VANTELIS_MATH_CTILEREDUCER_H
#define VANTELIS_MATH_CTILEREDUCER_H

#include <string>
#include <vector>

#include "hebase/CTile.h"

namespace vantelis {

/// Folds a stream of tiles into the caller's result tile with one binary
/// tile operation (a sum with CTile::add, a product with CTile::multiply).
/// Push every tile, then flush; a reducer serves one reduction. The shape
/// of the reduction tree is the subclass's choice and decides the depth of
/// a product.
///
/// A push or a flush checks first what can refuse it: a tile of another
/// context than the result, a product on a context without relinearisation
/// keys, and, where the context does not refresh products by itself, a
/// product at chain index 0 anywhere in the merges it starts. A
/// refused call leaves the result, the pending tiles and the count as they
/// were; a failure inside the merges (memory) leaves them partly combined,
/// and the reducer is then to be discarded.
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

  /// Whether the operation is CTile::multiply, or a sum or difference of
  /// CTile.
  bool isProduct() const;
  bool isSum() const;
  /// Whether the chain index of a combination is known from those of its
  /// operands, so that the levels of merges can be checked ahead.
  bool tracksChainIndices() const;
  /// Refuses a tile to push of another context than the result.
  void checkOperand(const std::string& operation, const CTile& t) const;
  /// Refuses combining tiles at chain indices ciA and ciB: a product on a
  /// context without relinearisation keys, and, where tracksChainIndices, a
  /// product with no level left. Returns the chain index of the
  /// combination, or -1 where it cannot be told ahead.
  int checkCombination(const std::string& operation, int ciA, int ciB) const;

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
  /// Checks the fold of a partial at chain index ci and of the given height,
  /// at position top, into the partials below it while their heights agree
  /// (every one when forced).
  void checkFold(const std::string& operation, int top, int ci, int level,
                 bool force);

  std::vector<CTile> partials;
  /// Height of the combination tree of each pending partial.
  std::vector<int> levels;
};

} // namespace vantelis

#endif
