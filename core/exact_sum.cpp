/*
 * exact_sum clears the partials, feeds each value through add_exactly, then rounds the held sum
 * once with rounded_sum.
 */
#include "exact_sum.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace ostrel {

void add_exactly(std::vector<double>& partials, double x) {
    std::size_t i = 0;
    for (double y : partials) {
        // Putting the larger magnitude in x makes lo the exact rounding error of hi.
        if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
        const double hi = x + y;
        const double lo = y - (hi - x);
        // Zero errors are dropped, keeping the partials short and non-overlapping.
        if (lo != 0.0) partials[i++] = lo;
        x = hi;
    }
    partials.resize(i);
    partials.push_back(x);
}

double rounded_sum(const std::vector<double>& partials) {
    if (partials.empty()) return 0.0;
    std::size_t n = partials.size() - 1;
    double hi = partials[n];
    double lo = 0.0;
    while (n > 0) {
        const double x = hi;
        const double y = partials[--n];
        hi = x + y;
        lo = y - (hi - x);
        // Summing from the largest partial down stops at the first addition that rounds.
        if (lo != 0.0) break;
    }
    // Rounds half to even across the partials left.
    if (n > 0 && ((lo < 0.0 && partials[n - 1] < 0.0) || (lo > 0.0 && partials[n - 1] > 0.0))) {
        const double y = lo * 2.0;
        const double x = hi + y;
        if (y == x - hi) hi = x;
    }
    return hi;
}

double exact_sum(const std::vector<double>& values, std::vector<double>& partials) {
    partials.clear();
    for (const double x : values) add_exactly(partials, x);
    return rounded_sum(partials);
}

}  // namespace ostrel
