/*
 * Binds TrackingContext as an HeContext subclass with statistics methods, and MockupContext as a
 * constructible TrackingContext. bindTrackingContext must run before bindMockupContext, since each
 * base has to be registered first.
 */
#include "python/PyvantelisBindings.h"

#include <sstream>

#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/mockup/TrackingContext.h"
#include "hebase/utils/DecimalText.h"
#include "python/ContextInit.h"
#include "python/ContextLifetime.h"

namespace py = pybind11;

namespace vantelis {

void bindTrackingContext(py::module_& m)
{
  py::class_<TrackingContext, HeContext, std::shared_ptr<TrackingContext>>(
      m, "TrackingContext")
      .def(
          "get_stats_and_clear",
          [](const TrackingContext& he) {
            TextStream out;
            // printStatsAndClear both reports and resets the statistics, so a second call returns
            // only what happened since the first.
            he.printStatsAndClear(out);
            return out.str();
          },
          R"(
        Returns an overview of current statistics, and clears stats.
        )")
      .def("start_operation_count_track", &TrackingContext::startOperationCountTrack,
           R"(
        Start the CPU time tracking from 0
        )");
}

void bindMockupContext(py::module_& m)
{
  auto cls = py::class_<MockupContext, TrackingContext, std::shared_ptr<MockupContext>>(
      m, "MockupContext")
      .def(py::init([]() {
        auto he = std::make_shared<MockupContext>();
        // The new context passes through ContextLifetime::remember before it is returned, as
        // contexts from HeContext.create do.
        ContextLifetime::remember(he);
        return he;
      }));
  defInitFromRequirement(cls);
}

} // namespace vantelis
