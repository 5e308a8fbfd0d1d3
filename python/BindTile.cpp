/*
 * Exposes the library's tile types to Python through pybind11: Tile as a base class with scale,
 * chain-index and slot-count accessors, and PTile as its plaintext subclass, which Python can
 * construct and copy. Every PTile that Python creates is built through ContextLifetime. It is
 * either made from a Python-held HeContext or tied to the context of the tile it copies, so the
 * tile's shared owner can also keep that context alive. bindTile has to run before bindPTile,
 * because pybind11 needs a base class registered before a class that names it as its base.
 */
#include "python/PyvantelisBindings.h"

#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/Tile.h"
#include "python/ContextLifetime.h"

namespace py = pybind11;

namespace vantelis {

namespace {

// Shared by the copy constructor, __copy__ and __deepcopy__, so all three give an independent
// PTile with the same context handling.
std::shared_ptr<PTile> copyPTile(const PTile& src)
{
  // tie hands the object back unchanged when the context pointer it ends up with is null, so a
  // copy whose context owner cannot be found is still returned, just without holding that context.
  return ContextLifetime::tie(std::make_shared<PTile>(src), src.getHeContext());
}

} // namespace

// Saveable must already be registered on the module, since it is named as Tile's base. No
// constructor is bound, so calling Tile() from Python raises TypeError and Tile objects only come
// from the library.
void bindTile(py::module_& m)
{
  // Held by std::shared_ptr, like PTile, so a shared_ptr<PTile> returned to Python can be passed
  // wherever a Tile is taken.
  py::class_<Tile, Saveable, std::shared_ptr<Tile>>(m, "Tile", R"(
             A class representing a tile: a vector of numbers, either encrypted or encoded.
             )")
      .def("set_scale", &Tile::setScale, R"(
             Sets the attached meta data scale of the plaintext / ciphertext.
             This may change the way its content are interpreted.

             :param scale: the new scale.
             :type scale: double
             :raises RuntimeError: If not supported.
             )",
           py::arg("scale"))
      .def("get_scale", &Tile::getScale, R"(
             Returns the attached meta data scale of the plaintext / ciphertext.

             :rtype: double
             )")
      .def("reduce_chain_index", &Tile::reduceChainIndex, R"(
             Reduces the chain-index property of the plaintext / ciphertext by 1.
             Ignored if not supported.

             :raises RuntimeError: If the chain index is already at its lowest value.
             )")
      .def("set_chain_index", &Tile::setChainIndex, R"(
             Sets the chain-index property of this object to equal the specified value.
             Can only be used if the value is less than or equal to the chain index
             of this object. Ignored if not supported.

             :param chain_index: The target value to set the chain index to.
             :type chain_index: int
             :raises RuntimeError: If the value is higher than the current chain index.
             )",
           py::arg("chain_index"))
      .def("get_chain_index", &Tile::getChainIndex, R"(
             Returns the value of the chain-index property of this object, which is a non-negative integer.
             Returns a negative value if not supported.

             :rtype: int
             )")
      .def("slot_count", &Tile::slotCount, R"(
             A Tile represents a plaintext / ciphertext consisting of multiple slots.
             This method returns the number of slots in this object.

             :rtype: int
             )");
}

// Both constructors and both copy hooks return a shared_ptr<PTile> built through ContextLifetime,
// so a PTile made from a context keeps that context alive after Python drops its own reference to
// it.
void bindPTile(py::module_& m)
{
  py::class_<PTile, Tile, std::shared_ptr<PTile>>(m, "PTile", R"(
             A class representing an encoded (unencrypted) plaintext.
             It is called a PTile because several of them are usually combined
             to hold a more complicated object such as a matrix.
             )")
      .def(py::init([](const std::shared_ptr<HeContext>& he) {
             // make remembers he as well as tying the new tile to it, so later lookups of this
             // context by address find its shared owner.
             return ContextLifetime::make<PTile>(he);
           }),
           R"(
             A constructor from HeContext, constructs an empty object.

             :param he: The heContext.
             :type he: HeContext
             )",
           py::arg("he"))
      .def(py::init(&copyPTile), R"(
             Copy constructor.

             :param src: Object to copy.
             :type src: PTile
             )",
           py::arg("src"))
      .def("add", &PTile::add, R"(
              Add content of another plaintext to this one, elementwise.
              Result is stored in place.

              :param other: Other plaintext to add.
              :type other: PTile
              )",
           py::arg("other"))
      .def("to_device", &PTile::toDevice, R"(
             Move this PTile to another device.

             :param type: The device type.
             :type type: DeviceType
             :param device_id: The device id, from 0 to n-1 for n devices of the type.
                               Defaults to 0.
             :type device_id: int
             )",
           py::arg("type"), py::arg("device_id") = 0)
      .def("get_current_device", &PTile::getCurrentDevice, R"(
            Returns the current device of this PTile.

            :rtype: DeviceType, int
            )")
      .def("is_all_zeroes", &PTile::isAllZeroes, R"(
             Returns true if this PTile encodes all zeroes plaintext,
             and false otherwise.

             :rtype: bool
             )")
      .def("__copy__", &copyPTile)
      .def(
          "__deepcopy__",
          [](const PTile& src, const py::dict&) { return copyPTile(src); },
          py::arg("memo"));
}

} // namespace vantelis
