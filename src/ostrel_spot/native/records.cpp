/*
 * Defines four Python struct sequence types, Found, Totals, Leads and Spotted, and fills them from
 * the spotter's C++ results through the C API, so that a failed allocation raises the MemoryError
 * Python has set. register_records creates the types and publishes them on the module. Every
 * to_python and spotted call reads the type pointers it sets, so it must run first, as the module
 * entry does. A Spotted holds a list of Found records, one Totals and one Leads, each built by the
 * functions below.
 */
#include "records.h"

#include <Python.h>
#include <structmember.h>

#include <cstddef>

#include "python_error.h"

namespace py = pybind11;

namespace ostrel::spot {

using ostrel::python::owned;
using ostrel::python::PythonErrorSet;

namespace {

// Field order is the index order the setters below use, from spelling at 0 to variant_log_ratio at
// 11.
PyStructSequence_Field found_fields[] = {
    {"spelling", "index of the spelling that matched, among the plan's spellings"},
    {"score", "the search's score of its best hit"},
    {"timestep", "the run of that hit, counted from 0"},
    {"end", "the row after that run"},
    {"start_row", "the first row of the keyword's tokens"},
    {"end_row", "the row after its last token"},
    {"confidence", "the probability that the detection is true, rivals counted"},
    {"token_posteriors", "each token's highest probability on its aligned rows"},
    {"span_fit", "how well the keyword's other runs fit its alignment"},
    {"hits", "the search hits merged into it, its own included"},
    {"log_ratio", "the alignment's log-probability against the model's best reading of the same runs"},
    {"variant_log_ratio", "the part of log_ratio on runs led by a variant of the token"},
    {nullptr, nullptr},
};
// All 12 fields are visible items, so a Found unpacks and indexes like a 12-tuple.
PyStructSequence_Desc found_desc = {"ostrel_spot._native.Found", "A detection as the native spotter gives it.",
                                    found_fields, 12};

PyStructSequence_Field totals_fields[] = {
    {"finite", "whether every entry is finite"},
    {"max", "the largest entry, counted from 0.0"},
    {"min", "the smallest entry, counted from 0.0"},
    {"worst_row", "the first row whose sum lies farthest from 1"},
    {"worst_sum", "that row's sum (with log_distance: of exponentials)"},
    {"plain", "whether the rows are plainly probabilities, by the plan's tolerance"},
    {nullptr, nullptr},
};
// Six visible fields, one for each slot that to_python for totals sets.
PyStructSequence_Desc totals_desc = {"ostrel_spot._native.Totals", "What one pass over a matrix finds of it.",
                                     totals_fields, 6};

PyStructSequence_Field leads_fields[] = {
    {"rows", "the rows seen"},
    {"blank", "how many of them the blank leads"},
    {"separator", "how many the word separator leads (whole words only; else 0)"},
    {nullptr, nullptr},
};
// Both Leads and Spotted make all three of their fields visible tuple items.
PyStructSequence_Desc leads_desc = {"ostrel_spot._native.Leads",
                                    "How many rows the blank and the word separator lead.", leads_fields, 3};

PyStructSequence_Field spotted_fields[] = {
    {"detections", "the Found records, in row order (raw: the search's order)"},
    {"totals", "the matrix's Totals, counted as it was searched"},
    {"leads", "its Leads"},
    {nullptr, nullptr},
};
PyStructSequence_Desc spotted_desc = {"ostrel_spot._native.Spotted", "What spotting one whole matrix gives.",
                                      spotted_fields, 3};

// Made once, when the module is first imported; the module keeps them.
PyTypeObject* found_type = nullptr;
PyTypeObject* totals_type = nullptr;
PyTypeObject* leads_type = nullptr;
PyTypeObject* spotted_type = nullptr;

// PyStructSequence_NewType returns null with the error set when it fails, and owned turns that
// into PythonErrorSet. The reference released here is kept by the global pointer the caller
// assigns.
PyTypeObject* new_type(PyStructSequence_Desc& desc) {
    return reinterpret_cast<PyTypeObject*>(owned(reinterpret_cast<PyObject*>(PyStructSequence_NewType(&desc)))
                                               .release()
                                               .ptr());
}

// Sets field i of a new record; the record owns the value.
void set(PyObject* record, Py_ssize_t i, PyObject* value) {
    // A null value from a failed allocation throws before anything is stored, so the record's
    // unset slots stay empty and its owner frees it. PyStructSequence_SetItem steals the value's
    // reference.
    PyStructSequence_SetItem(record, i, owned(value).release().ptr());
}

}  // namespace

// Each borrow adds a reference for the module attribute, alongside the one the global pointer
// holds.
void register_records(py::module_& m) {
    found_type = new_type(found_desc);
    totals_type = new_type(totals_desc);
    leads_type = new_type(leads_desc);
    spotted_type = new_type(spotted_desc);
    m.attr("Found") = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(found_type));
    m.attr("Totals") = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(totals_type));
    m.attr("Leads") = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(leads_type));
    m.attr("Spotted") = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(spotted_type));
}

// The list is filled slot by slot. A slot still empty because of a throw is skipped when the
// half-filled list is freed.
py::list to_python(const std::vector<SpotDetection>& detections) {
    // Built with the C API, so that running out of memory raises the
    // MemoryError Python has set, and nothing half-built is left behind.
    py::list out = py::reinterpret_steal<py::list>(owned(PyList_New(static_cast<Py_ssize_t>(detections.size()))).release());
    for (std::size_t i = 0; i < detections.size(); ++i) {
        const SpotDetection& d = detections[i];
        const std::vector<double>& posteriors = d.alignment.token_posteriors;
        // Each posterior becomes one float, so a detection with three tokens gets a tuple of three
        // floats at field 7.
        py::object tokens = owned(PyTuple_New(static_cast<Py_ssize_t>(posteriors.size())));
        for (std::size_t t = 0; t < posteriors.size(); ++t) {
            PyTuple_SET_ITEM(tokens.ptr(), static_cast<Py_ssize_t>(t), owned(PyFloat_FromDouble(posteriors[t])).release().ptr());
        }
        // A new record's slots are empty until set. If any set throws, record frees whatever was
        // stored so far.
        py::object record = owned(PyStructSequence_New(found_type));
        PyObject* r = record.ptr();
        set(r, 0, PyLong_FromLong(d.spelling));
        set(r, 1, PyFloat_FromDouble(static_cast<double>(d.hit.score)));
        set(r, 2, PyLong_FromLongLong(static_cast<long long>(d.hit.timestep)));
        set(r, 3, PyLong_FromLongLong(static_cast<long long>(d.hit.end)));
        set(r, 4, PyLong_FromLongLong(static_cast<long long>(d.alignment.start_row)));
        set(r, 5, PyLong_FromLongLong(static_cast<long long>(d.alignment.end_row)));
        set(r, 6, PyFloat_FromDouble(d.confidence));
        set(r, 7, tokens.release().ptr());
        set(r, 8, PyFloat_FromDouble(d.alignment.span_fit));
        set(r, 9, PyLong_FromLong(d.hits));
        set(r, 10, PyFloat_FromDouble(d.alignment.log_ratio));
        set(r, 11, PyFloat_FromDouble(d.alignment.variant_log_ratio));
        // PyList_SET_ITEM steals the reference and fills slot i, which PyList_New left empty.
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), record.release().ptr());
    }
    return out;
}

// plain comes from the caller, which derives it from these totals and the plan's tolerance. It is
// stored as a Python bool, beside the counted fields.
py::object to_python(const MatrixTotals& totals, bool plain) {
    py::object record = owned(PyStructSequence_New(totals_type));
    PyObject* r = record.ptr();
    set(r, 0, PyBool_FromLong(totals.finite));
    set(r, 1, PyFloat_FromDouble(static_cast<double>(totals.max)));
    set(r, 2, PyFloat_FromDouble(static_cast<double>(totals.min)));
    set(r, 3, PyLong_FromLongLong(static_cast<long long>(totals.worst_row)));
    set(r, 4, PyFloat_FromDouble(totals.worst_sum));
    set(r, 5, PyBool_FromLong(plain));
    return record;
}

// rows is passed separately from the leads; the plan binding passes the matrix's first dimension.
py::object to_python(std::int64_t rows, const SpotStream::Leads& leads) {
    py::object record = owned(PyStructSequence_New(leads_type));
    PyObject* r = record.ptr();
    set(r, 0, PyLong_FromLongLong(static_cast<long long>(rows)));
    set(r, 1, PyLong_FromLongLong(static_cast<long long>(leads.blank)));
    set(r, 2, PyLong_FromLongLong(static_cast<long long>(leads.separator)));
    return record;
}

// The three objects are taken by value and their references are released into the record, since
// PyStructSequence_SetItem steals each one.
py::object spotted(py::list detections, py::object totals, py::object leads) {
    py::object record = owned(PyStructSequence_New(spotted_type));
    PyObject* r = record.ptr();
    PyStructSequence_SetItem(r, 0, detections.release().ptr());
    PyStructSequence_SetItem(r, 1, totals.release().ptr());
    PyStructSequence_SetItem(r, 2, leads.release().ptr());
    return record;
}

}  // namespace ostrel::spot
