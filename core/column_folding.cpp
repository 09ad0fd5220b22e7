/*
 * Builds a folding from a map of input columns to groups, checking each group once. fold zeroes a
 * block of a caller-kept buffer, adds each input column of each row into its group's entry, and
 * returns a dense view over that block.
 */
#include "column_folding.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace ostrel {

ColumnFolding::ColumnFolding(std::vector<std::int32_t> group_of, std::int32_t groups)
    : group_of_(std::move(group_of)), groups_(groups) {
    for (const std::int32_t g : group_of_) {
        // Checked here so that fold can index by group without checks.
        if (g < 0 || g >= groups_) throw std::invalid_argument("a column folds into no column of the search");
    }
}

MatrixView ColumnFolding::fold(const MatrixView& rows, std::vector<float>& out) const {
    const std::ptrdiff_t count = rows.shape[0];
    const auto width = static_cast<std::size_t>(groups_);
    const std::size_t needed = static_cast<std::size_t>(count) * width;
    if (out.size() < needed) out.resize(needed);
    // Only the needed entries are cleared; a buffer grown by a larger block keeps its tail, which
    // the view leaves out.
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(needed), 0.0F);
    for (std::ptrdiff_t r = 0; r < count; ++r) {
        const char* row = rows.data + r * rows.strides[0];
        float* folded = out.data() + static_cast<std::size_t>(r) * width;
        for (std::size_t c = 0; c < group_of_.size(); ++c) {
            float value;
            // memcpy through the byte strides reads the float with no alignment needed.
            std::memcpy(&value, row + static_cast<std::ptrdiff_t>(c) * rows.strides[1], sizeof value);
            folded[group_of_[c]] += value;
        }
    }
    MatrixView view;
    view.data = reinterpret_cast<const char*>(out.data());
    view.shape = {count, static_cast<std::ptrdiff_t>(width)};
    // Row-major and dense: with 3 groups a row spans 12 bytes and a column 4.
    view.strides = {static_cast<std::ptrdiff_t>(width * sizeof(float)), static_cast<std::ptrdiff_t>(sizeof(float))};
    return view;
}

}  // namespace ostrel
