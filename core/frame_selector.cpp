#include "frame_selector.h"

#include "float_block.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace ostrel {

namespace {

// Element access for rows of densely packed, aligned floats.
struct DenseRow {
    const float* p;
    float operator[](std::int64_t c) const { return p[c]; }
};

// Element access through a byte stride; memcpy keeps unaligned arrays safe.
struct StridedRow {
    const char* p;
    std::ptrdiff_t stride;
    float operator[](std::int64_t c) const {
        float v;
        std::memcpy(&v, p + c * stride, sizeof v);
        return v;
    }
};

[[noreturn]] void throw_not_finite(std::int64_t r, std::int64_t c, float v) {
    throw std::domain_error("probs[" + std::to_string(r) + ", " + std::to_string(c) + "] is " +
                            (std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf")) +
                            "; every entry must be finite");
}

// The column of the row's largest entry: a running maximum from 0.0 that only a
// strictly greater entry replaces, so ties go to the lowest column and a row with
// nothing above 0.0 keeps column 0. Also the one place every element is checked.
template <typename Row>
std::int64_t scan_best_symbol(const Row& row, std::int64_t columns, std::int64_t r) {
    float best_value = 0.0f;
    std::int64_t best = 0;
    for (std::int64_t c = 0; c < columns; ++c) {
        const float v = row[c];
        if (!std::isfinite(v)) throw_not_finite(r, c, v);
        if (v > best_value) {
            best_value = v;
            best = c;
        }
    }
    return best;
}

}  // namespace

void check_two_dimensional(const MatrixView& probs) {
    if (probs.shape.size() != 2) {
        throw std::domain_error("array has incorrect number of dimensions: " +
                                std::to_string(probs.shape.size()) + "; expected 2");
    }
}

FrameSelector::FrameSelector(const MatrixView& probs, std::int64_t pooled_columns)
    : data_(probs.data),
      rows_(probs.shape[0]),
      columns_(probs.shape[1]),
      pooled_columns_(pooled_columns < 0 ? 0 : std::min<std::int64_t>(pooled_columns, probs.shape[1])),
      row_stride_(probs.strides[0]),
      column_stride_(probs.strides[1]) {
    const bool aligned = reinterpret_cast<std::uintptr_t>(data_) % alignof(float) == 0 &&
                         row_stride_ % static_cast<std::ptrdiff_t>(alignof(float)) == 0;
    contiguous_rows_ = aligned && column_stride_ == static_cast<std::ptrdiff_t>(sizeof(float));
}


template <typename Row>
std::int64_t FrameSelector::best_symbol(const Row& row, std::int64_t r) const {
    return scan_best_symbol(row, columns_, r);
}

// The same answer for a dense row, in vector code: the row's maximum first, then
// the first column holding it, which is where the running maximum settles.
template <>
std::int64_t FrameSelector::best_symbol(const DenseRow& row, std::int64_t r) const {
    const float* p = row.p;
    FloatBlock max0 = splat(0.0f), max1 = splat(0.0f);
    MaskBlock bad = {0, 0, 0, 0};
    std::int64_t c = 0;
    for (; c + 2 * kBlockWidth <= columns_; c += 2 * kBlockWidth) {
        const FloatBlock a = load_block(p + c);
        const FloatBlock b = load_block(p + c + kBlockWidth);
        bad |= non_finite_lanes(a) | non_finite_lanes(b);
        max0 = a > max0 ? a : max0;
        max1 = b > max1 ? b : max1;
    }
    const FloatBlock both = max1 > max0 ? max1 : max0;
    float best_value = 0.0f;
    for (int j = 0; j < kBlockWidth; ++j) best_value = both[j] > best_value ? both[j] : best_value;
    bool non_finite = any_lane(bad);
    for (; c < columns_; ++c) {
        non_finite |= !std::isfinite(p[c]);
        best_value = p[c] > best_value ? p[c] : best_value;
    }
    // The scalar scan reports the first non-finite entry.
    if (non_finite) return scan_best_symbol(row, columns_, r);
    if (!(best_value > 0.0f)) return 0;
    for (c = 0; p[c] != best_value; ++c) {
    }
    return c;
}

template <typename Row>
bool FrameSelector::pool_run(std::vector<float>& frame, std::int64_t& end_row) {
    auto row_at = [this](std::int64_t r) {
        const char* p = data_ + r * row_stride_;
        if constexpr (std::is_same_v<Row, DenseRow>) {
            return DenseRow{reinterpret_cast<const float*>(p)};
        } else {
            return StridedRow{p, column_stride_};
        }
    };
    const std::int64_t start = next_row_;
    const std::int64_t symbol = next_best_known_ ? next_best_ : best_symbol(row_at(start), start);

    // Column-wise maximum of the run's rows, floored at 0.0.
    frame.assign(static_cast<std::size_t>(pooled_columns_), 0.0f);
    float* out = frame.data();
    std::int64_t r = start;
    for (;;) {
        const Row row = row_at(r);
        for (std::int64_t c = 0; c < pooled_columns_; ++c) {
            const float v = row[c];
            out[c] = out[c] > v ? out[c] : v;
        }
        ++r;
        if (r == rows_) {
            next_best_known_ = false;
            break;
        }
        const std::int64_t b = best_symbol(row_at(r), r);
        if (b != symbol) {  // row r opens the next run
            next_best_ = b;
            next_best_known_ = true;
            break;
        }
    }
    next_row_ = r;
    end_row = r;
    return true;
}

bool FrameSelector::next(std::vector<float>& frame, std::int64_t& end_row) {
    if (next_row_ >= rows_) return false;
    return contiguous_rows_ ? pool_run<DenseRow>(frame, end_row)
                            : pool_run<StridedRow>(frame, end_row);
}

}  // namespace ostrel
