/*
 * Binds HeConfigRequirement, the set of requirements an HeContext is built from. Most fields
 * become plain read-write attributes on the C++ object. The insecure factory takes precisions that
 * may be omitted: a custom type caster maps None to an empty optional, and precisionOrUnset turns
 * that into the -1 marker while refusing negative numbers. bootstrap_config is a property that
 * hands out a reference into the requirement. The multi-party configuration goes through a setter
 * and a getter, and the getter raises when none is set.
 */
#include "python/PyvantelisBindings.h"

#include <optional>
#include <stdexcept>
#include <string>

#include <pybind11/stl.h>

#include "hebase/HeConfigRequirement.h"

namespace py = pybind11;

namespace vantelis {

/// A precision that may be left out: omitted (or None) it stays unset, given
/// it must be a size.
struct OmittablePrecision
{
  // Empty when the argument was omitted or None; otherwise the int Python gave.
  std::optional<int> value;
};

} // namespace vantelis

namespace pybind11 {
namespace detail {

// Shown as the int it takes; the omitted default arrives as None.
template <>
struct type_caster<vantelis::OmittablePrecision>
{
  // Declares the caster's held value and makes generated signatures show the type as int.
  PYBIND11_TYPE_CASTER(vantelis::OmittablePrecision, make_caster<int>::name);

  // Returning false rather than throwing lets pybind11 try another overload or raise TypeError.
  // The int caster receives the same convert flag as this one.
  bool load(handle src, bool convert)
  {
    // None is checked first because the int caster refuses it. It becomes an empty optional, which
    // precisionOrUnset later turns into -1.
    if (src.is_none()) {
      value.value.reset();
      return true;
    }
    make_caster<int> number;
    if (!number.load(src, convert))
      return false;
    value.value = cast_op<int>(number);
    return true;
  }
};

} // namespace detail
} // namespace pybind11

namespace vantelis {

namespace {

// -1 is how a requirement marks a precision as unset; a negative precision
// given on purpose is no size and is refused here rather than taken as unset.
int precisionOrUnset(const OmittablePrecision& given, const char* name)
{
  // Worked cases: omitted gives -1, 0 gives 0 and 12 gives 12. An explicit -1 throws, and pybind11
  // raises it as ValueError, so the -1 shown as the default cannot itself be passed.
  if (!given.value)
    return -1;
  if (*given.value < 0)
    throw std::invalid_argument(std::string(name) + " must be at least 0, or omitted to leave it "
                                "unset; received " + std::to_string(*given.value));
  return *given.value;
}

} // namespace

void bindHeConfigRequirement(py::module_& m)
{
  // The constructor takes all five values as ints with no unset marker, unlike insecure. Only
  // security_level has a default.
  py::class_<HeConfigRequirement, Printable, std::shared_ptr<HeConfigRequirement>>(
      m, "HeConfigRequirement", R"(
             A class used to construct an HeContext with certain requirements.
             )")
      .def(py::init<int, int, int, int, int>(), R"(
             Constructor.

             :param num_slots: The required number of slots.
             :type num_slots: int
             :param multiplication_depth: The required multiplication depth.
             :type multiplication_depth: int
             :param fractional_part_precision: The required fractional part precision.
             :type fractional_part_precision: int
             :param integer_part_precision: The required integer part precision.
             :type integer_part_precision: int
             :param security_level: The required security level. Defaults to 128.
             :type security_level: int
             )",
           py::arg("num_slots"), py::arg("multiplication_depth"),
           py::arg("fractional_part_precision"), py::arg("integer_part_precision"),
           py::arg("security_level") = 128)
      .def_static(
          "insecure",
          [](int numSlots, int multiplicationDepth, const OmittablePrecision& fractional,
             const OmittablePrecision& integer) {
            // Both precisions pass through precisionOrUnset before the factory runs, so a bad
            // value fails with the Python argument name in the message.
            return HeConfigRequirement::insecure(
                numSlots, multiplicationDepth,
                precisionOrUnset(fractional, "fractional_part_precision"),
                precisionOrUnset(integer, "integer_part_precision"));
          },
          R"(
             Returns an HeConfigRequirement object with an insecure configuration.

             :param num_slots: The required number of slots.
             :type num_slots: int
             :param multiplication_depth: The required multiplication depth.
             :type multiplication_depth: int
             :param fractional_part_precision: The required fractional part precision.
                 Omitted (shown as -1), it is left unset; given, it must be at least 0.
             :type fractional_part_precision: int
             :param integer_part_precision: The required integer part precision.
                 Omitted (shown as -1), it is left unset; given, it must be at least 0.
             :type integer_part_precision: int
             :rtype: HeConfigRequirement
             )",
                  py::arg("num_slots"), py::arg("multiplication_depth"),
          py::arg_v("fractional_part_precision", py::none(), "-1"),
          py::arg_v("integer_part_precision", py::none(), "-1"))
      .def_readwrite("num_slots", &HeConfigRequirement::numSlots,
                     "The required number of slots.")
      .def_readwrite("multiplication_depth",
                     &HeConfigRequirement::multiplicationDepth,
                     "The required multiplication depth.")
      .def_readwrite("fractional_part_precision",
                     &HeConfigRequirement::fractionalPartPrecision,
                     "The required fractional part precision.")
      .def_readwrite("plaintext_modulus", &HeConfigRequirement::plaintextModulus,
                     "The required plaintext modulus, relevant for schemes that "
                     "support modular arithmetic.")
      .def_readwrite("integer_part_precision",
                     &HeConfigRequirement::integerPartPrecision,
                     "The required integer part precision.")
      .def_readwrite("security_level", &HeConfigRequirement::securityLevel,
                     "The required security level.")
      .def_readwrite("bootstrappable", &HeConfigRequirement::bootstrappable, R"(
             Whether CTiles created by the context will be bootstrappable.
             When true, the context creates its bootstrap evaluator at
             initialization, which lengthens the initialization.
             )")
      .def_readwrite("automatic_bootstrapping",
                     &HeConfigRequirement::automaticBootstrapping, R"(
             Whether bootstrapping is applied automatically before an operation
             that consumes a chain index would fail. Can only be true on a
             context that supports bootstrapping.
             )")
      .def_readwrite("public_functions", &HeConfigRequirement::publicFunctions,
                     "Which functions the public keys of the context support.")
      .def_property(
          "bootstrap_config",
          [](HeConfigRequirement& req) -> BootstrapConfig* {
            // Returns a pointer into the held optional, or null, which Python sees as None.
            // reference_internal keeps the requirement alive while the returned object exists, and
            // edits to that object change the requirement. The setter clears the optional when
            // given None.
            return req.bootstrapConfig ? &*req.bootstrapConfig : nullptr;
          },
          [](HeConfigRequirement& req, const std::optional<BootstrapConfig>& config) {
            // Assigning into a held configuration keeps earlier references
            // to it valid.
            if (config && req.bootstrapConfig)
              *req.bootstrapConfig = *config;
            else
              req.bootstrapConfig = config;
          },
          py::return_value_policy::reference_internal, R"(
             The bootstrap configuration; when None, the context uses a default one.
             )")
      .def(
          "set_multi_party_config",
          [](HeConfigRequirement& req, const MultiPartyConfig& config) {
            // Replaces any earlier multi-party configuration with a copy of the argument.
            req.multiPartyConfig = config;
          },
          R"(
             Sets the optional configuration for multi-party HE setups.

             :param mp_config: The multi-party configuration.
             :type mp_config: MultiPartyConfig
             )",
          py::arg("mp_config"))
      .def(
          "get_multi_party_config",
          [](const HeConfigRequirement& req) {
            // Absence is reported as RuntimeError, pybind11's mapping of std::runtime_error,
            // rather than by returning None.
            if (!req.multiPartyConfig)
              throw std::runtime_error(
                  "This HeConfigRequirement does not have multi-party configuration.");
            // The lambda returns by value, so Python gets a copy. Unlike bootstrap_config,
            // changing it does not change the requirement until set_multi_party_config is called.
            return *req.multiPartyConfig;
          },
          R"(
             Returns the optional configuration for multi-party HE setups.

             :rtype: MultiPartyConfig
             :raises RuntimeError: If this requirement has no multi-party configuration.
             )");
}

} // namespace vantelis
