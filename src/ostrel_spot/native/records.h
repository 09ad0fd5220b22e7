// What the native module hands back, as named records: struct sequences,
// which Python reads by field name and builds as fast as tuples.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "matrix_totals.h"
#include "spot_detection.h"
#include "spot_stream.h"

namespace ostrel::spot {

// The detections as a list of Found records (see records.cpp for the fields).
pybind11::list to_python(const std::vector<SpotDetection>& detections);

// The totals as a Totals record; `plain` says whether they show rows that are
// plainly probabilities by the plan's tolerance.
pybind11::object to_python(const MatrixTotals& totals, bool plain);

// The rows seen and those the blank and the separator lead, as a Leads record.
pybind11::object to_python(std::int64_t rows, const SpotStream::Leads& leads);

// What Plan.spot() gives: the detections, the totals and the leads, as a Spotted record.
pybind11::object spotted(pybind11::list detections, pybind11::object totals, pybind11::object leads);

}  // namespace ostrel::spot
