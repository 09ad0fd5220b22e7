// The plan: settings made ready to spot with, shared by any number of
// searches and streams at the same time.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <utility>
#include <vector>

#include "bindings.h"
#include "python_error.h"
#include "records.h"
#include "rows.h"
#include "spot_plan.h"
#include "spot_stream.h"
#include "stream_binding.h"
#include "without_lock.h"

namespace py = pybind11;

namespace ostrel::spot {

void register_plan(py::module_& m) {
    // Registered here as well, so that a PythonErrorSet thrown by spot reaches Python as the error
    // already set.
    ostrel::python::register_python_error_translator();
    m.attr("MAX_SPELLING_TOKENS") = SpotPlan::kMaxSpellingTokens;
    // A shared_ptr holder lets the stream method hand the plan's own shared pointer to each Stream
    // it makes.
    py::class_<SpotPlan, std::shared_ptr<SpotPlan>>(m, "Plan",
                                                    "Keywords, search parameters and filters, ready to spot with.")
        .def(py::init([](const SpotSettings& settings) { return std::make_shared<SpotPlan>(settings); }),
             py::arg("settings"))
        .def(
            "spot",
            [](const std::shared_ptr<SpotPlan>& plan, const py::array_t<float>& probs) {
                // The view is made while the lock is still held and reads probs in place. The
                // caller keeps probs referenced until this call returns.
                const MatrixView view = rows_of(probs, *plan);
                std::vector<SpotDetection> found;
                MatrixTotals totals;
                SpotStream::Leads leads;
                // Only C++ work runs inside. Its results land in the locals above, which outlive
                // the lambda, and become Python objects only once the lock is back.
                without_the_lock([&](const CancelCheck& cancelled) {
                    SpotStream stream(*plan, /*whole=*/true);
                    // feed and finish each append to found, so the sort comes after both and sees
                    // every detection.
                    stream.feed(view, found, cancelled);
                    stream.finish(found, cancelled);
                    SpotStream::sort(*plan, found);
                    totals = stream.totals();
                    leads = stream.leads();
                });
                // If the search was cancelled, without_the_lock has already thrown and none of
                // this runs. view.shape[0] is the row count that Leads reports.
                return spotted(to_python(found),
                               to_python(totals, plainly_probabilities(totals, plan->settings().tolerance)),
                               to_python(view.shape[0], leads));
            },
            py::arg("probs"),
            "The Spotted record of one whole matrix: its detections, in row order (raw: the search's order), "
            "and its Totals and Leads, counted as it was searched.")
        .def(
            "stream", [](const std::shared_ptr<SpotPlan>& plan) { return std::make_unique<Stream>(plan); },
            "A stream to feed rows to.")
        .def_property_readonly("runs_kept", &SpotPlan::runs_kept, "Runs a stream keeps for its alignments.");
}

}  // namespace ostrel::spot
