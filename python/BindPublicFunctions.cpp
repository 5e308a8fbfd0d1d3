/*
 * Exposes to Python the two enums that describe rotation and conjugation support, and the
 * PublicFunctions settings object that uses them. Scalar options are plain properties that forward
 * to the C++ getters and setters. Rotation steps go through a pair of methods that convert between
 * numpy arrays and the C++ integer vector. Setting rotate and setting the steps are independent
 * calls that may come in either order; whether they agree is checked later, when a context is made
 * or the object is saved.
 */
#include "python/PyvantelisBindings.h"

#include "hebase/PublicFunctions.h"
#include "python/NumpyUtils.h"

namespace py = pybind11;

namespace vantelis {

// Tag type for CheckedIntArray: it only supplies the parameter word that the checked conversion in
// set_rotation_steps is tied to, matching that method's py::arg name.
struct RotationStepsParam
{
  static IntParamWords words() { return {"rotation_steps"}; }
};

// Must run after JsonBasedParameters is registered, because pybind11 refuses a class whose
// declared base it does not yet know, and the module import then fails.
void bindPublicFunctions(py::module_& m)
{
  py::enum_<RotationSetType>(
      m, "RotationSetType",
      "A type describing the set of rotations supported by an HeContext")
      .value("NO_ROTATIONS", NO_ROTATIONS, "Rotations are not supported")
      .value("DEFAULT_ROTATIONS", DEFAULT_ROTATIONS,
             "The default rotation set of the used HeContext is supported")
      .value("CUSTOM_ROTATIONS", CUSTOM_ROTATIONS,
             "A user-specified rotation set is supported");

  py::enum_<ConjugationSupport>(
      m, "ConjugationSupport",
      "A type describing the conjugation support offered by the public keys "
      "of an HeContext")
      .value("FALSE", ConjugationSupport::FALSE, "Conjugation is not supported")
      .value("DEFAULT", ConjugationSupport::DEFAULT,
             "Conjugation support is set to the default option for the used "
             "library")
      .value("TRUE", ConjugationSupport::TRUE, "Conjugation is supported");

  py::class_<PublicFunctions, JsonBasedParameters, std::shared_ptr<PublicFunctions>>(
      m, "PublicFunctions",
      "A struct specifying the functionalities that should be supported by the "
      "public keys of an HeContext")
      .def(py::init<>(), R"(
             A constructor.
             Creates a PublicFunctions with support for default functionalities.
             )")
      .def_property("encrypt", &PublicFunctions::getEncrypt,
                    &PublicFunctions::setEncrypt)
      .def_property("relinearize", &PublicFunctions::getRelinearize,
                    &PublicFunctions::setRelinearize)
      .def_property("rotate", &PublicFunctions::getRotate, &PublicFunctions::setRotate,
                    R"(
             The type of the supported rotation set (RotationSetType).

             Any type is taken, whatever rotation steps are held: the steps
             and the type may be set in either order. Rotation steps held
             while the type is not CUSTOM_ROTATIONS are refused, with
             ValueError, when a context is created from these functions and
             when they are saved. A value that is no RotationSetType is a
             TypeError.
             )")
      .def_property("conjugate", &PublicFunctions::getConjugate,
                    &PublicFunctions::setConjugate)
      .def(
          "set_rotation_steps",
          [](PublicFunctions& functions, const CheckedIntArray<RotationStepsParam>& steps) {
            // The checked array is converted before this body runs. An array refused for a
            // non-integer or out-of-range value therefore never reaches setRotationSteps, and the
            // old steps stay.
            functions.setRotationSteps(steps.values);
          },
          R"(
             Sets the set of rotation offsets that can be performed with ones step.
             Setting a non-empty set is only supported if "rotate" is equal to CUSTOM_ROTATIONS.
             The two may be set in either order: a context's creation and a save
             refuse a non-empty set without it (ValueError). Values that are not
             integers, or do not fit a 32-bit int, are refused (TypeError,
             OverflowError) and leave the steps as they were.

             :param rotation_steps: The rotation offsets.
             :type rotation_steps: numpy array of integers
             )",
          py::arg("rotation_steps"))
      .def(
          "get_rotation_steps",
          [](const PublicFunctions& functions) {
            // Returns the held steps as a numpy array whatever rotate is set to; this wrapper does
            // not look at rotate.
            return intVectorToNumpy(functions.getRotationSteps());
          },
          R"(
             In case "rotate" member is equal to "CUSTOM_ROTATIONS", this function returns
             the set of rotation offsets that can be performed with one step.

             :rtype: numpy array of integers
             )")
      .def("clear", &PublicFunctions::clear, R"(
             Turns off support for all functionalities.
             )");
}

} // namespace vantelis
