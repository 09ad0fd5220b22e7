// A NumPy float32 array as the core reads it: in place, with its own shape
// and strides, never copied.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>

#include "matrix_view.h"

namespace ostrel::python {

inline MatrixView view_of(const pybind11::array_t<float>& array) {
    MatrixView view;
    view.data = reinterpret_cast<const char*>(array.data());
    const auto ndim = static_cast<std::size_t>(array.ndim());
    view.shape.assign(array.shape(), array.shape() + ndim);
    view.strides.assign(array.strides(), array.strides() + ndim);
    return view;
}

}  // namespace ostrel::python
