/*
 * Gives Python a list type, CTileVector, backed by CTileList, whose items are shared pointers to
 * CTile, each tied to its context. It also binds a NativeFunctionEvaluator whose total_product
 * consumes such a list. Tiles coming in from Python are copied into fresh elements with ownCopy,
 * so the list never aliases a caller's tile. Integer indexing and pop hand out the stored element
 * itself, and element assignment writes into it, so references taken from the list follow later
 * assignments. Slicing builds an independent list of copies, and indices follow Python's
 * negative-index rule through checkedIndex and slicePositions.
 */
#include "python/PyvantelisBindings.h"

#include <algorithm>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hebase/NativeFunctionEvaluator.h"
#include "hebase/utils/DecimalText.h"
#include "python/CTileList.h"
#include "python/ContextLifetime.h"

namespace py = pybind11;

namespace vantelis {

// Deep-copies every tile by value, in list order. This serves C++ calls that take a plain vector
// of tiles and lets a slice assignment read the list whole before writing it.
std::vector<CTile> CTileList::copyTiles() const
{
  std::vector<CTile> tiles;
  tiles.reserve(items.size());
  for (const auto& item : items)
    tiles.push_back(*item);
  return tiles;
}

namespace {

/// The tiles as elements of a list, each kept with its context.
std::vector<std::shared_ptr<CTile>> ownedItems(std::vector<CTile>&& tiles)
{
  std::vector<std::shared_ptr<CTile>> owned;
  owned.reserve(tiles.size());
  for (CTile& tile : tiles) {
    // Each tile is moved, not copied, into its new shared pointer. The context is then read from
    // the new object, since the source tile has been moved from.
    auto item = std::make_shared<CTile>(std::move(tile));
    const HeContext& he = item->getHeContext();
    owned.push_back(ContextLifetime::tie(std::move(item), he));
  }
  return owned;
}

} // namespace

// The new elements are built completely before items is touched, so a throw from ownedItems leaves
// the list unchanged.
void CTileList::appendTiles(std::vector<CTile>&& tiles)
{
  std::vector<std::shared_ptr<CTile>> owned = ownedItems(std::move(tiles));
  items.insert(items.end(), owned.begin(), owned.end());
}

// swap installs the new elements, and the old ones are released when owned goes out of scope. Any
// Python object still holding one of them keeps that element alive.
void CTileList::replaceTiles(std::vector<CTile>&& tiles)
{
  std::vector<std::shared_ptr<CTile>> owned = ownedItems(std::move(tiles));
  items.swap(owned);
}

// Used wherever a CTile arrives from Python or from another list. The element gets its own
// storage, so later writes through the list never reach the source tile.
std::shared_ptr<CTile> CTileList::ownCopy(const CTile& tile)
{
  return ContextLifetime::tie(std::make_shared<CTile>(tile), tile.getHeContext());
}

namespace {

/// Python's rule for one index: negative counts from the end once.
size_t checkedIndex(const CTileList& list, std::int64_t i, bool allowEnd = false)
{
  // With n = 3: i = -1 becomes 2, while i = -4 becomes -1 and raises IndexError. i = 3 raises
  // unless allowEnd is set, which insert sets so that insert(3, x) appends. Out-of-range positions
  // raise rather than being clamped.
  const auto n = static_cast<std::int64_t>(list.items.size());
  if (i < 0)
    i += n;
  if (i < 0 || i > n || (i == n && !allowEnd))
    throw py::index_error();
  return static_cast<size_t>(i);
}

/// The positions a slice selects, in the slice's own order.
std::vector<size_t> slicePositions(const CTileList& list, const py::slice& slice)
{
  size_t start = 0, stop = 0, step = 0, length = 0;
  // compute returns false only with a Python exception already set, so that exception is rethrown
  // as it is.
  if (!slice.compute(list.items.size(), &start, &stop, &step, &length))
    throw py::error_already_set();
  std::vector<size_t> positions;
  for (size_t k = 0; k < length; ++k) {
    positions.push_back(start);
    // step may be negative; stored in a size_t it wraps around, and the unsigned addition wraps
    // back. For five items and [::-2]: start 4, length 3, positions 4, 2, 0.
    start += step;
  }
  return positions;
}

/// The items of any iterable as tile copies; nothing is kept on failure.
std::vector<std::shared_ptr<CTile>> copiesOf(const py::iterable& items)
{
  std::vector<std::shared_ptr<CTile>> copies;
  for (py::handle item : items) {
    // None is refused with a clear TypeError before the cast. Any other non-CTile item fails in
    // the cast itself, and in both cases only the local copies are dropped.
    if (item.is_none())
      throw py::type_error("A CTileVector holds CTile objects, not None");
    copies.push_back(CTileList::ownCopy(item.cast<const CTile&>()));
  }
  return copies;
}

void bindList(py::module_& m)
{
  py::class_<CTileList>(m, "CTileVector", "A vector (list) of CTile objects.")
      .def(py::init<>())
      .def(py::init([](const CTileList& src) {
             CTileList copy;
             for (const auto& item : src.items)
               copy.items.push_back(CTileList::ownCopy(*item));
             return copy;
           }),
           "Copy constructor")
      .def("__repr__",
           [](const CTileList& self) {
             TextStream out;
             out << "CTileVector[";
             for (size_t i = 0; i < self.items.size(); ++i)
               out << (i == 0 ? "" : ", ") << *self.items[i];
             out << "]";
             return out.str();
           },
           "Return the canonical string representation of this list.")
      .def("append",
           [](CTileList& self, const CTile& x) { self.items.push_back(CTileList::ownCopy(x)); },
           "Add an item to the end of the list", py::arg("x"))
      .def(py::init([](const py::iterable& items) {
        CTileList list;
        list.items = copiesOf(items);
        return list;
      }))
      .def("clear", [](CTileList& self) { self.items.clear(); }, "Clear the contents")
      .def("extend",
           [](CTileList& self, const CTileList& other) {
             // Copies are collected first, so extending a list by itself reads only the original
             // items and adds exactly that many.
             std::vector<std::shared_ptr<CTile>> copies;
             for (const auto& item : other.items)
               copies.push_back(CTileList::ownCopy(*item));
             self.items.insert(self.items.end(), copies.begin(), copies.end());
           },
           "Extend the list by appending all the items in the given list", py::arg("L"))
      .def("extend",
           [](CTileList& self, const py::iterable& items) {
             // Copied first, so that a bad item leaves the list as it was.
             auto copies = copiesOf(items);
             self.items.insert(self.items.end(), copies.begin(), copies.end());
           },
           "Extend the list by appending all the items in the given list", py::arg("L"))
      .def("insert",
           [](CTileList& self, std::int64_t i, const CTile& x) {
             const size_t at = checkedIndex(self, i, true);
             self.items.insert(self.items.begin() + at, CTileList::ownCopy(x));
           },
           "Insert an item at a given position.", py::arg("i"), py::arg("x"))
      .def("pop",
           [](CTileList& self) {
             if (self.items.empty())
               throw py::index_error();
             // The stored shared pointer is returned, not a copy, so Python names bound to that
             // element earlier keep referring to the same tile.
             auto last = self.items.back();
             self.items.pop_back();
             return last;
           },
           "Remove and return the last item")
      .def("pop",
           [](CTileList& self, std::int64_t i) {
             const size_t at = checkedIndex(self, i);
             auto item = self.items[at];
             self.items.erase(self.items.begin() + at);
             return item;
           },
           "Remove and return the item at index ``i``", py::arg("i"))
      .def("__setitem__",
           [](CTileList& self, std::int64_t i, const CTile& x) {
             // In place, so that views of the element see the new content.
             *self.items[checkedIndex(self, i)] = x;
           })
      .def("__getitem__",
           [](const CTileList& self, const py::slice& slice) {
             CTileList part;
             for (size_t at : slicePositions(self, slice))
               part.items.push_back(CTileList::ownCopy(*self.items[at]));
             return part;
           },
           "Retrieve list elements using a slice object", py::arg("s"))
      .def("__setitem__",
           [](CTileList& self, const py::slice& slice, const CTileList& value) {
             const std::vector<size_t> positions = slicePositions(self, slice);
             // A slice assignment never changes the length; the sizes must match exactly, even for
             // a contiguous slice.
             if (positions.size() != value.items.size())
               throw std::runtime_error(
                   "Left and right hand size of slice assignment have different sizes!");
             // This very list is read whole before it is written; another
             // list is copied in tile by tile, with no second copy of it.
             if (&value == &self) {
               // Example: v[::-1] = v with three items gives positions 2, 1, 0. Writing directly
               // would set item 2 from item 0 and later set item 0 from the already overwritten
               // item 2. The snapshot keeps the original values.
               std::vector<CTile> tiles = value.copyTiles();
               for (size_t k = 0; k < positions.size(); ++k)
                 *self.items[positions[k]] = std::move(tiles[k]);
               return;
             }
             for (size_t k = 0; k < positions.size(); ++k)
               *self.items[positions[k]] = *value.items[k];
           },
           "Assign list elements using a slice object")
      .def("__delitem__",
           [](CTileList& self, std::int64_t i) {
             self.items.erase(self.items.begin() + checkedIndex(self, i));
           },
           "Delete the list elements at index ``i``")
      .def("__delitem__",
           [](CTileList& self, const py::slice& slice) {
             // From the highest position down, whatever the slice's direction,
             // so that every erase leaves the positions still to go in place.
             std::vector<size_t> positions = slicePositions(self, slice);
             // Example: [::2] over five items yields positions 0, 2, 4, which are erased as 4, 2,
             // 0.
             std::sort(positions.begin(), positions.end(), std::greater<size_t>());
             for (size_t at : positions)
               self.items.erase(self.items.begin() + at);
           },
           "Delete list elements using a slice object")
      .def("__getitem__",
           [](const CTileList& self, std::int64_t i) { return self.items[checkedIndex(self, i)]; },
           py::keep_alive<0, 1>())
      .def("__iter__",
           [](const CTileList& self) {
             // A snapshot of the elements: changing the list while iterating
             // cannot make the iterator walk freed memory, and as the elements
             // have owners of their own the list need not outlive it.
             py::list elements;
             // Each element is cast from its shared pointer, so the iterator yields the stored
             // tiles themselves, as integer indexing does.
             for (const auto& item : self.items)
               elements.append(py::cast(item));
             return py::iter(elements);
           })
      .def("__bool__", [](const CTileList& self) { return !self.items.empty(); },
           "Check whether the list is nonempty")
      .def("__len__", [](const CTileList& self) { return self.items.size(); });
}

void bindNativeEvaluator(py::module_& m)
{
  // keep_alive<1, 2> keeps the HeContext passed to the constructor alive for as long as the
  // evaluator, which receives it by reference.
  py::class_<NativeFunctionEvaluator>(m, "NativeFunctionEvaluator",
                                      "Class for holding functions supplied directly by "
                                      "underlying schemes.")
      .def(py::init<HeContext&>(), R"(
             A constructor from HeContext, constructs an empty object.

             :param he: The heContext.
             :type he: HeContext
             )",
           py::arg("he"), py::keep_alive<1, 2>())
      .def("power_in_place", &NativeFunctionEvaluator::powerInPlace, R"(
             Raises every slot in given CTile to the power of p, in place.

             :param c: CTile to work on.
             :type c: CTile
             :param p: power to raise by.
             :type p: int
             )",
           py::arg("c"), py::arg("p"))
      .def("total_product",
           [](const NativeFunctionEvaluator& self, const CTileList& v,
              const std::shared_ptr<HeContext>& he) {
             // An empty list raises ValueError, pybind11's mapping of std::invalid_argument,
             // before any result tile is created.
             if (v.items.empty())
               throw std::invalid_argument("Empty multiplicands vector");
             // The result tile is created for the given context, and the list's tiles are passed
             // as copies, so the list itself is not modified.
             auto res = ContextLifetime::make<CTile>(he);
             self.totalProduct(*res, v.copyTiles());
             return res;
           },
           R"(
             Compute product of given vector of CTiles elementwise.
             Does so in a depth-efficient manner.

             :param v: Vector of CTiles to multiply together.
             :type v: CTileVector
             :param he: The HeContext.
             :type he: HeContext
             :return: The multiplication result.
             :rtype: CTile
             )",
           py::arg("v"), py::arg("he"));
}

} // namespace

void bindCTileVector(py::module_& m)
{
  // bindList runs first so that CTileVector is already a registered type when total_product, which
  // takes one, is bound.
  bindList(m);
  bindNativeEvaluator(m);
}

} // namespace vantelis
