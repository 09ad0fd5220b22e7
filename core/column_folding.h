// Summing groups of a matrix's columns into one column each, so that a search
// over the sums treats "a", "A" and "á" as one letter.
#pragma once

#include <cstdint>
#include <vector>

#include "matrix_view.h"

namespace ostrel {

class ColumnFolding {
public:
    ColumnFolding() = default;
    // group_of[c]: the column that input column c is summed into, 0 to groups - 1.
    ColumnFolding(std::vector<std::int32_t> group_of, std::int32_t groups);

    bool active() const { return !group_of_.empty(); }
    std::int64_t input_columns() const { return static_cast<std::int64_t>(group_of_.size()); }
    std::int64_t groups() const { return groups_; }

    // The folded rows of `rows` (2-D, input_columns() wide) into `out`, which
    // is grown as needed and kept by the caller, so that folding allocates
    // nothing once it has seen its largest block. Each group's entries are
    // added in column order. Returns a view of them.
    MatrixView fold(const MatrixView& rows, std::vector<float>& out) const;

private:
    std::vector<std::int32_t> group_of_;
    std::int32_t groups_ = 0;
};

}  // namespace ostrel
