// libFuzzer harness over the search core.
//
// The input bytes choose an alphabet, keywords, parameters and a small matrix.
// One decoder searches the matrix as it is stored in several memory layouts, and
// the harness checks what must hold whatever the input: no crash (the sanitizers
// watch every read), the same result in every layout, the same result when the
// search is repeated or the keywords re-added, and hits that obey their rules.
// Then the matrix is cut into feeds of sizes the input chooses: the search fed
// as a stream must give the whole matrix's hits, and the spotting stream the
// whole matrix's detections, bit for bit. Streams may cut pauses (a run of
// rows the blank leads, as long as the input chooses): the search's stream
// then gives what the whole-matrix search gives on each part between pauses
// on its own, and no detection reaches across a pause.
// A failed check aborts with a message, which libFuzzer saves as a crash.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "decoder.h"
#include "keyword_layout.h"
#include "matrix_view.h"
#include "search.h"
#include "search_result.h"
#include "search_stream.h"
#include "spot_plan.h"
#include "spot_stream.h"
#include "trie.h"

namespace {

using ostrel::HitRecord;
using ostrel::MatrixView;
using ostrel::Ostrel;
using ostrel::SearchParams;
using ostrel::SearchResult;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_search: %s\n", what);
    std::abort();
}

// Hands out the input a piece at a time; past the end every read gives zero,
// so any input decodes to a complete case.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }

    float raw_float() {
        const std::uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Characters with the orderings that matter: ASCII, one outside the BMP, zero
// and the largest code unit (which only unsigned comparison puts last).
constexpr char32_t kCharacters[] = {U'_', U'a', U'b', U'c', U'\U0001F600', U'\0', 0xFFFFFFFFu, U'a'};
constexpr std::size_t kCharacterCount = sizeof kCharacters / sizeof kCharacters[0];

constexpr float kSpecialValues[] = {
    0.0f, -0.0f, 1.0f, -0.5f, 1e-30f, 3e38f, 1e-45f,
    std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity()};

std::int32_t small_or_extreme(ByteReader& in, std::int32_t low, std::int32_t high) {
    const std::uint8_t b = in.byte();
    if (b == 255) return std::numeric_limits<std::int32_t>::max();
    if (b == 254) return std::numeric_limits<std::int32_t>::min();
    if (b == 253) return static_cast<std::int32_t>(in.u32());
    return low + static_cast<std::int32_t>(b % static_cast<std::uint8_t>(high - low + 1));
}

float parameter_float(ByteReader& in, float usual) {
    const std::uint8_t b = in.byte();
    switch (b % 8) {
        case 0: return usual;
        case 1: return in.raw_float();  // anything, NaN and infinities too
        case 2: return 0.0f;
        case 3: return -1.0f;
        case 4: return 1e30f;
        case 5: return b & 8 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        default: return static_cast<float>(b) / 255.0f * 2.0f;
    }
}

float matrix_entry(ByteReader& in) {
    const std::uint8_t b = in.byte();
    if (b < 240) return static_cast<float>(b) / 239.0f;  // a probability, ties likely
    const std::uint8_t s = static_cast<std::uint8_t>(b - 240);
    return s < sizeof kSpecialValues / sizeof kSpecialValues[0] ? kSpecialValues[s] : in.raw_float();
}

struct Case {
    std::vector<char32_t> alphabet;
    std::int32_t blank_index = 0;
    std::vector<std::u32string> words;
    std::int64_t rows = 0;
    std::int64_t columns = 0;
    std::vector<float> values;  // row-major
};

Case decode(ByteReader& in) {
    Case c;
    const std::size_t alphabet_length = 1 + in.byte() % 8;
    for (std::size_t k = 0; k < alphabet_length; ++k) {
        c.alphabet.push_back(kCharacters[in.byte() % kCharacterCount]);
    }
    c.blank_index = small_or_extreme(in, -1, static_cast<std::int32_t>(alphabet_length));
    const std::size_t word_count = in.byte() % 6;
    for (std::size_t w = 0; w < word_count; ++w) {
        std::u32string word(in.byte() % 5, U'\0');
        for (char32_t& ch : word) {
            const std::uint8_t b = in.byte();
            // Mostly characters of the alphabet, sometimes any.
            ch = b & 1 ? kCharacters[(b >> 1) % kCharacterCount] : c.alphabet[(b >> 1) % alphabet_length];
        }
        c.words.push_back(word);
    }
    return c;
}

void set_parameters(ByteReader& in, Ostrel& d, std::size_t alphabet_length, std::int64_t columns) {
    const std::uint8_t which = in.byte();
    const auto len = static_cast<std::int32_t>(alphabet_length);
    if (which & 1) d.set_alphabet_size(small_or_extreme(in, -1, std::min<std::int32_t>(len, static_cast<std::int32_t>(columns)) + 1));
    if (which & 2) {
        const std::uint8_t b = in.byte();
        d.set_beam_width(b == 255 ? std::numeric_limits<std::size_t>::max() : b % 10);
    }
    if (which & 4) d.set_beta(parameter_float(in, 1.2f));
    if (which & 8) d.set_min_keyword_score(parameter_float(in, 0.0001f));
    if (which & 16) d.set_max_gap(small_or_extreme(in, -2, 6));
    if (which & 32) d.set_min_clip(parameter_float(in, 0.01f));
    if (which & 64) d.set_top_n(small_or_extreme(in, -2, len + 1));
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_result(const SearchResult& a, const SearchResult& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || i->second.size() != j->second.size()) return false;
        for (std::size_t h = 0; h < i->second.size(); ++h) {
            const HitRecord& x = i->second[h];
            const HitRecord& y = j->second[h];
            if (!same_bits(x.end, y.end) || !same_bits(x.score, y.score) ||
                !same_bits(x.timestep, y.timestep)) {
                return false;
            }
        }
    }
    return true;
}

// What a search gave: a result or the text of the exception it threw.
struct Outcome {
    bool threw = false;
    std::string error;
    SearchResult result;
};

bool same_outcome(const Outcome& a, const Outcome& b) {
    return a.threw == b.threw && a.error == b.error && same_result(a.result, b.result);
}

Outcome run(const Ostrel& d, const MatrixView& view) {
    Outcome o;
    try {
        o.result = d.search(view);
    } catch (const std::invalid_argument& e) {  // parameters the matrix cannot meet
        o.threw = true;
        o.error = std::string("invalid_argument: ") + e.what();
    } catch (const std::domain_error& e) {  // a NaN or infinite entry
        o.threw = true;
        o.error = std::string("domain_error: ") + e.what();
    }
    return o;
}

// A matrix stored in one particular way, in a heap block of exactly the bytes it
// spans, so that a read past either end is caught by the address sanitizer.
class StoredMatrix {
public:
    // element (r, c) lives at byte first + r * row_stride + c * column_stride of
    // a block of `bytes`; unfilled bytes hold NaN, so reading them changes the result.
    StoredMatrix(const Case& c, std::size_t bytes, std::ptrdiff_t first, std::ptrdiff_t row_stride,
                 std::ptrdiff_t column_stride)
        : block_(static_cast<char*>(std::malloc(bytes == 0 ? 1 : bytes))) {
        if (block_ == nullptr) fail("out of memory");
        const float nan = std::numeric_limits<float>::quiet_NaN();
        for (std::size_t i = 0; i + sizeof nan <= bytes; i += sizeof nan) std::memcpy(block_ + i, &nan, sizeof nan);
        view_.data = block_ + first;
        view_.shape = {c.rows, c.columns};
        view_.strides = {row_stride, column_stride};
        for (std::int64_t r = 0; r < c.rows; ++r) {
            for (std::int64_t k = 0; k < c.columns; ++k) {
                std::memcpy(block_ + first + r * row_stride + k * column_stride,
                            &c.values[static_cast<std::size_t>(r * c.columns + k)], sizeof(float));
            }
        }
    }
    StoredMatrix(const StoredMatrix&) = delete;
    StoredMatrix& operator=(const StoredMatrix&) = delete;
    ~StoredMatrix() { std::free(block_); }

    const MatrixView& view() const { return view_; }

private:
    char* block_;
    MatrixView view_;
};

// The run boundaries the search must report: a row's best symbol is the first
// column holding its largest entry above 0.0 (column 0 if none is above), runs of
// equal best symbols are pooled frames, and the last run closes at the last row.
std::vector<std::int64_t> run_boundaries(const Case& c) {
    std::vector<std::int64_t> bounds{0};
    std::int64_t previous = -1;
    for (std::int64_t r = 0; r < c.rows; ++r) {
        float best_value = 0.0f;
        std::int64_t best = 0;
        for (std::int64_t k = 0; k < c.columns; ++k) {
            const float v = c.values[static_cast<std::size_t>(r * c.columns + k)];
            if (v > best_value) {
                best_value = v;
                best = k;
            }
        }
        if (r > 0 && best != previous) bounds.push_back(r);
        previous = best;
    }
    if (c.rows > 0) bounds.push_back(c.rows);
    return bounds;
}

// How many rows of blank make a pause for a stream: none, the spotter's own
// number, or a few.
std::int64_t pause_rows(ByteReader& in) {
    const std::uint8_t b = in.byte();
    if (b % 4 == 0) return 0;
    if (b % 4 == 1) return ostrel::SpotSettings{}.pause_rows;
    return 1 + (b >> 2) % 6;
}

// The first row of each part between pauses, with the runs before it, and
// then the rows and all runs: a run of the blank ends at its pause_rows-th
// row, and such a run ends a part.
struct Part {
    std::int64_t first_row;
    std::int64_t runs_before;
};
std::vector<Part> pause_parts(const Case& c, std::int64_t blank, std::int64_t pause_rows) {
    const std::vector<std::int64_t> bounds = run_boundaries(c);
    std::vector<Part> parts{{0, 0}};
    std::int64_t runs = 0;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const std::int64_t first = bounds[i];
        const std::int64_t length = bounds[i + 1] - first;
        std::int64_t best = 0;
        float best_value = 0.0f;
        for (std::int64_t k = 0; k < c.columns; ++k) {
            const float v = c.values[static_cast<std::size_t>(first * c.columns + k)];
            if (v > best_value) {
                best_value = v;
                best = k;
            }
        }
        if (pause_rows == 0 || best != blank) {
            ++runs;
            continue;
        }
        for (std::int64_t done = 0; done < length; done += pause_rows) {
            ++runs;
            if (length - done >= pause_rows) parts.push_back(Part{first + done + pause_rows, runs});
        }
    }
    if (parts.back().first_row != c.rows) parts.push_back(Part{c.rows, runs});
    return parts;
}

void check_hits(const SearchResult& result, const Case& c, const Ostrel& d) {
    const std::vector<std::int64_t> bounds = run_boundaries(c);
    const std::int64_t frames = static_cast<std::int64_t>(bounds.size()) - 1;
    const std::set<std::u32string> words(c.words.begin(), c.words.end());
    const auto max_gap = static_cast<float>(d.get_max_gap());
    for (const auto& [keyword, hits] : result) {
        if (keyword.empty() || words.count(keyword) == 0) fail("a hit for a word never added");
        if (hits.empty()) fail("a keyword without hits");
        for (std::size_t h = 0; h < hits.size(); ++h) {
            const HitRecord& hit = hits[h];
            const float t = hit.timestep;
            if (!(t >= 0.0f) || t != std::floor(t) || t >= static_cast<float>(frames)) {
                fail("a timestep that is no pooled frame");
            }
            const auto frame = static_cast<std::size_t>(t);
            if (hit.end != static_cast<float>(bounds[frame + 1])) {
                fail("an end that is not the boundary after the hit's pooled frame");
            }
            if (d.get_min_keyword_score() > hit.score) fail("a hit below min_keyword_score");
            if (h > 0) {
                const float gap = t - hits[h - 1].timestep;
                if (!(gap >= 1.0f)) fail("hits of one keyword out of order");
                if (max_gap > gap) fail("two hits of one keyword closer than max_gap");
            }
        }
    }
}

// Feed sizes, chosen by the input, that add up to the rows; some are empty.
std::vector<std::int64_t> cuts(ByteReader& in, std::int64_t rows) {
    std::vector<std::int64_t> sizes;
    int empty = 0;
    for (std::int64_t left = rows; left > 0;) {
        std::int64_t size = std::min<std::int64_t>(in.byte() % 9, left);
        if (size == 0 && ++empty > 4) size = left;  // input used up: the rest at once
        sizes.push_back(size);
        left -= size;
    }
    return sizes;
}

MatrixView block(const MatrixView& whole, std::int64_t first, std::int64_t rows) {
    MatrixView v = whole;
    v.data = whole.data + first * whole.strides[0];
    v.shape[0] = rows;
    return v;
}

SearchParams params_of(const Ostrel& d) {
    SearchParams p;
    p.blank_index = d.get_blank_index();
    p.alphabet_size = d.get_alphabet_size();
    p.beam_width = d.get_beam_width();
    p.beta = d.get_beta();
    p.min_keyword_score = d.get_min_keyword_score();
    p.max_gap = d.get_max_gap();
    p.min_clip = d.get_min_clip();
    p.top_n = d.get_top_n();
    return p;
}

// The whole-matrix search of each part between pauses, its hits' runs and
// rows counted on from the parts before.
Outcome by_parts(const Ostrel& d, const MatrixView& whole, const std::vector<Part>& parts) {
    Outcome o;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::int64_t first = parts[i].first_row;
        for (auto& [keyword, hits] : run(d, block(whole, first, parts[i + 1].first_row - first)).result) {
            for (HitRecord& hit : hits) {
                hit.timestep += static_cast<float>(parts[i].runs_before);
                hit.end += static_cast<float>(first);
                o.result[keyword].push_back(hit);
            }
        }
    }
    return o;
}

// The search fed in pieces gives the whole matrix's outcome; cutting pauses,
// that of its parts.
void check_search_stream(ByteReader& in, const Case& c, const Ostrel& d, const MatrixView& whole,
                         const Outcome& whole_outcome) {
    if (c.rows == 0 || (whole_outcome.threw && whole_outcome.error.rfind("invalid_argument", 0) == 0)) return;
    const std::int64_t pause = pause_rows(in);
    // A bad entry is named the same, pauses or not: rows are read in order.
    const Outcome expected =
        pause == 0 || whole_outcome.threw ? whole_outcome : by_parts(d, whole, pause_parts(c, d.get_blank_index(), pause));
    ostrel::Trie trie;
    for (const auto& w : c.words) trie.add_word(w);
    const ostrel::KeywordLayout layout(trie, c.alphabet);
    const SearchParams params = params_of(d);
    ostrel::SearchStream stream(trie, layout, c.alphabet, params, c.columns, pause);
    SearchResult streamed;
    std::vector<ostrel::SearchStream::Hit> hits;
    const auto take = [&](bool all) {
        hits.clear();
        stream.take_final_hits(hits, all);
        for (const auto& h : hits) {
            std::u32string keyword;
            for (std::uint32_t n = h.node; n != 0; n = trie.node(n)->parent) keyword.insert(keyword.begin(), trie.node(n)->symbol);
            streamed[keyword].push_back(h.hit);
        }
    };
    Outcome got;
    try {
        std::int64_t at = 0;
        for (const std::int64_t size : cuts(in, c.rows)) {
            stream.feed(block(whole, at, size), [&](std::int64_t) { take(false); });
            at += size;
        }
        stream.finish([&](std::int64_t) { take(false); });
        take(true);
        got.result = streamed;
    } catch (const std::domain_error& e) {
        got.threw = true;
        got.error = std::string("domain_error: ") + e.what();
    }
    if (!same_outcome(expected, got)) fail("the search fed in pieces changed the outcome");
}

bool same_detection(const ostrel::SpotDetection& a, const ostrel::SpotDetection& b) {
    const auto& x = a.alignment;
    const auto& y = b.alignment;
    if (a.spelling != b.spelling || a.hits != b.hits || !same_bits(a.hit.end, b.hit.end) ||
        !same_bits(a.hit.score, b.hit.score) || !same_bits(a.hit.timestep, b.hit.timestep) ||
        x.start_row != y.start_row || x.end_row != y.end_row || x.token_posteriors.size() != y.token_posteriors.size() ||
        std::memcmp(&x.confidence, &y.confidence, sizeof x.confidence) != 0 ||
        std::memcmp(&x.span_fit, &y.span_fit, sizeof x.span_fit) != 0 ||
        std::memcmp(&x.log_ratio, &y.log_ratio, sizeof x.log_ratio) != 0 ||
        std::memcmp(&x.variant_log_ratio, &y.variant_log_ratio, sizeof x.variant_log_ratio) != 0 ||
        std::memcmp(&a.logit, &b.logit, sizeof a.logit) != 0 ||
        std::memcmp(&a.confidence, &b.confidence, sizeof a.confidence) != 0) {
        return false;
    }
    return std::memcmp(x.token_posteriors.data(), y.token_posteriors.data(), x.token_posteriors.size() * sizeof(double)) == 0;
}

// The spotting stream fed in pieces gives the whole matrix's detections. Only
// for what a spotter would make: distinct characters, one column each, words
// spelled in them without the blank, and a finite matrix.
void check_spot_stream(ByteReader& in, const Case& c, const Ostrel& d, const MatrixView& whole,
                       const Outcome& expected) {
    if (c.rows == 0 || expected.threw || c.columns != static_cast<std::int64_t>(c.alphabet.size()) ||
        d.get_alphabet_size() != static_cast<std::int32_t>(c.alphabet.size()) || d.get_blank_index() < 0 ||
        d.get_blank_index() >= static_cast<std::int32_t>(c.alphabet.size())) {
        return;
    }
    std::set<char32_t> distinct(c.alphabet.begin(), c.alphabet.end());
    if (distinct.size() != c.alphabet.size()) return;
    ostrel::SpotSettings settings;
    settings.alphabet = c.alphabet;
    settings.params = params_of(d);
    std::set<std::u32string> seen;
    for (const auto& word : c.words) {
        ostrel::SpellingSettings spelling{word, {}, static_cast<std::int32_t>(settings.keywords.size())};
        for (const char32_t ch : word) {
            const auto at = std::find(c.alphabet.begin(), c.alphabet.end(), ch) - c.alphabet.begin();
            if (at == static_cast<std::ptrdiff_t>(c.alphabet.size()) || at == d.get_blank_index()) return;
            spelling.columns.push_back(static_cast<std::int32_t>(at));
        }
        if (word.empty() || !seen.insert(word).second) continue;
        // Some words are another spelling of the keyword before, read through
        // a confusion: their logit is lowered, and they count for less in merges.
        const std::uint8_t kind = in.byte();
        if ((kind & 1) && !settings.keywords.empty()) {
            spelling.keyword = static_cast<std::int32_t>(settings.keywords.size()) - 1;
            spelling.logit_offset = -0.5 * static_cast<double>((kind >> 1) % 5);
            settings.spellings.push_back(spelling);
            continue;
        }
        settings.spellings.push_back(spelling);
        settings.keywords.push_back(word);
        settings.least_confidence.push_back(static_cast<double>(in.byte() % 4) / 4.0);
    }
    if (settings.spellings.empty()) return;
    const std::uint8_t how = in.byte();
    settings.raw = how & 1;
    settings.separator = how & 2 ? static_cast<std::int32_t>((how >> 2) % c.alphabet.size()) : -1;
    // A calibration that makes confidences spread over (0, 1), with or
    // without rivals, and columns paired as variants of one another.
    settings.calibration.bias = static_cast<double>(in.byte()) / 16.0 - 4.0;
    for (double& w : settings.calibration.weights) w = static_cast<double>(in.byte()) / 32.0 - 2.0;
    settings.calibration.rivals = (how & 0x40) == 0;
    settings.pause_rows = pause_rows(in);
    if (how & 0x80) {
        settings.variants.assign(c.alphabet.size(), -1);
        for (std::size_t k = 0; k + 1 < c.alphabet.size(); k += 2) {
            settings.variants[k] = settings.variants[k + 1] = static_cast<std::int32_t>(k / 2);
        }
    }
    const ostrel::SpotPlan plan(settings);

    std::vector<ostrel::SpotDetection> all;
    ostrel::SpotStream at_once(plan, /*whole=*/true);
    at_once.feed(whole, all);
    at_once.finish(all);
    ostrel::SpotStream::sort(plan, all);

    std::vector<ostrel::SpotDetection> pieces;
    ostrel::SpotStream stream(plan);
    std::int64_t at = 0;
    for (const std::int64_t size : cuts(in, c.rows)) {
        const std::size_t first = pieces.size();
        stream.feed(block(whole, at, size), pieces);
        if (!settings.raw) {
            for (std::size_t i = first; i < pieces.size(); ++i) {
                if (pieces[i].alignment.end_row > at + size) fail("a detection past the rows fed");
            }
        }
        at += size;
    }
    stream.finish(pieces);
    ostrel::SpotStream::sort(plan, pieces);
    if (std::getenv("OSTREL_FUZZ_PRINT") != nullptr) {
        std::printf("spotting: raw %d separator %d least", settings.raw ? 1 : 0, settings.separator);
        for (const double least : settings.least_confidence) std::printf(" %g", least);
        std::printf("\n");
        for (const auto* found : {&all, &pieces}) {
            std::printf(found == &all ? "whole matrix:\n" : "in pieces:\n");
            for (const auto& x : *found) {
                std::printf("  spelling %d rows %lld-%lld confidence %.9g hits %d timestep %g score %.9g\n", x.spelling,
                            static_cast<long long>(x.alignment.start_row), static_cast<long long>(x.alignment.end_row),
                            x.confidence, x.hits, static_cast<double>(x.hit.timestep),
                            static_cast<double>(x.hit.score));
            }
        }
        std::fflush(stdout);
    }
    if (pieces.size() != all.size()) fail("the spotting stream found another number of detections");
    const std::vector<Part> parts = pause_parts(c, settings.params.blank_index, settings.pause_rows);
    for (const auto& x : all) {
        const auto part = std::upper_bound(parts.begin(), parts.end(), x.alignment.start_row,
                                           [](std::int64_t row, const Part& p) { return row < p.first_row; });
        if (part == parts.end() || x.alignment.end_row > part->first_row) fail("a detection across a pause");
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!same_detection(all[i], pieces[i])) fail("the spotting stream changed a detection");
    }
}

// With OSTREL_FUZZ_PRINT set, each case and its outcome are printed, to read
// what a saved input means.
void print_case(const Case& c, const Ostrel& d, const Outcome& o) {
    std::printf("alphabet");
    for (char32_t ch : c.alphabet) std::printf(" U+%04X", static_cast<unsigned>(ch));
    std::printf("\nblank_index %d\nwords", c.blank_index);
    for (const auto& w : c.words) {
        std::printf(" [");
        for (char32_t ch : w) std::printf(" U+%04X", static_cast<unsigned>(ch));
        std::printf(" ]");
    }
    std::printf("\nalphabet_size %d beam_width %zu beta %.9g min_keyword_score %.9g max_gap %d "
                "min_clip %.9g top_n %d\nmatrix %lld x %lld\n",
                d.get_alphabet_size(), d.get_beam_width(), static_cast<double>(d.get_beta()),
                static_cast<double>(d.get_min_keyword_score()), d.get_max_gap(),
                static_cast<double>(d.get_min_clip()), d.get_top_n(),
                static_cast<long long>(c.rows), static_cast<long long>(c.columns));
    for (std::int64_t r = 0; r < c.rows; ++r) {
        for (std::int64_t k = 0; k < c.columns; ++k) {
            std::printf(" %.9g", static_cast<double>(c.values[static_cast<std::size_t>(r * c.columns + k)]));
        }
        std::printf("\n");
    }
    if (o.threw) std::printf("error %s\n", o.error.c_str());
    for (const auto& [keyword, hits] : o.result) {
        std::printf("hits of a %zu-character keyword:", keyword.size());
        for (const HitRecord& h : hits) {
            std::printf(" (timestep %g score %.9g end %g)", static_cast<double>(h.timestep),
                        static_cast<double>(h.score), static_cast<double>(h.end));
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    Case c = decode(in);

    Ostrel decoder(c.alphabet, c.blank_index);
    decoder.add_words(c.words);

    c.rows = in.byte() % 33;
    c.columns = in.byte() % 10;
    set_parameters(in, decoder, c.alphabet.size(), c.columns);
    c.values.resize(static_cast<std::size_t>(c.rows * c.columns));
    for (float& v : c.values) v = matrix_entry(in);

    const auto f = static_cast<std::ptrdiff_t>(sizeof(float));
    const std::ptrdiff_t rows = c.rows;
    const std::ptrdiff_t cols = c.columns;
    const std::ptrdiff_t pad = 1 + in.byte() % 3;
    const auto span = static_cast<std::size_t>(rows * cols * f);

    const StoredMatrix dense(c, span, 0, cols * f, f);
    const Outcome expected = run(decoder, dense.view());
    if (std::getenv("OSTREL_FUZZ_PRINT") != nullptr) print_case(c, decoder, expected);

    const StoredMatrix layouts[] = {
        // column-major storage: the transpose's memory read with swapped strides
        {c, span, 0, f, rows * f},
        // rows padded with NaN that must never be read
        {c, static_cast<std::size_t>(rows * (cols + pad) * f), 0, (cols + pad) * f, f},
        // one byte off alignment
        {c, span + 1, 1, cols * f, f},
        // aligned start, but rows one byte longer than their floats
        {c, static_cast<std::size_t>(rows * (cols * f + 1)), 0, cols * f + 1, f},
        // rows and columns both stored backwards: negative strides
        {c, span, span == 0 ? 0 : rows * cols * f - f, -cols * f, -f},
    };
    for (const StoredMatrix& m : layouts) {
        if (!same_outcome(expected, run(decoder, m.view()))) fail("another memory layout changed the outcome");
    }

    if (!same_outcome(expected, run(decoder, dense.view()))) fail("a repeated search changed the outcome");
    // Adding words again drops the cached keyword layout; nothing may change.
    decoder.add_words(c.words);
    if (!same_outcome(expected, run(decoder, dense.view()))) fail("re-adding the keywords changed the outcome");

    if (!expected.threw) check_hits(expected.result, c, decoder);
    check_search_stream(in, c, decoder, dense.view(), expected);
    check_spot_stream(in, c, decoder, dense.view(), expected);
    return 0;
}
