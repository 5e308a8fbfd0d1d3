#ifndef VANTELIS_CIRCUIT_CTXTCACHE_H
#define VANTELIS_CIRCUIT_CTXTCACHE_H

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "circuit/Types.h"
#include "hebase/utils/Saveable.h"

namespace vantelis {

class HeContext;
class Tile;
class CTile;
class PTile;
class CTileTensor;

namespace circuit {

class CacheHub;

/// The store through which a circuit run exchanges values with its caller:
/// tiles by circuit id and by label, and the raw values of the circuit's
/// unlabeled inputs. This base keeps the raw values (and saves them) and the
/// memory count; the tile stores are the concrete caches' own, so their
/// operations throw here.
class CtxtCache : public Saveable
{
public:
  /// Where a cache keeps its tiles.
  struct CacheInfo
  {
    int type = 0; ///< 0 main memory, 1 disk, 2 device memory
    int deviceId = 0;
    std::string toString() const;
  };

  explicit CtxtCache(const HeContext& he);
  ~CtxtCache() override;

  int getContextId() const override;
  void saveImpl(std::ostream& out) const override;
  void loadImpl(std::istream& in) override;

  virtual std::shared_ptr<Tile> getAndDeleteById(const std::uint64_t& id);
  virtual void encrypt();
  virtual bool getById(std::shared_ptr<Tile>& tile, const std::uint64_t& id);
  virtual bool getById(std::shared_ptr<Tile>& tile,
                       const std::uint64_t& id) const;
  virtual void merge(CtxtCache& other);
  virtual void setByIdCopy(const std::uint64_t& id, const Tile& tile);
  virtual void setByIdMove(const std::uint64_t& id, Tile&& tile);
  virtual void setPtxtById(const std::uint64_t& id, PTile&& tile);
  virtual void removeById(const std::uint64_t& id);
  virtual bool hasByLabel(const std::string& label) const;
  virtual bool isReadyByLabel(const std::string& label) const;
  virtual void setByLabelCopy(const std::string& label, const CTile& tile);
  /// One label per tile: label + "-tensor-" + (flat index + 1).
  virtual void setByLabelCopy(const std::string& label,
                              const CTileTensor& tensor);
  virtual void setByLabelMove(const std::string& label, CTile& tile);
  virtual void setByLabelShare(const std::string& label,
                               std::shared_ptr<CTile> tile);
  virtual std::int64_t getMemoryUsed() const;

  bool getCtxtById(std::shared_ptr<CTile>& out, const std::uint64_t& id);
  bool getPtxtById(std::shared_ptr<PTile>& out, const std::uint64_t& id);

  /// Keeps the first values given for an id.
  void setById(const std::uint64_t& id,
               const std::vector<std::complex<double>>& values, int chainIndex);
  const std::map<std::uint64_t, LeveledRawValues>& getRawValuesById() const
  {
    return rawValuesById;
  }

  void setCacheHub(CacheHub* hub) { cacheHub = hub; }
  CacheHub* getCacheHub() const;

protected:
  /// The caller holds the cache's mutex.
  void updateMemoryUsedUnsafe(std::shared_ptr<Tile> tile, bool add);

  const HeContext* he;
  mutable std::mutex mutex;
  std::map<std::uint64_t, LeveledRawValues> rawValuesById;
  std::int64_t memoryUsed = 0;
  CacheHub* cacheHub = nullptr;
};

} // namespace circuit
} // namespace vantelis

#endif
