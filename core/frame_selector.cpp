#include "frame_selector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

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

// What the plain scan_groups kernel computes, read through the strides: the
// group maxima of the first n columns, floored at 0.0; returns the least
// entry, starting from 0.0.
float strided_group_maxima(const StridedRow& row, std::size_t n, float* group_max) {
    float least = 0.0f;
    for (std::size_t begin = 0, g = 0; begin < n; begin += kChunkColumns) {
        const std::size_t end = n - begin < kChunkColumns ? n : begin + kChunkColumns;
        const std::size_t groups = end - begin < kGroupsPerChunk ? end - begin : kGroupsPerChunk;
        for (std::size_t j = 0; j < groups; ++j) {
            float m = 0.0f;
            for (std::size_t c = begin + j; c < end; c += kGroupsPerChunk) {
                const float v = row[static_cast<std::int64_t>(c)];
                m = m > v ? m : v;
                least = v < least ? v : least;
            }
            group_max[g + j] = m;
        }
        g += groups;
    }
    return least;
}

}  // namespace

void check_two_dimensional(const MatrixView& probs) {
    if (probs.shape.size() != 2) {
        throw std::domain_error("array has incorrect number of dimensions: " +
                                std::to_string(probs.shape.size()) + "; expected 2");
    }
}

FrameSelector::FrameSelector(const MatrixView& probs, std::int64_t pooled_columns)
    : FrameSelector(probs.shape[1], pooled_columns) {
    use_rows(probs);
    last_feed_ = true;
}

FrameSelector::FrameSelector(std::int64_t columns, std::int64_t pooled_columns, PauseRule pause)
    : kernels_(row_kernels()),
      columns_(columns),
      pooled_columns_(pooled_columns < 0 ? 0 : std::min(pooled_columns, columns)),
      pause_(pause) {
    const auto pooled = static_cast<std::size_t>(pooled_columns_);
    run_.reserve(pooled);
    carry_.reserve(pooled);
    run_groups_.resize(group_count(pooled));
    fresh_groups_.resize(group_count(pooled));
    last_feed_ = false;
}

void FrameSelector::use_rows(const MatrixView& rows) {
    data_ = rows.data;
    rows_ = rows.shape[0];
    row_stride_ = rows.strides[0];
    column_stride_ = rows.strides[1];
    const bool aligned = reinterpret_cast<std::uintptr_t>(data_) % alignof(float) == 0 &&
                         row_stride_ % static_cast<std::ptrdiff_t>(alignof(float)) == 0;
    contiguous_rows_ = aligned && column_stride_ == static_cast<std::ptrdiff_t>(sizeof(float));
    next_row_ = 0;
    next_best_known_ = false;
}

void FrameSelector::feed(const MatrixView& rows) {
    offset_ += rows_;
    use_rows(rows);
}

void FrameSelector::finish() {
    offset_ += rows_;
    data_ = nullptr;
    rows_ = 0;
    next_row_ = 0;
    next_best_known_ = false;
    last_feed_ = true;
}

// One pass over the row gives its maximum, its finiteness and its group
// maxima; only locating the maximum reads a part of it again, from cache.
std::int64_t FrameSelector::read_row(std::int64_t r) {
    const std::int64_t best = scan_row(r);
    if (observer_.seen != nullptr) {
        observer_.seen(observer_.context, offset_ + r, data_ + r * row_stride_, column_stride_, best,
                       dense_summary_ ? &summary_ : nullptr, sum_);
    }
    return best;
}

std::int64_t FrameSelector::scan_row(std::int64_t r) {
    const auto pooled = static_cast<std::size_t>(pooled_columns_);
    dense_summary_ = contiguous_rows_;
    if (!contiguous_rows_) {
        const StridedRow row{data_ + r * row_stride_, column_stride_};
        const std::int64_t best = scan_best_symbol(row, columns_, offset_ + r);
        fresh_negative_ = strided_group_maxima(row, pooled, fresh_groups_.data()) < 0.0f;
        return best;
    }
    const float* p = dense_row(r);
    const float* next = r + 1 < rows_ ? dense_row(r + 1) : nullptr;
    RowSummary s = observer_.sums ? kernels_.scan_groups_sum(p, pooled, fresh_groups_.data(), next, &sum_)
                                  : kernels_.scan_groups(p, pooled, fresh_groups_.data(), next);
    fresh_negative_ = s.min < 0.0f;
    if (columns_ > pooled_columns_) {
        const RowSummary rest = kernels_.scan(p + pooled, static_cast<std::size_t>(columns_) - pooled);
        if (observer_.sums) {
            for (auto c = static_cast<std::int64_t>(pooled); c < columns_; ++c) sum_ += static_cast<double>(p[c]);
        }
        s.max = rest.max > s.max ? rest.max : s.max;
        s.min = rest.min < s.min ? rest.min : s.min;
        s.finite = s.finite && rest.finite;
    }
    summary_ = s;
    // The scalar scan names the first non-finite entry.
    if (!s.finite) return scan_best_symbol(DenseRow{p}, columns_, offset_ + r);
    // The running maximum settles on the first column holding the maximum.
    if (!(s.max > 0.0f)) return 0;
    return static_cast<std::int64_t>(kernels_.find_first(p, static_cast<std::size_t>(columns_), s.max));
}

// Rows of a run are read again here, from cache: whether a row joins the run
// is known only once the whole row has been read. The first two rows are
// pooled in one pass, which also floors them at 0.0 (a lone row is paired
// with itself).
void FrameSelector::pool_rows(std::int64_t begin, std::int64_t end) {
    const auto pooled = static_cast<std::size_t>(pooled_columns_);
    run_.resize(pooled);
    if (!contiguous_rows_) {
        std::fill(run_.begin(), run_.end(), 0.0f);
        for (std::int64_t r = begin; r < end; ++r) {
            const StridedRow row{data_ + r * row_stride_, column_stride_};
            for (std::size_t c = 0; c < pooled; ++c) {
                const float v = row[static_cast<std::int64_t>(c)];
                run_[c] = run_[c] > v ? run_[c] : v;
            }
        }
        return;
    }
    kernels_.pool_pair(run_.data(), dense_row(begin), dense_row(end - begin > 1 ? begin + 1 : begin), pooled);
    for (std::int64_t r = begin + 2; r < end; ++r) kernels_.max_into(run_.data(), dense_row(r), pooled);
}

void FrameSelector::pool_into(std::vector<float>& acc, std::int64_t r) const {
    const auto pooled = static_cast<std::size_t>(pooled_columns_);
    if (contiguous_rows_) {
        kernels_.max_into(acc.data(), dense_row(r), pooled);
        return;
    }
    const StridedRow row{data_ + r * row_stride_, column_stride_};
    for (std::size_t c = 0; c < pooled; ++c) {
        const float v = row[static_cast<std::int64_t>(c)];
        acc[c] = acc[c] > v ? acc[c] : v;
    }
}

bool FrameSelector::next(const float*& frame, std::int64_t& end_row) {
    // A run carried from the last feed goes on with this one's first rows.
    const bool carried = carrying_;
    if (next_row_ >= rows_ && !(carried && last_feed_)) return false;
    const std::int64_t start = next_row_;
    std::int64_t symbol = carried_symbol_;
    std::int64_t length = carried_rows_;  // rows of the run so far
    bool start_negative = false;
    std::int64_t r = start;
    if (!carried) {
        symbol = next_best_known_ ? next_best_ : read_row(start);
        start_negative = fresh_negative_;
        run_groups_.swap(fresh_groups_);
        ++r;
        length = 1;
    }
    next_best_known_ = false;
    // A pause ends at its last row: the row after it is not read for it.
    const std::int64_t longest = pause_.rows > 0 && symbol == pause_.blank ? pause_.rows : -1;
    for (; r < rows_ && length != longest; ++r, ++length) {
        const std::int64_t b = read_row(r);
        if (b != symbol) {  // row r opens the next run
            next_best_ = b;
            next_best_known_ = true;
            break;
        }
        kernels_.max_into(run_groups_.data(), fresh_groups_.data(), run_groups_.size());
    }
    next_row_ = r;
    ends_segment_ = length == longest;
    if (r == rows_ && !last_feed_ && !ends_segment_) {
        // The run may go on in the next feed: keep it, pooled so far.
        if (carried) {
            for (std::int64_t k = start; k < r; ++k) pool_into(carry_, k);
        } else {
            pool_rows(start, r);
            carry_.swap(run_);
            carried_symbol_ = symbol;
        }
        carried_rows_ = length;
        carrying_ = true;
        return false;
    }
    end_row = offset_ + r;
    if (carried) {
        for (std::int64_t k = start; k < r; ++k) pool_into(carry_, k);
        carrying_ = false;
        frame = carry_.data();
    } else if (r - start == 1 && !start_negative && contiguous_rows_) {
        frame = dense_row(start);
    } else {
        pool_rows(start, r);
        frame = run_.data();
    }
    return true;
}

}  // namespace ostrel
