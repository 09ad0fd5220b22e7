/*
 * Turns an alignment into seven evidence numbers and a clamped linear logit, maps a logit to a
 * probability, lowers a logit by its rivals' logits, and decides which spelling pairs are not
 * rivals. evidence feeds logit, contested_logit takes logits such as logit's output, and logistic
 * turns the result into a probability.
 */
#include "calibration.h"

#include <algorithm>
#include <cmath>

#include "exact_sum.h"
#include "run_table.h"

namespace ostrel {

std::array<double, Calibration::kEvidence> Calibration::evidence(const Alignment& a) const {
    const auto n = static_cast<double>(a.token_posteriors.size());
    // The fit is floored at kTiny so that a zero fit still gives a finite log.
    const double fit = std::log(a.span_fit > RunTable::kTiny ? a.span_fit : RunTable::kTiny);
    // Rows are floored at 1 so the log stays finite; with 8 rows and 4 tokens the last entry is
    // -|log 2 - log_usual_rows_per_token|.
    const auto rows = static_cast<double>(a.end_row - a.start_row > 1 ? a.end_row - a.start_row : 1);
    return {a.mean_log_posterior, a.least_log_posterior, fit, a.log_ratio / n, std::log(n), a.variant_log_ratio / n,
            -std::fabs(std::log(rows / n) - log_usual_rows_per_token)};
}

double Calibration::logit(const Alignment& alignment) const {
    const std::array<double, kEvidence> x = evidence(alignment);
    double z = bias;
    for (std::size_t i = 0; i < kEvidence; ++i) z += weights[i] * x[i];
    // std::min and std::max pass a NaN through unclamped, so it is mapped to the lowest logit
    // here.
    if (std::isnan(z)) return -kLogitBound;
    return std::min(std::max(z, -kLogitBound), kLogitBound);
}

double logistic(double z) {
    // Splitting by sign means exp only ever sees a non-positive argument and cannot overflow.
    if (z >= 0.0) return 1.0 / (1.0 + std::exp(-z));
    const double e = std::exp(z);
    return e / (1.0 + e);
}

double contested_logit(double z, const std::vector<double>& rivals, std::vector<double>& terms,
                       std::vector<double>& partials) {
    if (rivals.empty()) return z;
    terms.clear();
    for (const double r : rivals) terms.push_back(std::exp(r));
    // With one rival at logit 0 this gives z - log 2; log1p keeps precision when the rivals' sum
    // is tiny.
    return z - std::log1p(exact_sum(terms, partials));
}

namespace {

// Whether the last k tokens of a are the first k of b, for some k >= least.
bool joins(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b, std::size_t least) {
    const std::size_t most = std::min(a.size(), b.size());
    // k counts up from `least`; when either spelling is shorter than `least` the loop never runs
    // and the answer is false.
    for (std::size_t k = least; k <= most; ++k) {
        if (std::equal(a.end() - static_cast<std::ptrdiff_t>(k), a.end(), b.begin())) return true;
    }
    return false;
}

}  // namespace

bool compatible_spellings(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b) {
    const std::vector<std::int32_t>& shorter = a.size() <= b.size() ? a : b;
    const std::vector<std::int32_t>& longer = a.size() <= b.size() ? b : a;
    // Containment comes first, and equal spellings count as contained.
    if (std::search(longer.begin(), longer.end(), shorter.begin(), shorter.end()) != longer.end()) return true;
    return joins(a, b, kJoinedTokens) || joins(b, a, kJoinedTokens);
}

}  // namespace ostrel
