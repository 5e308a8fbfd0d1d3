/*
 * Exposes DebugContext to Python as a subclass of HeContext held by std::shared_ptr. It gets a
 * read-write diff_threshold property and a constructor that takes two existing contexts. The
 * constructor ties the new context to each of the two given contexts in turn, passes it to
 * ContextLifetime::remember and returns it. defInitFromRequirement then adds its own bindings to
 * the same class object.
 */
#include "python/PyvantelisBindings.h"

#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/DebugContext.h"
#include "python/ContextInit.h"
#include "python/ContextLifetime.h"

namespace py = pybind11;

namespace vantelis {

void bindDebugContext(py::module_& m)
{
  auto cls = py::class_<DebugContext, HeContext, std::shared_ptr<DebugContext>>(m, "DebugContext")
      .def_property("diff_threshold", &DebugContext::getDiffThreshold,
                    &DebugContext::setDiffThreshold)
      .def(py::init([](const std::shared_ptr<HeContext>& he1,
                       const std::shared_ptr<HeContext>& he2, double diffThreshold) {
             // The debug context only refers to its two contexts; it keeps them
             // alive for as long as it lives.
             auto he = ContextLifetime::tie(
                 ContextLifetime::tie(
                     std::make_shared<DebugContext>(*he1, *he2, diffThreshold, false),
                     std::shared_ptr<const HeContext>(he1)),
                 std::shared_ptr<const HeContext>(he2));
             // The context is remembered after both ties, on the pointer that the second tie
             // returned.
             ContextLifetime::remember(he);
             return he;
           }),
           R"(
             Constructs a context that operates by activating the two given contexts and comparing the
             results of every operation.

             :param he1: The first context.
             :type he1: HeContext
             :param he2: The second context.
             :type he2: HeContext
             :param diff_threshold: The largest accepted difference between the
                                    results of the two contexts. Defaults to 1e-5.
             :type diff_threshold: float
             )",
           py::arg("he1"), py::arg("he2"), py::arg("diff_threshold") = 1e-05);
  // Needs the finished class object, so it runs after the chain of def calls has built it.
  defInitFromRequirement(cls);
}

} // namespace vantelis
