/*
 * Binds CTile to Python with Tile as its base and std::shared_ptr as its holder. Every binding
 * that makes a new CTile goes through ContextLifetime, which ties the tile to its HeContext: the
 * context constructor, the copy constructor, __copy__, __deepcopy__ and each get_* method that
 * returns a tile. The in-place operations are bound straight to their member functions. Overloaded
 * members such as addScalar, multiplyScalar and innerSum are picked out with static_cast, one def
 * per overload under a shared Python name. get_he_context reverses the tie and looks up the shared
 * context recorded for the tile's context.
 */
#include "python/PyvantelisBindings.h"

#include <complex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <pybind11/complex.h>
#include <pybind11/stl.h>

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "python/ContextLifetime.h"

namespace py = pybind11;

namespace vantelis {

namespace {

// Every CTile handed to Python keeps its context alive.
std::shared_ptr<CTile> share(CTile&& tile)
{
  // The context is read into he before the call below. Within one call expression the order in
  // which arguments are evaluated is unspecified, so calling getHeContext next to std::move(tile)
  // could read a tile that has already been moved from. Taking the reference first means tie gets
  // the context of the tile that make_shared has just taken over.
  const HeContext& he = tile.getHeContext();
  // make_shared moves the tile into a new heap object, and tie returns that same pointer after
  // linking it to he. The result is a std::shared_ptr<CTile>, the holder type declared for the
  // class, so pybind11 can store it as the Python object's holder without converting it. The
  // file's opening comment relies on this being the only route by which the helpers below give
  // tiles to Python.
  return ContextLifetime::tie(std::make_shared<CTile>(std::move(tile)), he);
}

// Makes a new CTile with CTile's copy constructor and shares it, so the copy is tied to the same
// context as src. The Python copy constructor, __copy__ and __deepcopy__ all use this one
// function, so all three behave the same. __deepcopy__ ignores its memo dict, so a tile that
// appears twice in the object graph being deep-copied is copied twice.
std::shared_ptr<CTile> copyCTile(const CTile& src) { return share(CTile(src)); }

// A const method that makes a new CTile, as a binding that shares the result.
template <class... Args>
auto sharingResult(CTile (CTile::*method)(Args...) const)
{
  // Captures the member pointer by value. The lambda's parameters are const CTile& followed by the
  // method's own parameter types, so pybind11 infers the Python signature from them, and the
  // py::arg names given at each def line up with those parameters. Only const methods that return
  // a CTile by value fit this template. Passing a non-const method or one that returns a reference
  // would fail to compile, not change behaviour.
  return [method](const CTile& self, Args... args) {
    // Args are the method's declared parameter types, not deduced ones, so std::forward passes
    // each argument on exactly as declared: a reference parameter stays a reference to the
    // caller's object, and a by-value parameter is moved in. The new CTile the method returns is a
    // temporary and goes straight into share, which takes it with its context.
    return share((self.*method)(std::forward<Args>(args)...));
  };
}

} // namespace

// Several Python names are bound more than once: add_scalar, multiply_scalar, multiply_scalar_raw
// and inner_sum. pybind11 first tries every overload without implicit conversions, in the order
// registered, and only then tries them again with conversions. So add_scalar(3) reaches the int
// overload, add_scalar(2.5) the double one and add_scalar(1j) the complex one, whatever order they
// are listed in. inner_sum() with no arguments and inner_sum(rot1, rot2) differ in arity, and
// reverse defaults to false, so these two calls cannot be confused.
void bindCTile(py::module_& m)
{
  // Tile must already be registered with pybind11 when this runs, because naming a base looks up
  // its registered type. The shared_ptr holder is what share and ContextLifetime::make return, so
  // pybind11 can take their results as the holder directly. Methods bound from the base or from
  // CTile take a Python CTile as self.
  py::class_<CTile, Tile, std::shared_ptr<CTile>>(m, "CTile", R"(
             A class representing a ciphertext.
             It is called a tile because several of them together usually hold a
             larger object such as a matrix. Effects at the scheme level (for
             example on the chain index) are documented with the underlying scheme.
             )")
      .def(py::init([](const std::shared_ptr<HeContext>& he) {
             // The empty tile is built on he through ContextLifetime::make, not constructed
             // directly, so a tile created from Python is tied to its context in the same way as
             // the tiles that share hands out. A plain CTile constructor here would leave
             // get_he_context unable to find the context for tiles made this way.
             return ContextLifetime::make<CTile>(he);
           }),
           R"(
             A constructor from HeContext, constructs an empty object.

             :param he: The HeContext.
             :type he: HeContext
             )",
           py::arg("he"))
      .def(py::init(&copyCTile), R"(
             Copy constructor.

             :param src: Object to copy.
             :type src: CTile
             )",
           py::arg("src"))
      .def("__copy__", &copyCTile)
      .def("__deepcopy__",
           [](const CTile& src, const py::dict&) { return copyCTile(src); })
      .def("conjugate", &CTile::conjugate, R"(
             Conjugates contents of this CTile in place, elementwise.
             For non-complex numbers this has no effect.
             Depending on scheme, this may perform some additional light-weight
             tasks allowing for a smooth sequence of operations.
             Use conjugate_raw() to get the scheme's raw conjugate operation.
             )")
      .def("get_conjugate", sharingResult(&CTile::getConjugate), R"(
             Returns the result of conjugating contents of this CTile, elementwise.
             For non-complex numbers this has no effect.
             Depending on scheme, this may perform some additional light-weight
             tasks allowing for a smooth sequence of operations.
             Use conjugateRaw() to get the scheme's raw conjugate operation.

             :rtype: CTile
             )")
      .def("conjugate_raw", &CTile::conjugateRaw, R"(
             See conjugate().
             )")
      .def("add", &CTile::add, R"(
             Add content of another ciphertext to this one, elementwise.
             Result is stored in place.
             Depending on scheme, this may perform some additional light-weight
             tasks allowing for a smooth sequence of operations.
             Use add_raw() to get the scheme's raw addition operation.

             :param other: Other ciphertext to add.
             :type other: CTile
             )",
           py::arg("other"))
      .def("add_raw", &CTile::addRaw, R"(
             See add().

             :param other: Other ciphertext to add.
             :type other: CTile
             )",
           py::arg("other"))
      .def("add_tile", &CTile::addTile, R"(
             Calls add(CTile) or add_plain(PTile) depending on argument type.

             :param other: Other object to add.
             :type other: Tile
             )",
           py::arg("other"))
      .def("add_tile_raw", &CTile::addTileRaw, R"(
             Calls add_raw(CTile) or add_plain_raw(PTile) depending on argument type.

             :param other: Other object to add.
             :type other: Tile
             )",
           py::arg("other"))
      .def("sub_tile", &CTile::subTile, R"(
             Calls sub(CTile) or sub_plain(PTile) depending on argument type.

             :param other: Other object to subtract.
             :type other: Tile
             )",
           py::arg("other"))
      .def("sub_tile_raw", &CTile::subTileRaw, R"(
             Calls sub_raw(CTile) or sub_plain_raw(PTile) depending on argument type.

             :param other: Other object to subtract.
             :type other: Tile
             )",
           py::arg("other"))
      .def("multiply_tile", &CTile::multiplyTile, R"(
             Calls multiply(CTile) or multiply_plain(PTile) depending on argument type.

             :param other: Other object to multiply.
             :type other: Tile
             )",
           py::arg("other"))
      .def("multiply_tile_raw", &CTile::multiplyTileRaw, R"(
             Calls multiply_raw(CTile) or multiply_plain_raw(PTile) depending on
             argument type.

             :param other: Other object to multiply.
             :type other: Tile
             )",
           py::arg("other"))
      .def("multiply", &CTile::multiply, R"(
             Multiplies this ciphertext by another one, elementwise, in place.
             Depending on scheme, this may perform some additional light-weight
             tasks allowing for a smooth sequence of operations, such as
             relinearization and rescaling.
             Use multiply_raw() to get the scheme's raw multiplication operation.

             :param other: Other ciphertext to multiply.
             :type other: CTile
             )",
           py::arg("other"))
      .def("multiply_raw", &CTile::multiplyRaw, R"(
             See multiply().

             :param other: Other ciphertext to multiply.
             :type other: CTile
             )",
           py::arg("other"))
      .def("get_multiply", sharingResult(&CTile::getMultiply), R"(
             Returns the result of multiplication of this and other CTile.
             Relies on CTile::multiply().

             :param other: Other ciphertext to multiply.
             :type other: CTile
             :rtype: CTile
             )",
           py::arg("other"))
      .def("get_multiply_raw", sharingResult(&CTile::getMultiplyRaw), R"(
             Returns the result of raw multiplication of this and other
             CTile. Relies on CTile::multiplyRaw().

             :param other: Other ciphertext to multiply.
             :type other: CTile
             :rtype: CTile
             )",
           py::arg("other"))
      .def("sub", &CTile::sub, R"(
             Subtracts the content of another ciphertext from this one, elementwise.
             Result is stored in place.
             Depending on scheme, this may perform some additional light-weight
             tasks allowing for a smooth sequence of operations.
             Use sub_raw() to get the scheme's raw subtraction operation.

             :param other: Other ciphertext to sub.
             :type other: CTile
             )",
           py::arg("other"))
      .def("sub_raw", &CTile::subRaw, R"(
             See sub().

             :param other: Other ciphertext to sub.
             :type other: CTile
             )",
           py::arg("other"))
      .def("add_plain", &CTile::addPlain, R"(
             Adds the content of a plaintext to this ciphertext, elementwise.
             Result is stored in place.
             Use add_plain_raw() to get the scheme's raw operation.

             :param other: Other PTile to add.
             :type other: PTile
             )",
           py::arg("other"))
      .def("add_plain_raw", &CTile::addPlainRaw, R"(
             See add_plain().

             :param other: Other PTile to add.
             :type other: PTile
             )",
           py::arg("other"))
      .def("sub_plain", &CTile::subPlain, R"(
             Subtracts the content of a plaintext from this ciphertext, elementwise.
             Result is stored in place.
             Use sub_plain_raw() to get the scheme's raw operation.

             :param other: Other PTile to sub.
             :type other: PTile
             )",
           py::arg("other"))
      .def("sub_plain_raw", &CTile::subPlainRaw, R"(
             See sub_plain().

             :param other: Other PTile to sub.
             :type other: PTile
             )",
           py::arg("other"))
      .def("multiply_plain", &CTile::multiplyPlain, R"(
             Multiplies this ciphertext by a plaintext, elementwise, in place.
             Use multiply_plain_raw() to get the scheme's raw operation.

             :param other: Other PTile to multiply.
             :type other: PTile
             )",
           py::arg("other"))
      .def("multiply_plain_raw", &CTile::multiplyPlainRaw, R"(
             See multiply_plain().

             :param other: Other PTile to multiply.
             :type other: PTile
             )",
           py::arg("other"))
      .def("get_multiply_plain", sharingResult(&CTile::getMultiplyPlain), R"(
             Returns the result of multiplication of this and a PTile.
             Relies on CTile::multiplyPlain().

             :param other: Other PTile to multiply.
             :type other: PTile
             :rtype: CTile
             )",
           py::arg("other"))
      .def("get_multiply_plain_raw", sharingResult(&CTile::getMultiplyPlainRaw), R"(
             Returns the result of raw multiplication of this and a PTile.
             Relies on CTile::multiplyPlainRaw().

             :param other: Other PTile to multiply.
             :type other: PTile
             :rtype: CTile
             )",
           py::arg("other"))
      .def("square", &CTile::square, R"(
             squares contents of this CTile in place, elementwise.
             Depending on scheme, this may perform some additional light-weight
             tasks allowing for a smooth sequence of operations.
             Use square_raw() to get the scheme's raw square operation.
             )")
      .def("square_raw", &CTile::squareRaw, R"(
             See square().
             )")
      .def("rotate", &CTile::rotate, R"(
             Rotate left.
             For an offset of n, the element at slots 10 will move to slot 10-n.
             The first n elements are rotated back to be last.

             :param n: Rotate offset.
             :type n: int
             )",
           py::arg("n"))
      .def("multiply_by_changing_scale", &CTile::multiplyByChangingScale, R"(
             Multiplies all slots by a factor by changing the attached scale.

             :param factor: The factor to multiply by.
             :type factor: float
             :raises RuntimeError: If not supported.
             )",
           py::arg("factor"))
      .def("add_scalar",
           static_cast<void (CTile::*)(const std::complex<double>&)>(&CTile::addScalar),
           R"(
             Adds a complex scalar value to all slots in this ciphertext.

             :param scalar: value to add.
             :type scalar: complex
             )",
           py::arg("scalar"))
      .def("add_scalar", static_cast<void (CTile::*)(double)>(&CTile::addScalar), R"(
             Adds a double scalar value to all slots in this ciphertext.

             :param scalar: value to add.
             :type scalar: float
             )",
           py::arg("scalar"))
      .def("add_scalar", static_cast<void (CTile::*)(int)>(&CTile::addScalar), R"(
             Adds an integer scalar value to all slots in this ciphertext.

             :param scalar: integer value to add.
             :type scalar: int
             )",
           py::arg("scalar"))
      .def("multiply_scalar",
           static_cast<void (CTile::*)(long)>(&CTile::multiplyScalar), R"(
             Multiplies all slots in this ciphertext with an integer scalar value.

             :param scalar: value to multiply.
             :type scalar: int
             )",
           py::arg("scalar"))
      .def("multiply_scalar",
           static_cast<void (CTile::*)(const std::complex<double>&)>(
               &CTile::multiplyScalar),
           R"(
             Multiplies all slots in this ciphertext with a complex scalar value.

             :param scalar: value to multiply.
             :type scalar: complex
             )",
           py::arg("scalar"))
      .def("multiply_scalar",
           static_cast<void (CTile::*)(double)>(&CTile::multiplyScalar), R"(
             Multiplies all slots in this ciphertext with a double scalar value.

             :param scalar: value to multiply.
             :type scalar: float
             )",
           py::arg("scalar"))
      .def("multiply_scalar_raw",
           static_cast<void (CTile::*)(const std::complex<double>&)>(
               &CTile::multiplyScalarRaw),
           R"(
             Multiplies all slots in this ciphertext with a complex scalar value,
             using the scheme's raw multiplication.

             :param scalar: value to multiply.
             :type scalar: complex
             )",
           py::arg("scalar"))
      .def("multiply_scalar_raw",
           static_cast<void (CTile::*)(double)>(&CTile::multiplyScalarRaw), R"(
             Multiplies all slots in this ciphertext with a double scalar value,
             using the scheme's raw multiplication.

             :param scalar: value to multiply.
             :type scalar: float
             )",
           py::arg("scalar"))
      .def("multiply_imaginary_unit", &CTile::multiplyImaginaryUnit, R"(
             Multiplies all slots in this ciphertext with the imaginary unit (i).
             )")
      .def("nullify_imaginary_part", &CTile::nullifyImaginaryPart, R"(
             Nullify the imaginary part of each slot in this ciphertext.
             )")
      .def("relinearize", &CTile::relinearize, R"(
             Performs a relinearize operation (reducing ciphertext size after multiplication)
             The non-raw version of multiplication takes care of this automatically when needed.
             Ignored if not needed or not supported.
             )")
      .def("rescale", &CTile::rescale, R"(
             Performs a rescale operation (reducing ciphertext modulus bits and attached meta data scale).
             The non-raw version of multiplication takes care of this automatically.
             Ignored if not needed or not supported.
             Depending on scheme, this may perform some additional light-weight
             tasks allowing for a smooth sequence of operations.
             Use rescale_raw() to get the scheme's raw rescale operation.
             )")
      .def("rescale_raw", &CTile::rescaleRaw, R"(
             See rescale().
             )")
      .def("negate", &CTile::negate, R"(
             Negates content of this ciphertext.
             )")
      .def("inner_sum", static_cast<void (CTile::*)()>(&CTile::innerSum), R"(
             Computes the inner sum of all of the ciphertext's slots.
             Performs the computation by repeated rotations and additions, with
             rotations 1, 2, 4, up to slotCount (exclusive).
             The result is duplicated in all slots.
             )")
      .def("inner_sum", static_cast<void (CTile::*)(int, int, bool)>(&CTile::innerSum),
           R"(
             Computes a sum of rotated copies of this ciphertext, with rotations
             rot1, 2*rot1, 4*rot1, ... below rot2.

             :param rot1: The first rotation offset.
             :type rot1: int
             :param rot2: The bound on the rotation offsets (exclusive).
             :type rot2: int
             :param reverse: Rotate in the opposite direction. Defaults to false.
             :type reverse: bool
             )",
           py::arg("rot1"), py::arg("rot2"), py::arg("reverse") = false)
      .def("sum_exp_by_squaring_left_to_right", &CTile::sumExpBySquaringLeftToRight,
           R"(
             Sums n slots of this ciphertext.
             After summing, slot i will contain the sum of slots i, i+1, i+2, . . ., i+n-1,
             where indices are cyclic, i.e., roll back to the start if run out over the edge.
             Summation is done similar to left-to-right repeated squaring algorithm.

             :param n: number of elements to summarize.
             :type n: int
             )",
           py::arg("n"))
      .def("sum_exp_by_squaring_right_to_left", &CTile::sumExpBySquaringRightToLeft,
           R"(
             Sums n slots of this ciphertext.
             After summing, slot i will contain the sum of slots i, i+1, i+2, . . ., i+n-1,
             where indices are cyclic, i.e., roll back to the start if run out over the edge.
             Summation is done similar to right-to-left repeated squaring algorithm.

             :param n: number of elements to summarize.
             :type n: int
             )",
           py::arg("n"))
      .def("clear_last_n_slots", &CTile::clearLastNSlots, R"(
             Sets the last n slots of this CTile to 0, by multiplying it with a relevant mask.
             If n is 0, does nothing.

             :param n: The number of slots to clear.
             :type n: int
             :raises ValueError: If n is negative or greater than the number of slots.
             )")
      .def("bootstrap", &CTile::bootstrap, R"(
             Bootstraps this CTile in place, refreshing its chain index.

             :param bootstrap_config: Bootstrap settings to use instead of the
                                      context's own. Defaults to None.
             :type bootstrap_config: BootstrapConfig
             :raises RuntimeError: If the HeContext used to create this CTile is
                                   not bootstrappable.
             )",
           py::arg("bootstrap_config") = py::none())
      .def("to_device", &CTile::toDevice, R"(
             Move this CTile to another device.

             :param type: The device type.
             :type type: DeviceType
             :param device_id: The device id. Defaults to 0.
             :type device_id: int
             )",
           py::arg("type"), py::arg("device_id") = 0)
      .def("get_current_device", &CTile::getCurrentDevice, R"(
             Returns the current device of this CTile.

             :rtype: DeviceType, int
             )")
      .def("get_size", &CTile::getSize, R"(
             Returns the number of polynomials in the ciphertext (as reduced via relinearization).

             :rtype: int
             )")
      .def("is_empty", &CTile::isEmpty, R"(
             Returns true if this CTile does not include an encryption of any value, and false otherwise.

             :rtype: bool
             )")
      .def("get_estimated_memory_usage_bytes", &CTile::getEstimatedMemoryUsageBytes,
           R"(
             Returns an estimation of the memory usage, or -1 if not supported.

             :rtype: int
             )")
      .def(
          "get_he_context",
          [](const CTile& self) {
            // find maps the context reference held by the tile back to the shared_ptr that
            // ContextLifetime recorded for it. Only such a recorded pointer can be returned as the
            // Python HeContext object. Handing back a bare reference would give Python an object
            // it does not own and whose lifetime nothing tracks.
            std::shared_ptr<HeContext> he = ContextLifetime::find(self.getHeContext());
            // A null result means the context was never recorded by ContextLifetime. Throwing
            // std::runtime_error makes pybind11 raise RuntimeError in Python with this message,
            // instead of returning None.
            if (!he)
              throw std::runtime_error(
                  "The HeContext of this CTile was never handed to Python");
            // This is the same pointer the Python HeContext was made from. pybind11 looks up
            // existing instances by pointer, so the caller gets back the existing Python object
            // rather than a second wrapper.
            return he;
          },
          R"(
             Returns the HE context used to initialize this CTile.

             :rtype: HeContext
             )")
      .def("assert_correct_scale", &CTile::assertCorrectScale, R"(
             Checks that the scale of this CTile equals the expected scale.

             :param message: A message to add to reports. Defaults to an empty string
             :type message: str
             :param warn_epsilon: A difference above it prints a warning. Defaults to 1e-20.
             :type warn_epsilon: float
             :param error_epsilon: A difference above it raises an error. Defaults to 1e-10.
             :type error_epsilon: float
             :param fix: Whether to set the scale to the expected one. Defaults to True.
             :type fix: bool
             :param target_scale: The expected scale; a negative value means the accurate
                                  scale of the current chain index. Defaults to -1.
             :type target_scale: float
             :raises RuntimeError: If the scale differs by more than error_epsilon.
             )",
           py::arg("message") = "", py::arg("warn_epsilon") = 1e-20,
           py::arg("error_epsilon") = 1e-10, py::arg("fix") = true,
           py::arg("target_scale") = -1);
}

} // namespace vantelis
