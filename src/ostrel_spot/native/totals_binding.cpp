// One pass over a matrix that tells what it holds, and which vector path the
// searches run on.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "array_view.h"
#include "bindings.h"
#include "matrix_totals.h"
#include "records.h"
#include "row_kernels.h"
#include "without_lock.h"

namespace py = pybind11;

namespace ostrel::spot {

// summarise needs the caller's tolerance, unlike the plan's check, which uses the plan's own
// tolerance.
void register_totals(py::module_& m) {
    m.def(
        "summarise",
        [](const py::array_t<float>& probs, const ProbabilityTolerance& tolerance, bool log_distance) {
            // The rank is checked before view_of, so a one- or three-dimensional array raises
            // std::invalid_argument.
            if (probs.ndim() != 2) throw std::invalid_argument("rows must be a two-dimensional array");
            const MatrixView view = ostrel::python::view_of(probs);
            MatrixTotals totals;
            without_the_lock([&](const CancelCheck& cancelled) { totals = summarise_matrix(view, log_distance, cancelled); });
            // With log_distance, plainly_probabilities is never called and plain is False.
            return to_python(totals, !log_distance && plainly_probabilities(totals, tolerance));
        },
        py::arg("probs"), py::arg("tolerance"), py::arg("log_distance") = false,
        "The Totals of a matrix, in one pass: min and max counted from 0.0, the worst row's sum farthest "
        "from 1 (with log_distance, its logarithm farthest from 0; plain is then False).");
    // Reports the row kernels that row_kernels() chose.
    m.def(
        "vector_path", [] { return std::string(row_kernels().name); },
        "The instruction set of the row kernels that searches use on this processor.");
}

}  // namespace ostrel::spot
