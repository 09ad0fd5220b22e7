// The rivals' share of the confidence of many detections at once (see
// calibration.h): each detection's logit less log(1 + the exactly rounded sum
// of exp(logit) over its rivals).
//
// Weighed pair by pair, detections that pile up on the same rows (every
// keyword read off a stretch of tied zeros at the min_clip floor, say) cost
// the square of their number. So detections are taken in classes of the same
// rows: whether two detections overlap enough to be rivals depends on their
// rows only, so it is decided once for a pair of classes, and a large class
// gives its members' summed weights at once, less those of the members that
// are no rivals of the detection weighed. Those are found by key rather than
// by trying each: its own keyword's, and the spellings that run inside its
// own, that its own runs inside, or that join its own end to start (see
// compatible_spellings). The sums are exact, so a confidence comes out the
// same to the last bit whichever way it is summed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "spot_plan.h"

namespace ostrel {

// A detection as its rivals see it.
struct RivalEntry {
    std::int64_t start_row = 0;
    std::int64_t end_row = 0;
    std::int32_t spelling = 0;
    double logit = 0.0;
};

class RivalSums {
public:
    enum class Method { kCheapest, kPairs, kClasses };

    explicit RivalSums(const SpotPlan& plan) : plan_(plan) {}

    // For each entries[queries[i]], its logit lowered by its rivals among
    // `entries`, into contested[i]. kCheapest weighs pair by pair when there
    // are few queries or entries, by classes otherwise; either gives the same.
    void contest(const std::vector<RivalEntry>& entries, const std::vector<std::uint32_t>& queries,
                 std::vector<double>& contested, Method method = Method::kCheapest);

    // Two detections of different keywords that read the same rows
    // differently: they overlap by at least half of the shorter, and their
    // spellings cannot be parts of one reading.
    bool rivals(const RivalEntry& a, const RivalEntry& b) const;

private:
    struct RowClass {
        std::int64_t start_row;
        std::int64_t end_row;
        std::size_t first;          // its entries: by_rows_[first, first + count)
        std::size_t count;
        std::size_t partials_from;  // its exact weight: partials_[from, to)
        std::size_t partials_to;
        std::size_t keys_from = 0;  // its members by key, once wanted: keys_[from, to)
        std::size_t keys_to = 0;
        bool keyed = false;
    };
    struct Keyed {
        std::uint64_t key;
        std::uint32_t entry;
        bool operator<(const Keyed& other) const {
            return key < other.key || (key == other.key && entry < other.entry);
        }
    };

    std::int32_t keyword_of(const RivalEntry& e) const;
    void contest_by_pairs(const std::vector<RivalEntry>& entries, const std::vector<std::uint32_t>& queries,
                          std::vector<double>& contested);
    void contest_by_classes(const std::vector<RivalEntry>& entries, const std::vector<std::uint32_t>& queries,
                            std::vector<double>& contested);
    void make_classes(const std::vector<RivalEntry>& entries);
    // The rival sum of one entry into sum_, class by class.
    void sum_rivals(const std::vector<RivalEntry>& entries, std::uint32_t query);
    void add_class(const std::vector<RivalEntry>& entries, std::uint32_t query, RowClass& other);
    void key_members(const std::vector<RivalEntry>& entries, RowClass& c);
    // The keys a member is found by, and those a query looks its non-rivals
    // up by, appended to `keys`.
    void member_keys(const RivalEntry& e, std::vector<std::uint64_t>& keys);
    void query_keys(const RivalEntry& e, std::vector<std::uint64_t>& keys);
    // The spellings that occur in a spelling, itself left out.
    void spellings_inside(std::int32_t spelling, std::vector<std::int32_t>& out);
    // The nodes of the spelling's prefixes of two tokens or more that end it.
    void ending_prefixes(std::int32_t spelling, std::vector<std::uint32_t>& out) const;

    const SpotPlan& plan_;
    // Scratch, kept from call to call.
    std::vector<double> weights_;            // by entry: exp(logit)
    std::vector<std::uint32_t> by_rows_;     // entries by rows
    std::vector<RowClass> classes_;          // by first row, then last
    std::vector<std::size_t> class_of_;      // by entry
    std::vector<std::int64_t> reach_end_;    // by class: the latest end row of it and those before
    std::vector<double> partials_;
    std::vector<Keyed> keys_;
    std::vector<std::uint64_t> query_keys_;
    bool query_keys_made_ = false;
    std::vector<std::uint64_t> member_keys_;
    std::vector<std::uint32_t> found_;       // by entry: the query it was last subtracted for
    std::uint32_t query_ = 0;                // the query being summed, counted from 1
    std::vector<std::uint32_t> seen_node_;   // by trie node: the walk it was last met in
    std::uint32_t walk_ = 0;
    std::vector<std::int32_t> inside_;
    std::vector<std::uint32_t> nodes_;
    std::vector<double> sum_;                // the partials of one rival sum
    std::vector<double> rival_logits_;
    std::vector<double> terms_;
};

}  // namespace ostrel
