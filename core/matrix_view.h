// A read-only view of a float32 array as its owner laid it out: data address,
// extents and byte strides, so any layout is read in place without a copy.
#pragma once

#include <cstddef>
#include <vector>

#include "float_eval.h"  // every numeric file reads a matrix

namespace ostrel {

struct MatrixView {
    const char* data = nullptr;
    std::vector<std::ptrdiff_t> shape;    // one extent per dimension
    std::vector<std::ptrdiff_t> strides;  // bytes between neighbours, per dimension
};

}  // namespace ostrel
