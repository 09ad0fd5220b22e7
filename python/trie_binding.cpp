#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.h"
#include "trie.h"

namespace py = pybind11;

namespace ostrel::python {

void register_trie(py::module_& m) {
    // The methods declare no argument names: their one argument stays positional.
    py::class_<Trie>(m, "Trie")
        .def(py::init<>(), "Initialize an empty Trie.")
        .def("add_word", &Trie::add_word, "Add a word to the Trie.")
        .def("has_word", &Trie::has_word, "Check if a word exists in the Trie.")
        .def("is_promising", &Trie::is_promising, "Check if a prefix is promising in the Trie.");
}

}  // namespace ostrel::python
