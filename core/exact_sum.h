// The correctly rounded sum of finite doubles (Shewchuk's algorithm, as
// Python's math.fsum has it), so that a sum does not depend on the order its
// terms come in.
#pragma once

#include <vector>

namespace ostrel {

// `partials` is scratch, kept by the caller so that a sum allocates nothing
// once it has grown.
double exact_sum(const std::vector<double>& values, std::vector<double>& partials);

// The same a term at a time. `partials` holds a sum exactly, as doubles that
// do not overlap, smallest first; adding a term (of either sign, and the
// partials of another such sum are terms too) keeps it exact, as long as no
// partial overflows.
void add_exactly(std::vector<double>& partials, double x);
// The exact sum that `partials` holds, correctly rounded.
double rounded_sum(const std::vector<double>& partials);

}  // namespace ostrel
