#include "alignment.h"

#include "exact_sum.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace ostrel {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// How the path reached a state on a run: it stayed, came from the state
// before, skipped the blank before it, or began the keyword there.
constexpr std::int8_t kStay = 0;
constexpr std::int8_t kBegin = 3;

// The geometric mean over the run's rows of the state's probability over the
// row's best: exp of minus its mean cost, without the bonus.
double run_fit(const RunTable& table, std::int64_t run, std::size_t j) {
    const auto rows = static_cast<double>(table.stop(run) - table.start(run));
    return std::exp(-(table.cost(run, j) + RunTable::kInsideBonus * rows) / rows);
}

// The keyword's first (or last) row within its first (or last) run: a run its
// token leads belongs to the keyword whole; in a run another label leads (a
// long blank run, say) the token holds only the row where it peaks, so the
// keyword is not stretched over the run.
std::int64_t edge_row(const RunTable& table, std::int64_t run, std::size_t j, bool last) {
    if (table.label(run) == table.column(j)) return last ? table.stop(run) - 1 : table.start(run);
    return table.peak_row(run, j);
}

}  // namespace

bool Aligner::align(const RunTable& table, const std::vector<std::int32_t>& tokens, std::int32_t blank,
                    std::int64_t hit_run, std::int64_t reach, const std::vector<std::int32_t>& variants,
                    Alignment& out) {
    const std::size_t states = 2 * tokens.size() - 1;
    state_column_.assign(states, blank);
    for (std::size_t i = 0; i < tokens.size(); ++i) state_column_[2 * i] = tokens[i];
    // The window is runs hit_run - reach to hit_run, within the hit's segment;
    // the runs before the segment's first one (the matrix's first, or the one
    // after a pause) would cost infinity, so the window starts there at the
    // earliest.
    const std::int64_t first_run = std::max<std::int64_t>(hit_run - reach, table.segment_start(hit_run));
    const auto steps = static_cast<std::size_t>(hit_run - first_run) + 1;
    back_.assign(steps * states, kStay);
    end_cost_.assign(steps, kInf);
    previous_.assign(states, kInf);
    current_.resize(states);

    for (std::size_t k = 0; k < steps; ++k) {
        const std::int64_t run = first_run + static_cast<std::int64_t>(k);
        std::int8_t* back = back_.data() + k * states;
        for (std::size_t s = 0; s < states; ++s) {
            // The choices in the order ties go: stay, previous, skip, begin.
            double best = previous_[s];
            std::int8_t how = kStay;
            if (s >= 1 && previous_[s - 1] < best) {
                best = previous_[s - 1];
                how = 1;
            }
            // A token may skip the blank before it, unless it repeats the
            // token before (CTC needs a blank between equal tokens).
            if (s >= 2 && s % 2 == 0 && state_column_[s] != state_column_[s - 2] && previous_[s - 2] < best) {
                best = previous_[s - 2];
                how = 2;
            }
            if (s == 0 && 0.0 < best) {  // the keyword may begin on any run
                best = 0.0;
                how = kBegin;
            }
            back[s] = how;
            current_[s] = best + table.cost(run, static_cast<std::size_t>(state_column_[s]));
        }
        previous_.swap(current_);
        end_cost_[k] = previous_[states - 1];  // the keyword may end on this run
    }

    // A hit comes soon after the keyword's last token, so of the paths nearly
    // as good as the best the latest wins: an earlier, cleaner occurrence of
    // the keyword in the window is a detection of its own.
    double least = kInf;
    for (const double c : end_cost_) least = c < least ? c : least;
    std::size_t end = steps - 1;
    while (end > 0 && !(end_cost_[end] <= least + kNearlyAsGood)) --end;
    if (!std::isfinite(end_cost_[end])) return false;

    // Walk the path back: each token's best run gives its posterior; every
    // other run of the keyword gives a fit.
    out.token_posteriors.assign(tokens.size(), -1.0);
    std::vector<double>& posteriors = out.token_posteriors;
    std::vector<double>& best_fit = best_fit_;  // the fit of each token's best run
    best_fit.assign(tokens.size(), -1.0);
    double span_fit = 1.0;
    double by_variant = 0.0;
    std::size_t state = states - 1;
    std::size_t k = end;
    for (;;) {
        const std::int64_t run = first_run + static_cast<std::int64_t>(k);
        const auto j = static_cast<std::size_t>(state_column_[state]);
        const double fit = run_fit(table, run, j);
        // A run a variant of the state's token leads: the model read the same
        // letter in another case or with another accent.
        const std::int64_t led_by = table.label(run);
        if (!variants.empty() && led_by != table.column(j) && led_by >= 0 &&
            static_cast<std::size_t>(led_by) < variants.size() && variants[static_cast<std::size_t>(led_by)] >= 0 &&
            variants[static_cast<std::size_t>(led_by)] == variants[static_cast<std::size_t>(table.column(j))]) {
            by_variant += table.cost(run, j) + RunTable::kInsideBonus * static_cast<double>(table.stop(run) - table.start(run));
        }
        if (state % 2 == 0) {
            // Of a token's runs, the one with the highest (peak, fit) is its best.
            const std::size_t i = state / 2;
            const double peak = table.peak(run, j);
            if (peak > posteriors[i] || (peak == posteriors[i] && fit > best_fit[i])) {
                if (posteriors[i] >= 0.0) span_fit = best_fit[i] < span_fit ? best_fit[i] : span_fit;
                posteriors[i] = peak;
                best_fit[i] = fit;
            } else {
                span_fit = fit < span_fit ? fit : span_fit;
            }
        } else {
            span_fit = fit < span_fit ? fit : span_fit;
        }
        const std::int8_t how = back_[k * states + state];
        if (how == kBegin) break;
        state -= static_cast<std::size_t>(how);
        --k;
    }
    // The path's cost is the shortfall row by row, less the bonus per row.
    out.path_rows = table.stop(first_run + static_cast<std::int64_t>(end)) - table.start(first_run + static_cast<std::int64_t>(k));
    out.log_ratio = -(end_cost_[end] + RunTable::kInsideBonus * static_cast<double>(out.path_rows));
    if (out.log_ratio > 0.0) out.log_ratio = 0.0;  // rounding of a path that costs nothing
    out.variant_log_ratio = by_variant > 0.0 ? -by_variant : 0.0;
    out.start_row = edge_row(table, first_run + static_cast<std::int64_t>(k), static_cast<std::size_t>(tokens.front()), false);
    out.end_row = edge_row(table, first_run + static_cast<std::int64_t>(end), static_cast<std::size_t>(tokens.back()), true) + 1;
    out.span_fit = span_fit < 1.0 ? span_fit : 1.0;
    logs_.clear();
    double weakest = 0.0;
    for (const double p : posteriors) {
        logs_.push_back(std::log(p > RunTable::kTiny ? p : RunTable::kTiny));
        weakest = logs_.back() < weakest ? logs_.back() : weakest;
    }
    out.mean_log_posterior = exact_sum(logs_, partials_) / static_cast<double>(tokens.size());
    out.least_log_posterior = weakest;
    const double confidence = std::exp(out.mean_log_posterior) * out.span_fit;
    out.confidence = confidence < 1.0 ? confidence : 1.0;
    return true;
}

}  // namespace ostrel
