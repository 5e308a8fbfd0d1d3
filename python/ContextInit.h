#ifndef VANTELIS_PYTHON_CONTEXTINIT_H
#define VANTELIS_PYTHON_CONTEXTINIT_H

#include "hebase/HeConfigRequirement.h"
#include "python/LibraryTypeCasters.h"

namespace vantelis {

/// Binds init(req) of a context class that Python constructs first and then
/// initialises from a requirement.
template <class Context, class... Options>
void defInitFromRequirement(pybind11::class_<Context, Options...>& cls)
{
  cls.def(
      "init", [](Context& he, const HeConfigRequirement& req) { he.init(req); },
      R"(
             Initializes this context according to the given requirement.

             :param req: The configuration requirement.
             :type req: HeConfigRequirement
             :raises RuntimeError: If it is not possible to fulfill the given
                                   requirement, or the context is already initialized.
             )",
      pybind11::arg("req"));
}

} // namespace vantelis

#endif
