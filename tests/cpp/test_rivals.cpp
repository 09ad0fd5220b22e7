// The rivals' share weighed by classes of the same rows against the same
// weighed pair by pair: the same logit, bit for bit. Short spellings over two
// to four letters make every way for spellings to be parts of one reading
// common (one inside another, one's end the other's start, both at once);
// detections on a few rows make large classes. Exits non-zero on the first
// mismatch.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "rival_sums.h"
#include "spot_plan.h"

namespace {

using ostrel::RivalEntry;
using ostrel::RivalSums;

std::size_t checks = 0;
std::size_t lowered = 0;  // of the logits compared, those some rival lowered
std::size_t spared = 0;   // those with a detection on their rows that is no rival

[[noreturn]] void fail(const std::string& what, unsigned seed) {
    std::printf("FAILED (seed %u): %s\n", seed, what.c_str());
    std::exit(1);
}

ostrel::SpotSettings make_settings(std::mt19937& rng) {
    ostrel::SpotSettings s;
    const auto letters = 2 + rng() % 3;
    s.alphabet.push_back(U'_');
    for (std::uint32_t i = 0; i < letters; ++i) s.alphabet.push_back(U'a' + i);
    s.params.blank_index = 0;
    s.params.alphabet_size = static_cast<std::int32_t>(s.alphabet.size());
    std::set<std::u32string> seen;
    const auto wanted = 3 + rng() % 40;
    for (std::uint32_t tries = 0; tries < 4 * wanted && s.spellings.size() < wanted; ++tries) {
        ostrel::SpellingSettings spelling;
        const auto length = 1 + rng() % 5;
        for (std::uint32_t i = 0; i < length; ++i) {
            const auto column = static_cast<std::int32_t>(1 + rng() % letters);
            spelling.columns.push_back(column);
            spelling.word.push_back(s.alphabet[static_cast<std::size_t>(column)]);
        }
        if (!seen.insert(spelling.word).second) continue;
        // Some spellings are another spelling of the keyword before.
        if (!s.keywords.empty() && rng() % 4 == 0) {
            spelling.keyword = static_cast<std::int32_t>(s.keywords.size()) - 1;
        } else {
            spelling.keyword = static_cast<std::int32_t>(s.keywords.size());
            s.keywords.push_back(spelling.word);
            s.least_confidence.push_back(0.5);
        }
        s.spellings.push_back(spelling);
    }
    return s;
}

// Detections on a handful of row spans, so that many share theirs, with
// logits that tie, spread and reach the calibration's bounds.
std::vector<RivalEntry> make_entries(std::mt19937& rng, std::size_t spellings) {
    std::vector<RivalEntry> entries(64 + rng() % 300);
    const auto spans = 1 + rng() % 8;
    for (RivalEntry& e : entries) {
        const auto span = rng() % spans;
        e.start_row = static_cast<std::int64_t>(span % 4);
        e.end_row = e.start_row + 1 + static_cast<std::int64_t>(span / 4 + rng() % 2);
        e.spelling = static_cast<std::int32_t>(rng() % spellings);
        switch (rng() % 6) {
            case 0: e.logit = -500.0; break;
            case 1: e.logit = 500.0; break;
            case 2: e.logit = 1.5; break;
            default: e.logit = std::uniform_real_distribution<double>(-40.0, 40.0)(rng);
        }
    }
    return entries;
}

void check_case(unsigned seed) {
    std::mt19937 rng(seed);
    const ostrel::SpotPlan plan(make_settings(rng));
    const std::vector<RivalEntry> entries = make_entries(rng, plan.settings().spellings.size());
    std::vector<std::uint32_t> queries;
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        if (rng() % 3 != 0) queries.push_back(i);
    }
    RivalSums sums(plan);
    std::vector<double> by_pairs;
    std::vector<double> by_classes;
    sums.contest(entries, queries, by_pairs, RivalSums::Method::kPairs);
    sums.contest(entries, queries, by_classes, RivalSums::Method::kClasses);
    if (by_pairs.size() != queries.size() || by_classes.size() != queries.size()) fail("a logit missing", seed);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        if (std::memcmp(&by_pairs[i], &by_classes[i], sizeof(double)) != 0) {
            std::printf("entry %u: pairs %.17g classes %.17g\n", queries[i], by_pairs[i], by_classes[i]);
            fail("the classes changed a logit", seed);
        }
        const RivalEntry& d = entries[queries[i]];
        lowered += by_pairs[i] != d.logit ? 1 : 0;
        for (std::uint32_t j = 0; j < entries.size(); ++j) {
            const RivalEntry& e = entries[j];
            if (j != queries[i] && e.start_row < d.end_row && d.start_row < e.end_row && !sums.rivals(d, e)) {
                ++spared;
                break;
            }
        }
        ++checks;
    }
}

}  // namespace

int main() {
    for (unsigned seed = 1; seed <= 1500; ++seed) check_case(seed);
    // The cases must hold detections with rivals and without alike to show anything.
    if (lowered < checks / 10 || spared < checks / 10) fail("too few detections with rivals, or spared some", 0);
    std::printf("%zu logits compared (%zu lowered by rivals, %zu with non-rivals on their rows), 0 failures\n",
                checks, lowered, spared);
    return 0;
}
