#ifndef VANTELIS_MATH_IMPL_TTTILEMAPPINGREPOSITORY_H
#define VANTELIS_MATH_IMPL_TTTILEMAPPINGREPOSITORY_H

#include "hebase/utils/Printable.h"
#include "math/impl/TTTileMapping.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vantelis {

/// The process-wide cache of tile mappings, keyed by the text of the layout:
/// one table per layout serves every tensor of that layout.
class TTTileMappingRepository : public Printable
{
public:
  static TTTileMappingRepository& get();

  /// The mapping of the layout, built on its first request.
  std::shared_ptr<const TTTileMapping> getTileMapping(const TTShape& shape);

  /// The number of tensors served, over all mappings.
  int getNumTileTensors() const;

  /// Forgets every mapping; mappings still held by users stay alive.
  void clear();

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  ~TTTileMappingRepository() override;

private:
  TTTileMappingRepository();
  TTTileMappingRepository(const TTTileMappingRepository&) = delete;
  TTTileMappingRepository& operator=(const TTTileMappingRepository&) = delete;

  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<TTTileMapping>> mappings;
};

} // namespace vantelis

#endif
