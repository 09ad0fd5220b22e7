// What the forced alignment needs of each run of rows, kept for the last runs only.
//
// A run is a stretch of rows that share their best symbol, the same runs the
// search steps through. For each run and each column a keyword's spelling may
// use (and the blank), the table sums the cost of giving the run's rows to that
// column, and keeps the column's highest probability and its first row there.
// The sums are made as the rows arrive, so a run of any length costs one entry,
// and only as many runs are kept as an alignment can reach back.
//
// Pauses are cut as the search's stream cuts them (frame_selector.h): a run led
// by the blank ends at its `pause_rows`-th row, and such a run, a pause, ends a
// segment; the next run begins the next one. No keyword reaches across a pause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel {

class RunTable {
public:
    // Floor on probabilities before their logarithm.
    static constexpr double kTiny = 1e-30;
    // Subtracted from each row's cost inside a keyword, so that a run its token
    // leads joins the keyword rather than the free outside.
    static constexpr double kInsideBonus = 1e-3;

    // `columns` are the columns tracked, `keep` the number of runs kept (at
    // least the longest reach of an alignment plus the runs a hit may wait);
    // `pause_rows` 0 cuts no pause.
    RunTable(std::vector<std::int32_t> columns, std::int32_t blank, std::size_t keep, std::int64_t pause_rows = 0);

    // A row read by the search, with its best column: it either extends the
    // open run or closes it and opens the next.
    void add_row(std::int64_t row, const char* values, std::ptrdiff_t column_stride, std::int64_t best);
    // No more rows: the open run is closed.
    void finish();

    // Runs opened so far; run runs() - 1 is open unless finish() was called.
    std::int64_t runs() const { return runs_; }
    bool finished() const { return finished_; }
    std::int64_t rows() const { return rows_; }
    // Whether run r is still kept.
    bool kept(std::int64_t r) const { return r >= 0 && r < runs_ && runs_ - r <= static_cast<std::int64_t>(keep_); }

    std::int64_t start(std::int64_t r) const { return at(r).start; }
    std::int64_t stop(std::int64_t r) const { return r + 1 < runs_ ? at(r + 1).start : rows_; }
    std::int64_t label(std::int64_t r) const { return at(r).label; }
    // The label of the nearest run before r in its segment that the blank
    // does not lead, or -1.
    std::int64_t marked_label_before(std::int64_t r) const { return at(r).marked_before; }
    // The first run of run r's segment: the run after the last pause before r.
    std::int64_t segment_start(std::int64_t r) const { return at(r).segment; }
    // Whether run r is a pause: led by the blank and pause_rows rows long. It
    // is known once its last row is in, before the next run opens.
    bool pause(std::int64_t r) const {
        return pause_rows_ > 0 && at(r).label == blank_ && stop(r) - start(r) == pause_rows_;
    }
    // The kept run that holds `row` (a row of a kept run).
    std::int64_t run_of(std::int64_t row) const;

    // Of tracked column j on run r: the summed cost, the peak probability and
    // the first row holding it.
    double cost(std::int64_t r, std::size_t j) const { return cell(r, j).cost; }
    double peak(std::int64_t r, std::size_t j) const { return cell(r, j).peak; }
    std::int64_t peak_row(std::int64_t r, std::size_t j) const { return cell(r, j).peak_row; }
    // Index among the tracked columns of `column`, or -1.
    std::int32_t tracked(std::int32_t column) const;
    std::size_t tracked_count() const { return columns_.size(); }
    // What the table keeps for each run with `tracked` columns tracked.
    static std::size_t bytes_per_run(std::size_t tracked) { return sizeof(Run) + tracked * sizeof(Cell); }
    std::int32_t column(std::size_t j) const { return columns_[j]; }

private:
    // Labels are columns, which fit 32 bits: a run costs what it did before
    // it knew its segment.
    struct Run {
        std::int64_t start = 0;
        std::int64_t segment = 0;
        std::int32_t label = 0;
        std::int32_t marked_before = -1;
    };
    struct Cell {
        double cost = 0.0;
        double peak = 0.0;
        std::int64_t peak_row = 0;
    };

    std::size_t slot(std::int64_t r) const { return static_cast<std::size_t>(r) % keep_; }
    const Run& at(std::int64_t r) const { return runs_of_[slot(r)]; }
    const Cell& cell(std::int64_t r, std::size_t j) const { return cells_[slot(r) * columns_.size() + j]; }
    void open_run(std::int64_t row, std::int64_t label);

    std::vector<std::int32_t> columns_;
    std::vector<std::int32_t> tracked_of_;  // by column: index among columns_, or -1
    std::int32_t blank_;
    std::size_t keep_;
    std::int64_t pause_rows_;
    std::vector<Run> runs_of_;  // ring of the last keep_ runs
    std::vector<Cell> cells_;   // ring, columns_.size() cells per run
    std::int64_t runs_ = 0;
    std::int64_t rows_ = 0;
    std::int64_t open_label_ = -1;
    std::int64_t last_marked_ = -1;  // label of the last run the blank does not lead
    bool finished_ = false;
};

}  // namespace ostrel
