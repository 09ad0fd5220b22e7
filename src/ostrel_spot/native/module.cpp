// ostrel_spot._native: the spotting layer's search, runs, alignment, filters
// and merging, over whole matrices and streams, with the interpreter lock
// released while it works.
#include <pybind11/pybind11.h>

#include "bindings.h"

PYBIND11_MODULE(_native, m) {
    m.doc() = "The native part of ostrel_spot: keyword detections from CTC output, whole or streamed.";
    ostrel::spot::register_records(m);
    ostrel::spot::register_settings(m);
    ostrel::spot::register_plan(m);
    ostrel::spot::register_stream(m);
    ostrel::spot::register_totals(m);
}
