// Reading matrices from NumPy and handing detections back to Python.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <functional>
#include <utility>
#include <vector>

#include "matrix_view.h"
#include "python_error.h"
#include "search_cancel.h"
#include "spot_stream.h"

namespace ostrel::spot {

// A 2-D float32 array as the core reads it, in place.
MatrixView view_of(const pybind11::array_t<float>& rows);

// The detections as a list of tuples: (spelling, score, timestep, end,
// start_row, end_row, confidence, token_posteriors, span_fit, hits, log_ratio,
// variant_log_ratio).
pybind11::list to_python(const std::vector<SpotDetection>& detections);

// Runs `work` without the interpreter lock. It is asked to stop when Ctrl-C
// has been pressed: the lock is taken for a moment now and then to let
// Python's signal handlers run, and their exception (KeyboardInterrupt) is
// raised here once `work` has stopped.
void without_the_lock(const std::function<void(const CancelCheck&)>& work);

}  // namespace ostrel::spot
