/*
 * Keeps what the alignment needs for the most recent runs only, in two rings: run r lives in slot
 * r % keep_, with one Run record and one Cell per tracked column there. add_row opens a new run
 * when none is open, when the best column changes, or when the open run has just reached pause
 * length. It then adds each tracked column's log shortfall against the row's best to that run's
 * cell and updates the column's peak. open_run carries the segment start and the last run label
 * the blank does not lead, and resets both after a pause. run_of maps a row back to its kept run.
 */
#include "run_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace ostrel {

namespace {

// The stride is in bytes and the float is copied out with memcpy, so the rows need not be aligned
// float arrays.
float entry(const char* values, std::ptrdiff_t column_stride, std::int64_t column) {
    float v;
    std::memcpy(&v, values + column * column_stride, sizeof v);
    return v;
}

}  // namespace

RunTable::RunTable(std::vector<std::int32_t> columns, std::int32_t blank, std::size_t keep, std::int64_t pause_rows)
    : columns_(std::move(columns)), blank_(blank), keep_(keep < 2 ? 2 : keep), pause_rows_(pause_rows) {
    std::int32_t widest = blank_;
    for (const std::int32_t c : columns_) widest = std::max(widest, c);
    // Sized by the largest tracked column or the blank, so tracked() can index any of them
    // directly; if a column is listed twice, its later index wins.
    tracked_of_.assign(static_cast<std::size_t>(widest) + 1, -1);
    for (std::size_t j = 0; j < columns_.size(); ++j) {
        tracked_of_[static_cast<std::size_t>(columns_[j])] = static_cast<std::int32_t>(j);
    }
}

std::int32_t RunTable::tracked(std::int32_t column) const {
    if (column < 0 || static_cast<std::size_t>(column) >= tracked_of_.size()) return -1;
    return tracked_of_[static_cast<std::size_t>(column)];
}

void RunTable::open_run(std::int64_t row, std::int64_t label) {
    // The run about to close becomes the last marked one unless the blank leads it.
    if (runs_ > 0 && open_label_ != blank_) last_marked_ = open_label_;
    // After a pause nothing before it is in the segment.
    const bool after_pause = runs_ > 0 && pause(runs_ - 1);
    // The first run, or a run right after a pause, starts its own segment; any other run inherits
    // the segment of the run before it.
    const std::int64_t segment = runs_ == 0 || after_pause ? runs_ : at(runs_ - 1).segment;
    if (after_pause) last_marked_ = -1;
    // The rings grow up to keep_ runs, then wrap.
    if (runs_of_.size() < keep_) {
        runs_of_.emplace_back();
        cells_.resize(cells_.size() + columns_.size());
    }
    // Once the ring is full, this slot is the oldest run's, and its Run and cells are overwritten.
    Run& run = runs_of_[slot(runs_)];
    run.start = row;
    run.label = static_cast<std::int32_t>(label);
    run.marked_before = static_cast<std::int32_t>(last_marked_);
    run.segment = segment;
    Cell* cells = cells_.data() + slot(runs_) * columns_.size();
    for (std::size_t j = 0; j < columns_.size(); ++j) {
        // Peak starts at minus infinity, so the run's first row always sets peak and peak_row.
        cells[j] = Cell{0.0, -std::numeric_limits<double>::infinity(), row};
    }
    open_label_ = label;
    ++runs_;
}

void RunTable::add_row(std::int64_t row, const char* values, std::ptrdiff_t column_stride, std::int64_t best) {
    // pause() is tested before rows_ moves on, while stop() of the open run is still rows_; a
    // blank run closes exactly at pause_rows rows, and the next row opens a new run even with the
    // same label.
    if (runs_ == 0 || best != open_label_ || pause(runs_ - 1)) open_run(row, best);
    rows_ = row + 1;
    // The cost of a state on a row is how far its probability falls short of
    // the row's best, in logs, less the bonus; summed in row order.
    const double log_best =
        std::log(std::max(static_cast<double>(entry(values, column_stride, best)), kTiny));
    Cell* cells = cells_.data() + slot(runs_ - 1) * columns_.size();
    for (std::size_t j = 0; j < columns_.size(); ++j) {
        const double p = static_cast<double>(entry(values, column_stride, columns_[j]));
        cells[j].cost += (log_best - std::log(std::max(p, kTiny))) - kInsideBonus;
        // A strict comparison keeps the first row holding the peak.
        if (p > cells[j].peak) {
            cells[j].peak = p;
            cells[j].peak_row = row;
        }
    }
}

void RunTable::finish() { finished_ = true; }

std::int64_t RunTable::run_of(std::int64_t row) const {
    // Binary search over the kept runs' first rows.
    std::int64_t low = runs_ > static_cast<std::int64_t>(keep_) ? runs_ - static_cast<std::int64_t>(keep_) : 0;
    std::int64_t high = runs_ - 1;
    while (low < high) {
        const std::int64_t mid = low + (high - low + 1) / 2;
        if (at(mid).start <= row) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return low;
}

}  // namespace ostrel
