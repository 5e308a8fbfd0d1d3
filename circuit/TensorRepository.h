#ifndef VANTELIS_CIRCUIT_TENSORREPOSITORY_H
#define VANTELIS_CIRCUIT_TENSORREPOSITORY_H

#include <atomic>
#include <complex>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "hebase/utils/SaveableBasic.h"
#include "math/ComplexTensor.h"
#include "math/DoubleTensor.h"
#include "math/TTShape.h"

namespace vantelis {

class TTTileMapping;

/// One stored tensor: exactly one of the two tensors holds values.
struct TensorRepositoryEntry
{
  DoubleTensor doubleTensor;
  ComplexTensor complexTensor;
  TTShape shape;
  std::shared_ptr<const TTTileMapping> tileMapping;
};

/// The plain tensors a recording saw, stored once per encoded tile tensor,
/// so that the circuit keeps one small node per tile (tensor id and tile
/// index) instead of the tile's slot values. Also hands out tensor ids.
///
/// add and remove lock; extraction, save and load do not, and must not run
/// at the same time as add or remove (several extractions may).
class TensorRepository : public SaveableBasic
{
public:
  static constexpr std::size_t MAX_SAVED_ENTRIES = 100000;

  TensorRepository() = default;
  ~TensorRepository() override;

  /// Stores copies of the tensor and shape under id; the first tensor of an
  /// id stays.
  void add(int id, const DoubleTensor& tensor, const TTShape& shape);
  void add(int id, const ComplexTensor& tensor, const TTShape& shape);

  /// An absent id is not an error.
  void remove(int id);

  /// Whether the entry of id holds complex values; throws for an absent id.
  bool isComplex(int id) const;

  /// The slot values of tile tileIndex of tensor id, as the tile-tensor
  /// encoder places them (0 in slots holding no element). The real form
  /// leaves out empty for a complex entry and the complex form for a real
  /// one, so a caller that does not know the kind asks for real values
  /// first.
  void extractTileValues(std::vector<double>& out, int id, int tileIndex) const;
  void extractTileValues(std::vector<std::complex<double>>& out, int id,
                         int tileIndex) const;

  /// Takes the next tensor id (atomic).
  int takeNextTensorId() { return nextTensorId.fetch_add(1); }
  int getNextTensorId() const { return nextTensorId.load(); }
  int getNumEntries() const { return static_cast<int>(entries.size()); }

  /// Written without a header, inside the circuit's saved form.
  std::streamoff save(std::ostream& out) const override;
  std::streamoff load(std::istream& in) override;

private:
  const TensorRepositoryEntry& getEntry(int id) const;

  std::map<int, TensorRepositoryEntry> entries;
  std::atomic<int> nextTensorId{1};
  std::mutex mutex;
};

} // namespace vantelis

#endif
