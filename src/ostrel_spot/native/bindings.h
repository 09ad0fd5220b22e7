// One registration function per bound part of ostrel_spot._native; the module
// entry calls them in order.
#pragma once

#include <pybind11/pybind11.h>

namespace ostrel::spot {

void register_records(pybind11::module_& m);
void register_settings(pybind11::module_& m);
void register_plan(pybind11::module_& m);
void register_stream(pybind11::module_& m);
void register_totals(pybind11::module_& m);

}  // namespace ostrel::spot
