/*
 * Defines the ostrel module, registering Trie before Ostrel.
 */
#include <pybind11/pybind11.h>

#include "bindings.h"

PYBIND11_MODULE(ostrel, m) {
    m.doc() = "Ostrel Module";
    ostrel::python::register_trie(m);
    ostrel::python::register_decoder(m);
}
