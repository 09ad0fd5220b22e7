// The search fed as a stream, cut into feeds every which way, against the same
// search over the whole matrix: the same hits, bit for bit, and never more than
// one open hit per keyword held back. Exits non-zero on the first mismatch.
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

void check_case(unsigned seed) {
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

    const SearchResult whole = rows == 0 ? SearchResult{}
                                         : ostrel::run_search(trie, layout, alphabet, params, view(m.data(), rows, columns));

    for (int cutting = 0; cutting < 4; ++cutting) {
        SearchStream stream(trie, layout, alphabet, params, columns);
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
    for (unsigned seed = 1; seed <= 3000; ++seed) check_case(seed);
    std::printf("%zu hits compared, 0 failures\n", checks);
    return 0;
}
