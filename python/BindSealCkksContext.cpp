/*
 * Registers the SEAL CKKS implementation of HeContext with Python. Construction goes through a
 * factory that creates the context in a shared_ptr and records it with ContextLifetime before
 * Python receives it. init then configures it from an HeConfigRequirement, and the
 * accurate-scaling switch must be set before that call.
 */
#include "python/PyvantelisBindings.h"

#include "hebase/HeConfigRequirement.h"
#include "hebase/seal/SealCkksContext.h"
#include "python/ContextLifetime.h"

namespace py = pybind11;

namespace vantelis {

void bindSealCkksContext(py::module_& m)
{
  // HeContext must be registered beforehand, as it is the pybind11 base of this class.
  py::class_<SealCkksContext, HeContext, std::shared_ptr<SealCkksContext>>(
      m, "SealCkksContext", "An implementation of HeContext using the SEAL CKKS backend.")
      .def(py::init([]() {
        // Created in a shared_ptr so that the pointer pybind11 stores as the holder is the same
        // one ContextLifetime is given.
        auto he = std::make_shared<SealCkksContext>();
        ContextLifetime::remember(he);
        return he;
      }))
      .def(
          "init",
          [](SealCkksContext& he, const HeConfigRequirement& req) { he.init(req); },
          R"(
             Initializes this SealCkksContext according the given requirement.

             :param req: an HeConfigRequirement object, indicating the required
                         configuration parameters (e.g. securityLevel, numSlots).
             :type req: HeConfigRequirement
             :raises RuntimeError: if it is not possible to fulfill the given requirement.
             )",
          py::arg("req"))
      .def("set_use_accurate_scaling", &SealCkksContext::setUseAccurateScaling, R"(
             Sets whether to enable the accurate scaling mode or not (default: enabled).
             Cannot be called after the context is initialized.

             :param use_accurate_scaling: Whether to enable the accurate scaling mode or not.
             :type use_accurate_scaling: bool
             )",
           py::arg("use_accurate_scaling"))
      .def("get_use_accurate_scaling", &SealCkksContext::getUseAccurateScaling, R"(
             Returns whether accurate scaling mode is enabled or not.

             :rtype: bool
             )")
      .def(
          "get_accurate_scale",
          [](const SealCkksContext& he, int chainIndex) {
            // chain_index is passed on as is. Whether the context is initialized and accurate
            // scaling is on is left to getAccurateScale to enforce.
            return he.getAccurateScale(chainIndex);
          },
          R"(
             Returns the accurate scale to be used for a given chain index.
             Only supported when accurate scaling mode is enabled. Cannot be called
             before the context is initialized.

             :param chain_index: The chain index to get the scale of.
             :type chain_index: int
             :rtype: float
             )",
          py::arg("chain_index"));
}

} // namespace vantelis
