#include "without_lock.h"

#include <pybind11/pybind11.h>

#include "python_error.h"

namespace py = pybind11;

namespace ostrel::spot {

namespace {

// Python runs signal handlers in its main thread only: a search in another
// thread has nothing to ask.
bool in_main_thread() {
    static const unsigned long main_ident =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    return PyThread_get_thread_ident() == main_ident;
}

}  // namespace

void without_the_lock(const std::function<void(const CancelCheck&)>& work) {
    const bool main_thread = in_main_thread();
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
    if (cancelled) throw ostrel::python::PythonErrorSet{};  // the handler's exception, set while asking
}

}  // namespace ostrel::spot
