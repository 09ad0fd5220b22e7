// One detection of a keyword, as the spotting stream hands it over.
#pragma once

#include <cstdint>

#include "alignment.h"
#include "search_result.h"

namespace ostrel {

struct SpotDetection {
    std::int32_t spelling = 0;  // index into the plan's spellings
    HitRecord hit{};            // the search's hit it stands for: its best one
    Alignment alignment;
    std::int32_t hits = 1;      // the search hits merged into it, its own included
    double logit = 0.0;         // the calibration's, before rivals
    double confidence = 0.0;    // the probability that it is true, rivals counted
};

}  // namespace ostrel
