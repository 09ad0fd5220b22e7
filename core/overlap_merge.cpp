/*
 * Assigns each span, in the order given, to the earliest kept span it overlaps, or keeps it. With
 * few spans, or any span whose first row is past its second, scan() tests each kept span in turn.
 * Otherwise merge() sorts the spans by rows and builds a tree over their sorted positions. keep()
 * records each kept span there, and first_ending_after() and first_kept() find the least kept
 * index among those the span overlaps. The sorted order and the tree are scratch that merge()
 * rebuilds on every call.
 */
#include "overlap_merge.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace ostrel {

namespace {

// As the largest index, an empty slot never wins the minimum taken in first_kept().
constexpr std::uint32_t kNoSpan = std::numeric_limits<std::uint32_t>::max();
// An empty slot's end is below every row, so first_ending_after() never stops at a position
// holding no kept span.
constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::min();
// Up to this many spans, trying each kept one costs less than the tree.
constexpr std::size_t kFewSpans = 16;

}  // namespace

void OverlapMerge::merge(const std::vector<Span>& spans, std::vector<std::uint32_t>& kept_into) {
    kept_into.assign(spans.size(), kNoSpan);
    // The tree search relies on kept spans' ends rising with their starts, which a reversed span
    // can break.
    const bool ordered = std::all_of(spans.begin(), spans.end(), [](const Span& s) { return s.first <= s.second; });
    if (spans.size() <= kFewSpans || !ordered) {
        scan(spans, kept_into);
        return;
    }
    by_rows_.resize(spans.size());
    std::iota(by_rows_.begin(), by_rows_.end(), 0u);
    // Ties on rows are broken by index, so each span has one fixed position.
    std::sort(by_rows_.begin(), by_rows_.end(), [&](std::uint32_t a, std::uint32_t b) {
        return spans[a] < spans[b] || (spans[a] == spans[b] && a < b);
    });
    position_of_.resize(spans.size());
    starts_.resize(spans.size());
    for (std::size_t p = 0; p < by_rows_.size(); ++p) {
        position_of_[by_rows_[p]] = p;
        starts_[p] = spans[by_rows_[p]].first;
    }
    // Leaves are rounded up to a power of two (5 spans give 8), so node k's children are 2k and
    // 2k+1 and leaf p is node p + leaves_.
    leaves_ = 1;
    while (leaves_ < spans.size()) leaves_ *= 2;
    least_index_.assign(2 * leaves_, kNoSpan);
    latest_end_.assign(2 * leaves_, kNoEnd);
    for (std::uint32_t i = 0; i < spans.size(); ++i) {
        const auto [start, end] = spans[i];
        // Kept spans at the positions before `stop` begin before this one ends.
        const auto stop = static_cast<std::size_t>(std::lower_bound(starts_.begin(), starts_.end(), end) - starts_.begin());
        const std::size_t from = first_ending_after(start, stop);
        // The least index among the kept spans in [from, stop) is the earliest kept one, the same
        // span scan() would find first.
        const std::uint32_t into = from < stop ? first_kept(from, stop) : kNoSpan;
        if (into != kNoSpan) {
            kept_into[i] = into;
        } else {
            kept_into[i] = i;
            keep(position_of_[i], i, end);
        }
    }
}

void OverlapMerge::scan(const std::vector<Span>& spans, std::vector<std::uint32_t>& kept_into) {
    // Kept spans are appended in index order, so the first overlap found is the earliest kept one.
    std::vector<std::uint32_t>& kept = by_rows_;
    kept.clear();
    for (std::uint32_t i = 0; i < spans.size(); ++i) {
        kept_into[i] = i;
        for (const std::uint32_t k : kept) {
            if (spans[k].first < spans[i].second && spans[i].first < spans[k].second) {
                kept_into[i] = k;
                break;
            }
        }
        if (kept_into[i] == i) kept.push_back(i);
    }
}

std::size_t OverlapMerge::first_ending_after(std::int64_t row, std::size_t stop) const {
    // Down from the root, into the left child whenever it holds a position
    // before `stop` with a kept span ending after the row.
    std::size_t node = 1;
    std::size_t low = 0;
    std::size_t width = leaves_;
    if (latest_end_[node] <= row) return stop;
    while (width > 1) {
        width /= 2;
        const std::size_t left = 2 * node;
        // Kept ends rise with position, so whenever the left child's latest end passes the row,
        // the leftmost leaf that does lies in that child.
        if (latest_end_[left] > row && low < stop) {
            node = left;
        } else {
            node = left + 1;
            low += width;
            if (latest_end_[node] <= row) return stop;
        }
        if (low >= stop) return stop;
    }
    return low < stop ? low : stop;
}

std::uint32_t OverlapMerge::first_kept(std::size_t from, std::size_t stop) const {
    std::uint32_t least = kNoSpan;
    // A half-open range minimum taken bottom-up: with leaves_ = 8, the range [1, 3) takes nodes 9
    // and 10 alone and then stops.
    for (std::size_t l = from + leaves_, r = stop + leaves_; l < r; l /= 2, r /= 2) {
        if (l & 1) least = std::min(least, least_index_[l++]);
        if (r & 1) least = std::min(least, least_index_[--r]);
    }
    return least;
}

void OverlapMerge::keep(std::size_t position, std::uint32_t span, std::int64_t end_row) {
    std::size_t node = position + leaves_;
    least_index_[node] = span;
    latest_end_[node] = end_row;
    // Updates every ancestor up to the root, node 1; node 0 is never read.
    for (node /= 2; node >= 1; node /= 2) {
        least_index_[node] = std::min(least_index_[2 * node], least_index_[2 * node + 1]);
        latest_end_[node] = std::max(latest_end_[2 * node], latest_end_[2 * node + 1]);
    }
}

}  // namespace ostrel
