#ifndef VANTELIS_PYTHON_CTILELIST_H
#define VANTELIS_PYTHON_CTILELIST_H

#include <memory>
#include <vector>

namespace vantelis {

class CTile;

/// The Python list of ciphertext tiles. Each element is held by its own
/// shared owner, so a Python view of an element stays valid (detached) after
/// the list drops or moves it, while changes made through a view of an
/// element still in the list change that element.
class CTileList
{
public:
  std::vector<std::shared_ptr<CTile>> items;

  /// Independent copies of the tiles, for library calls that take a vector.
  std::vector<CTile> copyTiles() const;

  /// Appends tiles made by a library call, each kept with its context; all
  /// or none.
  void appendTiles(std::vector<CTile>&& tiles);

  /// Holds exactly the given tiles afterwards, or is left as it was.
  void replaceTiles(std::vector<CTile>&& tiles);

  /// A new element: a copy of tile that keeps the tile's context alive.
  static std::shared_ptr<CTile> ownCopy(const CTile& tile);
};

} // namespace vantelis

#endif
