// The rows a plan is given, viewed in place and checked against its width.
#pragma once

#include <pybind11/numpy.h>

#include <stdexcept>
#include <string>

#include "array_view.h"
#include "spot_plan.h"

namespace ostrel::spot {

inline MatrixView rows_of(const pybind11::array_t<float>& rows, const SpotPlan& plan) {
    if (rows.ndim() != 2) throw std::invalid_argument("rows must be a two-dimensional array");
    const MatrixView view = ostrel::python::view_of(rows);
    if (view.shape[1] != plan.input_columns()) {
        throw std::invalid_argument("rows have " + std::to_string(view.shape[1]) + " columns, not " +
                                    std::to_string(plan.input_columns()));
    }
    return view;
}

}  // namespace ostrel::spot
