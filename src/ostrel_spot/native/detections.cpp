/*
 * Bridges the spotting core and Python. NumPy matrices are read in place, and detections become
 * plain tuples. Core work runs with the interpreter lock released, and only in the main thread
 * does it briefly retake the lock so that signal handlers can interrupt the search.
 */
#include "detections.h"

#include <cstddef>
#include <stdexcept>

namespace py = pybind11;

namespace ostrel::spot {

using ostrel::python::owned;
using ostrel::python::PythonErrorSet;

MatrixView view_of(const py::array_t<float>& rows) {
    // Any other rank is refused before its shape is read, and pybind11 raises the
    // std::invalid_argument as ValueError.
    if (rows.ndim() != 2) throw std::invalid_argument("rows must be a two-dimensional array");
    MatrixView view;
    // NumPy strides are in bytes, so the view keeps a byte pointer into the array's own buffer,
    // and the array must outlive the view.
    view.data = reinterpret_cast<const char*>(rows.data());
    view.shape.assign(rows.shape(), rows.shape() + 2);
    view.strides.assign(rows.strides(), rows.strides() + 2);
    return view;
}

py::list to_python(const std::vector<SpotDetection>& detections) {
    // Built with the C API, so that running out of memory raises the
    // MemoryError Python has set, and nothing half-built is left behind.
    py::list out = py::reinterpret_steal<py::list>(owned(PyList_New(static_cast<Py_ssize_t>(detections.size()))).release());
    for (std::size_t i = 0; i < detections.size(); ++i) {
        const SpotDetection& d = detections[i];
        const std::vector<double>& posteriors = d.alignment.token_posteriors;
        py::object tokens = owned(PyTuple_New(static_cast<Py_ssize_t>(posteriors.size())));
        for (std::size_t t = 0; t < posteriors.size(); ++t) {
            PyTuple_SET_ITEM(tokens.ptr(), static_cast<Py_ssize_t>(t), owned(PyFloat_FromDouble(posteriors[t])).release().ptr());
        }
        // The O code adds its own reference to tokens, so the tuple keeps it after tokens goes out
        // of scope. The twelve items follow the order the header documents.
        py::object item = owned(Py_BuildValue(
            "(idLLLLdOdidd)", static_cast<int>(d.spelling), static_cast<double>(d.hit.score),
            static_cast<long long>(d.hit.timestep), static_cast<long long>(d.hit.end),
            static_cast<long long>(d.alignment.start_row), static_cast<long long>(d.alignment.end_row),
            d.confidence, tokens.ptr(), d.alignment.span_fit, static_cast<int>(d.hits),
            d.alignment.log_ratio, d.alignment.variant_log_ratio));
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), item.release().ptr());
    }
    return out;
}

namespace {

// Python runs signal handlers in its main thread only: a search in another
// thread has nothing to ask.
bool in_main_thread() {
    // Looked up once, with the lock held. If the import or cast throws, the static stays unset and
    // the next call tries again.
    static const unsigned long main_ident =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    return PyThread_get_thread_ident() == main_ident;
}

}  // namespace

void without_the_lock(const std::function<void(const CancelCheck&)>& work) {
    const bool main_thread = in_main_thread();
    // Off the main thread this returns false without ever taking the lock. On it, the lock is held
    // only while pending signal handlers run, and a nonzero result leaves their exception set.
    const CancelCheck interrupted = [main_thread] {
        if (!main_thread) return false;
        py::gil_scoped_acquire lock;
        return PyErr_CheckSignals() != 0;
    };
    bool cancelled = false;
    {
        py::gil_scoped_release unlocked;
        try {
            work(interrupted);
        } catch (const SearchCancelled&) {
            cancelled = true;
        }
    }
    if (cancelled) throw PythonErrorSet{};  // the handler's exception, set while asking
}

}  // namespace ostrel::spot
