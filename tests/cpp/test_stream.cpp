// The search fed as a stream, cut into feeds every which way, against the same
// search over the whole matrix: the same hits, bit for bit, and never more than
// one open hit per keyword held back. A stream that cuts pauses is checked
// against the whole-matrix search of each part between pauses on its own, its
// runs and rows counted on from the parts before. Exits non-zero on the first
// mismatch.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "keyword_layout.h"
#include "search.h"
#include "search_stream.h"
#include "trie.h"

namespace {

using ostrel::HitRecord;
using ostrel::MatrixView;
using ostrel::SearchParams;
using ostrel::SearchResult;
using ostrel::SearchStream;

std::size_t checks = 0;

[[noreturn]] void fail(const std::string& what, unsigned seed) {
    std::printf("FAILED (seed %u): %s\n", seed, what.c_str());
    std::exit(1);
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

MatrixView view(const float* data, std::int64_t rows, std::int64_t columns) {
    MatrixView v;
    v.data = reinterpret_cast<const char*>(data);
    v.shape = {rows, columns};
    v.strides = {static_cast<std::ptrdiff_t>(columns * 4), 4};
    return v;
}

// A matrix whose rows lead with runs of labels, so that runs of several rows,
// ties and rows of a repeated value all occur.
std::vector<float> make_matrix(std::mt19937& rng, std::int64_t rows, std::int64_t columns) {
    std::vector<float> m(static_cast<std::size_t>(rows * columns));
    std::uniform_real_distribution<float> noise(0.0f, 0.2f);
    std::int64_t lead = 0;
    for (std::int64_t r = 0; r < rows; ++r) {
        if (rng() % 3 == 0) lead = static_cast<std::int64_t>(rng() % static_cast<unsigned>(columns));
        for (std::int64_t c = 0; c < columns; ++c) {
            m[static_cast<std::size_t>(r * columns + c)] = rng() % 7 == 0 ? 0.05f : noise(rng);
        }
        m[static_cast<std::size_t>(r * columns + lead)] = rng() % 5 == 0 ? 0.2f : 0.9f;
    }
    return m;
}

// The first row of each part between pauses, and then the rows: a run of
// `pause_rows` rows that column 0 (the blank) leads ends a part. With each,
// the runs before it. A row's best column is the first holding its largest
// entry above 0.0, column 0 if none is above.
struct Part {
    std::int64_t first_row;
    std::int64_t runs_before;
};
std::vector<Part> parts(const std::vector<float>& m, std::int64_t rows, std::int64_t columns, std::int64_t pause_rows) {
    std::vector<Part> found{{0, 0}};
    std::int64_t runs = 0;
    std::int64_t label = -1;
    std::int64_t length = 0;
    for (std::int64_t r = 0; r < rows; ++r) {
        std::int64_t best = 0;
        float best_value = 0.0f;
        for (std::int64_t c = 0; c < columns; ++c) {
            const float v = m[static_cast<std::size_t>(r * columns + c)];
            if (v > best_value) {
                best_value = v;
                best = c;
            }
        }
        const bool pause_ended = label == 0 && length == pause_rows;
        if (best != label || pause_ended) {
            if (pause_ended) found.push_back(Part{r, runs});
            label = best;
            length = 0;
            ++runs;
        }
        ++length;
    }
    found.push_back(Part{rows, runs});
    return found;
}

void check_case(unsigned seed, std::int64_t pause_rows) {
    std::mt19937 rng(seed);
    const std::int64_t columns = 2 + static_cast<std::int64_t>(rng() % 7);
    const std::int64_t rows = static_cast<std::int64_t>(rng() % 120);
    std::vector<char32_t> alphabet;
    for (std::int64_t c = 0; c < columns; ++c) alphabet.push_back(static_cast<char32_t>(U'a' + c));
    ostrel::Trie trie;
    const int words = 1 + static_cast<int>(rng() % 6);
    for (int w = 0; w < words; ++w) {
        std::u32string word;
        const int length = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < length; ++i) word += alphabet[1 + rng() % static_cast<unsigned>(columns - 1)];
        trie.add_word(word);
    }
    SearchParams params;
    params.blank_index = 0;
    params.alphabet_size = static_cast<std::int32_t>(columns);
    params.beam_width = 1 + rng() % 16;
    params.min_keyword_score = rng() % 2 ? 0.0001f : 0.01f;
    params.max_gap = static_cast<std::int32_t>(rng() % 6) - 1;
    params.top_n = static_cast<std::int32_t>(rng() % 5);
    params.min_clip = rng() % 2 ? 0.01f : 0.0f;
    const ostrel::KeywordLayout layout(trie, alphabet);
    const std::vector<float> m = make_matrix(rng, rows, columns);

    SearchResult whole;
    const std::vector<Part> bounds = parts(m, rows, columns, pause_rows);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const std::int64_t first = bounds[i].first_row;
        const std::int64_t size = bounds[i + 1].first_row - first;
        if (size == 0) continue;
        for (auto& [keyword, list] : ostrel::run_search(trie, layout, alphabet, params, view(m.data() + first * columns, size, columns))) {
            for (HitRecord& hit : list) {
                hit.timestep += static_cast<float>(bounds[i].runs_before);
                hit.end += static_cast<float>(first);
                whole[keyword].push_back(hit);
            }
        }
    }

    for (int cutting = 0; cutting < 4; ++cutting) {
        SearchStream stream(trie, layout, alphabet, params, columns, pause_rows);
        std::map<std::u32string, std::vector<HitRecord>> streamed;
        std::vector<SearchStream::Hit> hits;
        std::vector<SearchStream::Hit> open;
        auto take = [&](bool all) {
            hits.clear();
            stream.take_final_hits(hits, all);
            for (const auto& h : hits) {
                std::u32string keyword;
                for (std::uint32_t n = h.node; n != 0; n = trie.node(n)->parent) keyword.insert(keyword.begin(), trie.node(n)->symbol);
                streamed[keyword].push_back(h.hit);
            }
            open.clear();
            stream.open_hits(open);
            if (open.size() > static_cast<std::size_t>(words)) fail("more open hits than keywords", seed);
        };
        auto stepped = [&](std::int64_t) { take(false); };
        std::int64_t fed = 0;
        while (fed < rows) {
            std::int64_t size = cutting == 0 ? 1 : cutting == 1 ? 7 : static_cast<std::int64_t>(rng() % 12);
            if (cutting == 3) size = rows;  // one feed, then finish
            if (size > rows - fed) size = rows - fed;
            stream.feed(view(m.data() + fed * columns, size, columns), stepped);
            fed += size;
        }
        stream.finish(stepped);
        take(true);
        if (stream.rows_seen() != rows) fail("rows seen", seed);
        if (streamed.size() != whole.size()) fail("keywords found differ", seed);
        for (const auto& [keyword, list] : whole) {
            const auto found = streamed.find(keyword);
            if (found == streamed.end() || found->second.size() != list.size()) fail("hit count differs", seed);
            for (std::size_t i = 0; i < list.size(); ++i) {
                const HitRecord& a = list[i];
                const HitRecord& b = found->second[i];
                if (!same_bits(a.end, b.end) || !same_bits(a.score, b.score) || !same_bits(a.timestep, b.timestep)) {
                    fail("hit differs", seed);
                }
                ++checks;
            }
        }
    }
}

}  // namespace

int main() {
    for (unsigned seed = 1; seed <= 3000; ++seed) check_case(seed, 0);
    for (unsigned seed = 1; seed <= 3000; ++seed) check_case(seed, 1 + seed % 5);
    std::printf("%zu hits compared, 0 failures\n", checks);
    return 0;
}
