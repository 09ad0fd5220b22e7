// The correctly rounded sum of finite doubles (Shewchuk's algorithm, as
// Python's math.fsum has it), so that a sum does not depend on the order its
// terms come in.
#pragma once

#include <vector>

namespace ostrel {

// `partials` is scratch, kept by the caller so that a sum allocates nothing
// once it has grown.
double exact_sum(const std::vector<double>& values, std::vector<double>& partials);

}  // namespace ostrel
