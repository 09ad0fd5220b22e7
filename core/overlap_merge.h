// Merging overlapping rows, strongest first: each span, in the order given,
// joins the first kept span it overlaps, or is kept itself.
//
// Kept spans never overlap one another, so in order of their first row their
// last rows rise too, and those a span overlaps are a run of them: the run
// starts at the first kept span that ends after the span begins and stops
// before the first that begins where it ends. A tree over the spans in row
// order finds that run, and the first kept span in it, in logarithmic time,
// so many spans cost n log n rather than a scan of the kept ones each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ostrel {

class OverlapMerge {
public:
    using Span = std::pair<std::int64_t, std::int64_t>;  // [first row, row after the last)

    // kept_into[i]: the index of the span that spans[i] joins, i itself if it
    // is kept. Spans overlap when each begins before the other ends.
    void merge(const std::vector<Span>& spans, std::vector<std::uint32_t>& kept_into);

private:
    void scan(const std::vector<Span>& spans, std::vector<std::uint32_t>& kept_into);
    // The first position before `stop` whose kept span ends after `row`, or `stop`.
    std::size_t first_ending_after(std::int64_t row, std::size_t stop) const;
    std::uint32_t first_kept(std::size_t from, std::size_t stop) const;
    void keep(std::size_t position, std::uint32_t span, std::int64_t end_row);

    // Scratch: the spans in row order, and by position a tree of the kept
    // ones' least index and latest end.
    std::vector<std::uint32_t> by_rows_;
    std::vector<std::size_t> position_of_;
    std::vector<std::int64_t> starts_;
    std::size_t leaves_ = 0;
    std::vector<std::uint32_t> least_index_;
    std::vector<std::int64_t> latest_end_;
};

}  // namespace ostrel
