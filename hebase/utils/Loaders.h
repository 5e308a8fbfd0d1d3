#ifndef VANTELIS_HEBASE_UTILS_LOADERS_H
#define VANTELIS_HEBASE_UTILS_LOADERS_H

#include <iosfwd>
#include <memory>
#include <string>

namespace vantelis {

class HeContext;
class CTile;
class PTile;

/// Loads a context of whatever registered backend wrote it. The context may
/// start anywhere in the stream; it is read from the current position.
std::shared_ptr<HeContext> loadHeContext(std::istream& in);
std::shared_ptr<HeContext> loadHeContextFromFile(const std::string& fileName);

/// Load a saved tile of the expected kind over a context already in memory;
/// the context must outlive the tiles.
std::shared_ptr<CTile> loadCTile(const HeContext& he, std::istream& in);
std::shared_ptr<CTile> loadCTileFromFile(const HeContext& he,
                                         const std::string& fileName);
std::shared_ptr<PTile> loadPTile(const HeContext& he, std::istream& in);
std::shared_ptr<PTile> loadPTileFromFile(const HeContext& he,
                                         const std::string& fileName);

} // namespace vantelis

#endif
