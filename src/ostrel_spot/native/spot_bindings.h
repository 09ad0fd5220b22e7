// One registration function per bound class of ostrel_spot._native.
#pragma once

#include <pybind11/pybind11.h>

namespace ostrel::spot {

void register_plan(pybind11::module_& m);
void register_stream(pybind11::module_& m);
void register_totals(pybind11::module_& m);

}  // namespace ostrel::spot
