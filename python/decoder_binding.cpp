#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "array_view.h"
#include "bindings.h"
#include "python_error.h"
#include "decoder.h"
#include "matrix_view.h"
#include "search_cancel.h"
#include "search_result.h"

namespace py = pybind11;

namespace pybind11::detail {

// Results are built with the C API directly: pybind11's dict, list and float
// wrappers turn a failed allocation into a RuntimeError, where running out of
// memory must raise the MemoryError that Python has set. Every object is owned
// as soon as it exists, so a failure part way frees what was built.
using ostrel::python::owned;
using ostrel::python::PythonErrorSet;

// A hit becomes a new dict {"end", "score", "timestep"} of Python floats, in
// that insertion order. Hits only ever travel from C++ to Python.
template <>
struct type_caster<ostrel::HitRecord> {
    PYBIND11_TYPE_CASTER(ostrel::HitRecord, const_name("dict[str, float]"));

    bool load(handle, bool) { return false; }

    static handle cast(const ostrel::HitRecord& hit, return_value_policy, handle) {
        const float values[] = {hit.end, hit.score, hit.timestep};
        object d = owned(PyDict_New());
        for (int i = 0; i < 3; ++i) {
            object value = owned(PyFloat_FromDouble(static_cast<double>(values[i])));
            if (PyDict_SetItem(d.ptr(), key(i), value.ptr()) != 0) throw PythonErrorSet{};
        }
        return d.release();
    }

private:
    // The keys are made once and interned: a search can return many hits, and
    // fresh key strings would be allocated and hashed for each one. One that
    // could not be made is tried again by the next hit. (The GIL is held.)
    static PyObject* key(int i) {
        static const char* const names[] = {"end", "score", "timestep"};
        static PyObject* keys[] = {nullptr, nullptr, nullptr};
        if (keys[i] == nullptr) keys[i] = owned(PyUnicode_InternFromString(names[i])).release().ptr();
        return keys[i];
    }
};

// A search result becomes a dict from keyword to its list of hits, in keyword
// order; its name in signatures is the one pybind11 gives such a map.
template <>
struct type_caster<ostrel::SearchResult> {
    using keyword_caster = make_caster<std::u32string>;  // for its name only
    using hits_caster = make_caster<std::vector<ostrel::HitRecord>>;
    PYBIND11_TYPE_CASTER(ostrel::SearchResult, const_name("dict[") + keyword_caster::name +
                                                   const_name(", ") + hits_caster::name +
                                                   const_name("]"));

    bool load(handle, bool) { return false; }

    static handle cast(const ostrel::SearchResult& result, return_value_policy policy,
                       handle parent) {
        object out = owned(PyDict_New());
        for (const auto& [keyword, hits] : result) {
            // Decoded as pybind11's string caster does, byte order mark included.
            object key = owned(PyUnicode_DecodeUTF32(reinterpret_cast<const char*>(keyword.data()),
                                                     static_cast<ssize_t>(keyword.size() * 4),
                                                     nullptr, nullptr));
            object list = owned(PyList_New(static_cast<ssize_t>(hits.size())));
            for (std::size_t i = 0; i < hits.size(); ++i) {
                // The list owns each item as it is stored; empty slots are
                // allowed in a list that is freed half-filled.
                PyList_SET_ITEM(list.ptr(), static_cast<ssize_t>(i),
                                make_caster<ostrel::HitRecord>::cast(hits[i], policy, parent).ptr());
            }
            if (PyDict_SetItem(out.ptr(), key.ptr(), list.ptr()) != 0) throw PythonErrorSet{};
        }
        return out.release();
    }
};

}  // namespace pybind11::detail

namespace ostrel::python {

void register_decoder(py::module_& m) {
    register_python_error_translator();
    py::class_<Ostrel>(m, "Ostrel", "Ostrel class.")
        .def(py::init<std::vector<char32_t>, std::int32_t>(), py::arg("alphabet"),
             py::arg("blank_index"), "Initialize the Ostrel with an alphabet and blank index.")
        .def("add_words", &Ostrel::add_words, py::arg("words"),
             "Add a list of words to the decoder.")
        .def(
            "search",
            [](const Ostrel& self, const py::array_t<float>& probs) {
                // A pending signal runs its Python handler here, with the GIL
                // held; if the handler raises (Ctrl-C's KeyboardInterrupt), the
                // search stops and that exception propagates.
                const CancelCheck interrupted = [] { return PyErr_CheckSignals() != 0; };
                try {
                    return self.search(view_of(probs), interrupted);
                } catch (const SearchCancelled&) {
                    throw PythonErrorSet{};  // the handler's exception
                }
            },
            py::arg("probs"), "Perform a search on the given probability array.")
        .def("get_blank_index", &Ostrel::get_blank_index, "Get the blank index.")
        .def("get_alphabet_size", &Ostrel::get_alphabet_size, "Get the size of the alphabet.")
        .def("get_beam_width", &Ostrel::get_beam_width, "Get the beam width.")
        .def("get_beta", &Ostrel::get_beta, "Get the beta value.")
        .def("get_min_keyword_score", &Ostrel::get_min_keyword_score,
             "Get the minimum keyword score.")
        .def("get_max_gap", &Ostrel::get_max_gap, "Get the maximum gap allowed.")
        .def("get_min_clip", &Ostrel::get_min_clip, "Get the minimum clip value.")
        .def("get_top_n", &Ostrel::get_top_n, "Get the top N results.")
        .def("set_blank_index", &Ostrel::set_blank_index, py::arg("blank_index"),
             "Set the blank index.")
        .def("set_alphabet_size", &Ostrel::set_alphabet_size, py::arg("alphabet_size"),
             "Set the size of the alphabet.")
        .def("set_beam_width", &Ostrel::set_beam_width, py::arg("beam_width"),
             "Set the beam width.")
        .def("set_beta", &Ostrel::set_beta, py::arg("beta"), "Set the beta value.")
        .def("set_min_keyword_score", &Ostrel::set_min_keyword_score,
             py::arg("min_keyword_score"), "Set the minimum keyword score.")
        .def("set_max_gap", &Ostrel::set_max_gap, py::arg("max_gap"),
             "Set the maximum gap allowed.")
        .def("set_min_clip", &Ostrel::set_min_clip, py::arg("min_clip"),
             "Set the minimum clip value.")
        .def("set_top_n", &Ostrel::set_top_n, py::arg("top_n"), "Set the top N results.");
}

}  // namespace ostrel::python
