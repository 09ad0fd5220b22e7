// What a search returns: each keyword found with its hits.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ostrel {

struct HitRecord {
    float end;       // first matrix row after the pooled frame of the hit
    float score;     // the keyword's prefix score at that step
    float timestep;  // index of the pooled frame at which the hit was recorded
};

// Keywords in code-point order (std::u32string compares code points unsigned);
// each list in ascending timestep order and never empty.
using SearchResult = std::map<std::u32string, std::vector<HitRecord>>;

}  // namespace ostrel
