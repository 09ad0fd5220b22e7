// The numbers that steer a search, with the values a new decoder starts from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel {

struct SearchParams {
    std::int32_t blank_index = 0;        // column treated as the CTC blank
    std::int32_t alphabet_size = 0;      // leading columns of a frame tried as extensions
    std::size_t beam_width = 64;         // rank of the score that sets the pruning cutoff
    float beta = 1.2f;                   // per-character factor of a prefix's score
    float min_keyword_score = 0.0001f;   // least score of a candidate or a hit
    std::int32_t max_gap = 3;            // steps within which hits of a keyword merge
    float min_clip = 0.01f;              // floor on the probability of a passing symbol
    std::int32_t top_n = 25;             // rank of the value a symbol must reach to pass
};

}  // namespace ostrel
