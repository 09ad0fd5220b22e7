// Carrying a Python error that is already set out of bound code.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>

namespace ostrel::python {

// Thrown when the Python error indicator is set and that error should reach
// the caller unchanged. pybind11's error_already_set does the same, but under
// Python 3.12 each one it builds leaves an object behind, and out of memory
// or under Ctrl-C it may be built many times over.
struct PythonErrorSet {};

// Lets PythonErrorSet out of this module's functions with the error as set.
inline void register_python_error_translator() {
    pybind11::register_local_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const PythonErrorSet&) {
            // Nothing to translate: the error is already the one to raise.
        }
    });
}

// Returns p, or throws PythonErrorSet when it is null (the call that made it
// has set the error).
inline pybind11::object owned(PyObject* p) {
    if (p == nullptr) throw PythonErrorSet{};
    return pybind11::reinterpret_steal<pybind11::object>(p);
}

}  // namespace ostrel::python
