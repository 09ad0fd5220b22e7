// One registration function per bound class; the module entry calls them in order.
#pragma once

#include <pybind11/pybind11.h>

namespace ostrel::python {

void register_trie(pybind11::module_& m);
void register_decoder(pybind11::module_& m);

}  // namespace ostrel::python
