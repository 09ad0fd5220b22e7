// Runs every row-kernel version this processor supports against the plain
// one on generated rows, comparing results bit for bit, and checks
// kth_largest against a full sort. Exits non-zero on the first mismatch.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kth_largest.h"
#include "row_kernels.h"

namespace {

using ostrel::RowKernels;
using ostrel::RowSummary;

// Counts every mismatch found. Checking carries on after a failure, and main turns any non-zero
// count into EXIT_FAILURE.
int failures = 0;
long checks = 0;

// Every failure is counted, but only the first 20 are printed, so a badly broken version cannot
// flood stderr with thousands of lines.
void fail(const std::string& what) {
    if (++failures <= 20) std::fprintf(stderr, "FAIL: %s\n", what.c_str());
}

// Compares bit patterns rather than using ==, so 0.0 and -0.0 count as different. The versions
// must agree even on the sign of a zero.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// An empty range counts as equal without calling memcmp, because the pointers may come from empty
// vectors.
bool same_bits(const float* a, const float* b, std::size_t n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(float)) == 0;
}

// The kinds of rows the kernels must agree on.
enum class Kind { peaky, ties, zeros, negative, denormal, flat_tail, non_finite };
// Lists every Kind so that loops can range over them. check_kth_largest picks its own subset and
// leaves out non_finite.
const Kind kKinds[] = {Kind::peaky, Kind::ties,      Kind::zeros,     Kind::negative,
                       Kind::denormal, Kind::flat_tail, Kind::non_finite};
const char* name_of(Kind k) {
    switch (k) {
        case Kind::peaky: return "peaky";
        case Kind::ties: return "ties";
        case Kind::zeros: return "signed zeros";
        case Kind::negative: return "negative";
        case Kind::denormal: return "denormal";
        case Kind::flat_tail: return "flat-tailed";
        case Kind::non_finite: return "non-finite";
    }
    return "?";
}

// Shapes one uniform draw x in [0, 1) by kind. For ties, x = 0.3 gives floor(2.4) / 8 = 0.25.
float draw(std::mt19937& rng, Kind kind) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const float x = u(rng);
    switch (kind) {
        // About 1% of values are a second draw of up to 1.0. The rest fall below 0.001, so a few
        // peaks stand above a low floor.
        case Kind::peaky: return x < 0.01f ? u(rng) : x * 1e-3f;
        case Kind::ties: return std::floor(x * 8.0f) / 8.0f;  // eighths: many equal values
        // x < 0.4 gives +0.0 and x in [0.4, 0.8) gives -0.0. The remaining x in [0.8, 1) gives
        // floor(3.2..4) / 4 = 0.75.
        case Kind::zeros: return x < 0.4f ? 0.0f : x < 0.8f ? -0.0f : std::floor(x * 4.0f) / 4.0f;
        // Half the values are negative in (-0.5, 0], a tenth are -0.0, and the rest are positive
        // in [0.6, 1).
        case Kind::negative: return x < 0.5f ? -x : x < 0.6f ? -0.0f : x;
        case Kind::denormal:
            // For x < 0.5, floor(x * 64) runs from 0 to 31 multiples of denorm_min. Otherwise a
            // tenth are -denorm_min, and the rest are x * 1e-38, which lies in [6e-39, 1e-38) and
            // is still below the smallest normal float.
            return x < 0.5f ? std::numeric_limits<float>::denorm_min() * std::floor(x * 64.0f)
                            : (x < 0.6f ? -std::numeric_limits<float>::denorm_min() : x * 1e-38f);
        // About 98% of values are exactly 1e-4; the others are x itself, in [0, 0.02).
        case Kind::flat_tail: return x < 0.02f ? x : 1e-4f;  // a few values above one repeated value
        case Kind::non_finite: return x * 1e-3f;  // a non-finite value is planted afterwards
    }
    return x;
}

// The row lives at storage[offset, offset + n), with offset drawn values before it and 16 after
// it. A non_finite row gets exactly one NaN or infinity, planted inside the row and never in the
// padding.
std::vector<float> make_row(std::mt19937& rng, Kind kind, std::size_t offset, std::size_t n) {
    std::vector<float> storage(offset + n + 16);
    for (float& v : storage) v = draw(rng, kind);
    if (kind == Kind::non_finite && n > 0) {
        const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity()};
        // The upper bound n - 1 is only valid because the enclosing test requires n > 0.
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
        storage[offset + at] = specials[rng() % 3];
    }
    return storage;
}

// Builds a message such as "<name> find_first on a ties row of 17 at offset 3".
std::string where(const RowKernels& k, const char* op, Kind kind, std::size_t offset, std::size_t n) {
    return std::string(k.name) + " " + op + " on a " + name_of(kind) + " row of " +
           std::to_string(n) + " at offset " + std::to_string(offset);
}

void check_scans(const RowKernels& plain, const RowKernels& k, const float* row, Kind kind,
                 std::size_t offset, std::size_t n) {
    // Both group buffers are one entry longer than group_count(n) and start at 7.0. The whole
    // length is compared, so a difference in the extra slot or in an unwritten group shows up as a
    // mismatch.
    std::vector<float> want_groups(ostrel::group_count(n) + 1, 7.0f);
    std::vector<float> got_groups(want_groups);
    const RowSummary want = plain.scan_groups(row, n, want_groups.data(), nullptr);
    // The version under test gets a non-null last argument pointing into the row, while the plain
    // one gets nullptr. The results must still match bit for bit.
    const RowSummary got = k.scan_groups(row, n, got_groups.data(), row + n / 2);
    const RowSummary got_plain_scan = k.scan(row, n);
    ++checks;
    // Finiteness must agree first; on a mismatch the rest of this row's checks are skipped.
    if (got.finite != want.finite || got_plain_scan.finite != want.finite) {
        fail(where(k, "finiteness", kind, offset, n));
        return;
    }
    // Guards the test itself: a non_finite row with n > 0 always holds a planted NaN or infinity,
    // so the plain version must report it as not finite.
    if (kind == Kind::non_finite && n > 0 && want.finite) fail(where(plain, "finiteness", kind, offset, n));
    // Maxima of a row with NaN depend on the order of comparison; such a row
    // is rejected before its maxima are used.
    if (!want.finite) return;
    if (!same_bits(got.max, want.max) || !same_bits(got.min, want.min) ||
        !same_bits(got_plain_scan.max, want.max) || !same_bits(got_plain_scan.min, want.min)) {
        fail(where(k, "maximum/minimum", kind, offset, n));
    }
    if (!same_bits(got_groups.data(), want_groups.data(), want_groups.size())) {
        fail(where(k, "group maxima", kind, offset, n));
    }
    // The summing scan: the same summary and groups, and the same sum as the
    // plain one, which adds column c into lane c % 16.
    std::vector<float> summed_groups(want_groups);
    // The two sums start at different values, so a version that never writes its sum cannot match
    // the plain one.
    double want_sum = -1.0;
    double got_sum = -2.0;
    plain.scan_groups_sum(row, n, summed_groups.data(), nullptr, &want_sum);
    // Writes over the plain version's groups in the same buffer; the result must still equal
    // want_groups.
    const RowSummary summed = k.scan_groups_sum(row, n, summed_groups.data(), row + n / 2, &got_sum);
    ++checks;
    if (!same_bits(summed.max, want.max) || !same_bits(summed.min, want.min) || summed.finite != want.finite ||
        !same_bits(summed_groups.data(), want_groups.data(), want_groups.size())) {
        fail(where(k, "summing scan", kind, offset, n));
    }
    // Recomputes the plain sum: column c goes into float lane c % kGroupsPerChunk, and the lanes
    // are then added in double in lane order. With n = 20, lane 3 holds row[3] + row[19].
    float lanes[ostrel::kGroupsPerChunk] = {};
    for (std::size_t c = 0; c < n; ++c) lanes[c % ostrel::kGroupsPerChunk] += row[c];
    double by_hand = 0.0;
    for (const float lane : lanes) by_hand += static_cast<double>(lane);
    // Both sums are compared by bits, so a different rounding order or a different sign of zero
    // counts as a mismatch.
    if (std::memcmp(&got_sum, &want_sum, sizeof got_sum) != 0 || std::memcmp(&want_sum, &by_hand, sizeof by_hand) != 0) {
        fail(where(k, "row sum", kind, offset, n));
    }
}

void check_find_first(const RowKernels& plain, const RowKernels& k, std::mt19937& rng,
                      const float* row, Kind kind, std::size_t offset, std::size_t n) {
    // The fixed targets include -0.0, NaN and 2.0, which the generator never draws. The four
    // targets taken from the row make sure that matches occur too.
    std::vector<float> targets = {0.0f, -0.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()};
    for (int i = 0; i < 4 && n > 0; ++i) targets.push_back(row[rng() % n]);
    for (float target : targets) {
        ++checks;
        if (k.find_first(row, n, target) != plain.find_first(row, n, target)) {
            fail(where(k, "find_first", kind, offset, n));
        }
    }
}

void check_max_into(const RowKernels& plain, const RowKernels& k, std::mt19937& rng,
                    const float* row, Kind kind, std::size_t offset, std::size_t n) {
    // The destination is prefilled with drawn values and is one longer than n. The extra slot is
    // compared as well, so both versions must leave it alike.
    std::vector<float> want(n + 1);
    for (float& v : want) v = draw(rng, kind);
    std::vector<float> got(want);
    plain.max_into(want.data(), row, n);
    k.max_into(got.data(), row, n);
    ++checks;
    if (!same_bits(got.data(), want.data(), want.size())) fail(where(k, "max_into", kind, offset, n));
}

// pool_pair against max_into from 0.0, with a second row and with the row
// paired with itself, then the vector version against the plain one.
void check_pool_pair(const RowKernels& plain, const RowKernels& k, std::mt19937& rng,
                     const float* row, Kind kind, std::size_t offset, std::size_t n) {
    std::vector<float> other(n);
    for (float& v : other) v = draw(rng, kind);
    // The second row is first a separate row and then the row itself, covering both inputs
    // pointing to the same data.
    for (const float* second : {static_cast<const float*>(other.data()), row}) {
        std::vector<float> want(n, 0.0f);
        plain.max_into(want.data(), row, n);
        // Two max_into calls starting from 0.0 give the expected max of 0.0, row and second,
        // computed by the plain version.
        plain.max_into(want.data(), second, n);
        std::vector<float> got_plain(n), got(n);
        plain.pool_pair(got_plain.data(), row, second, n);
        k.pool_pair(got.data(), row, second, n);
        ++checks;
        // Checks the plain pool_pair against that construction, independently of the version under
        // test.
        if (!same_bits(got_plain.data(), want.data(), n)) fail(where(plain, "pool_pair", kind, offset, n));
        if (!same_bits(got.data(), want.data(), n)) fail(where(k, "pool_pair", kind, offset, n));
    }
}

void check_collect(const RowKernels& plain, const RowKernels& k, std::mt19937& rng,
                   const float* row, Kind kind, std::size_t offset, std::size_t n) {
    std::vector<float> bounds = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity()};
    for (int i = 0; i < 4 && n > 0; ++i) bounds.push_back(row[rng() % n]);
    // The output arrays get kCollectSlack entries beyond n. Only the first want_count indices and
    // values are compared.
    const std::size_t room = n + ostrel::kCollectSlack;
    std::vector<std::uint32_t> want(room), got(room);
    std::vector<float> want_values(room), got_values(room);
    for (float bound : bounds) {
        const std::size_t want_count =
            plain.collect_at_least(row, n, bound, want.data(), want_values.data());
        const std::size_t got_count = k.collect_at_least(row, n, bound, got.data(), got_values.data());
        ++checks;
        // Converted to a signed count for the iterator arithmetic in std::equal.
        const auto used = static_cast<std::ptrdiff_t>(want_count);
        if (got_count != want_count || !std::equal(want.begin(), want.begin() + used, got.begin()) ||
            !same_bits(want_values.data(), got_values.data(), want_count)) {
            fail(where(k, "collect_at_least", kind, offset, n));
        }
    }
}

// The plain version itself on a row small enough to work out: group maxima
// floor at 0.0 and follow the column layout of row_kernels.h.
void check_plain_by_hand(const RowKernels& plain) {
    std::vector<float> row(300, -1.0f);
    row[3] = 0.5f;     // group 3 of the first chunk
    row[19] = 0.75f;   // group 3 as well
    row[256] = 0.25f;  // first column of the second chunk: its group 0
    row[299] = 2.0f;   // the row's maximum, in the second chunk's group 11
    std::vector<float> groups(ostrel::group_count(row.size()));
    const RowSummary s = plain.scan_groups(row.data(), row.size(), groups.data(), nullptr);
    ++checks;
    if (groups.size() != 32 || s.max != 2.0f || s.min != -1.0f || !s.finite || groups[3] != 0.75f ||
        groups[0] != 0.0f || groups[16] != 0.25f || groups[16 + 11] != 2.0f || groups[16 + 12] != 0.0f) {
        fail("plain scan_groups on the worked row");
    }
    ++checks;
    if (plain.find_first(row.data(), row.size(), 2.0f) != 299) fail("plain find_first on the worked row");
}

void check_row_kernels() {
    // front() is the plain version and the rest are vector versions; the plain one is never
    // compared with itself. With only the plain version, the loop below runs no comparisons.
    const std::vector<const RowKernels*> versions = ostrel::supported_row_kernels();
    const RowKernels& plain = *versions.front();
    check_plain_by_hand(plain);
    std::printf("row kernels: plain against");
    for (std::size_t i = 1; i < versions.size(); ++i) std::printf(" %s", versions[i]->name);
    std::printf("%s\n", versions.size() == 1 ? " nothing (no vector version runs here)" : "");
    std::printf("selected for searches: %s\n", ostrel::row_kernels().name);

    // A fixed seed makes any failure repeat on the next run.
    std::mt19937 rng(12345);
    std::vector<std::size_t> lengths;
    // Every length from 0 to 300 covers each remainder against vector widths and chunk size. The
    // longer lengths straddle 512 and span many chunks.
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (std::size_t n : {511u, 512u, 513u, 527u, 4097u, 6625u}) lengths.push_back(n);
    for (std::size_t i = 1; i < versions.size(); ++i) {
        const RowKernels& k = *versions[i];
        for (Kind kind : kKinds) {
            for (std::size_t n : lengths) {
                // Offsets move the row off every vector alignment, as a strided
                // or sliced matrix does.
                for (std::size_t offset : {0u, 1u, 3u, 7u, 13u}) {
                    const std::vector<float> storage = make_row(rng, kind, offset, n);
                    const float* row = storage.data() + offset;
                    check_scans(plain, k, row, kind, offset, n);
                    check_find_first(plain, k, rng, row, kind, offset, n);
                    check_max_into(plain, k, rng, row, kind, offset, n);
                    check_pool_pair(plain, k, rng, row, kind, offset, n);
                    check_collect(plain, k, rng, row, kind, offset, n);
                }
            }
        }
    }
}

// kth_largest and every version of kth_largest_by_count against a sort, over
// the sizes that pick each method of kth_largest.
void check_kth_largest() {
    const std::vector<const RowKernels*> versions = ostrel::supported_row_kernels();
    std::mt19937 rng(777);
    std::vector<float> scratch;
    // A single selector is reused across all sizes and kinds, so state left from one call must not
    // disturb the next.
    ostrel::RadixSelector radix;  // one for every call, as a search keeps it
    for (std::size_t n : {1u, 2u, 5u, 17u, 31u, 32u, 64u, 69u, 128u, 200u, 416u, 1000u, 6625u}) {
        // non_finite is left out: a NaN has no place in the sorted order.
        for (Kind kind : {Kind::peaky, Kind::ties, Kind::zeros, Kind::negative, Kind::denormal, Kind::flat_tail}) {
            std::vector<float> values(n);
            for (float& v : values) v = draw(rng, kind);
            std::vector<float> sorted(values);
            std::sort(sorted.begin(), sorted.end(), std::greater<float>());
            for (std::size_t k : {std::size_t{1}, std::size_t{8}, std::size_t{26}, std::size_t{64}, n / 2, n - 1, n}) {
                if (k < 1 || k > n) continue;
                const std::string what = " k=" + std::to_string(k) + " of " + std::to_string(n) +
                                         " " + name_of(kind) + " values";
                ++checks;
                // Uses == rather than bits, because std::greater treats 0.0 and -0.0 as equal and
                // the sort may place either first.
                if (!(ostrel::kth_largest(values.data(), n, k, scratch) == sorted[k - 1])) {
                    fail("kth_largest" + what);
                }
                ++checks;
                if (!(radix.kth_largest(values.data(), n, k) == sorted[k - 1])) {
                    fail("RadixSelector" + what);
                }
                // Lists longer than 300 skip kth_largest_by_count.
                if (n > 300) continue;  // counting is for short lists
                for (const RowKernels* version : versions) {
                    ++checks;
                    if (!(version->kth_largest_by_count(values.data(), n, k) == sorted[k - 1])) {
                        fail(std::string(version->name) + " kth_largest_by_count" + what);
                    }
                }
            }
        }
    }
    // Infinite scores, signed zeros and a denormal in one list, every k.
    const float inf = std::numeric_limits<float>::infinity();
    // Holds both infinities, both zeros and ±1e-40, which is subnormal. Infinity appears twice, so
    // two ks share an answer.
    std::vector<float> mixed = {1.0f, -inf, 0.0f, inf, -0.0f, 1e-40f, -2.0f, inf, 0.5f, -1e-40f};
    std::vector<float> sorted(mixed);
    std::sort(sorted.begin(), sorted.end(), std::greater<float>());
    for (std::size_t k = 1; k <= mixed.size(); ++k) {
        ++checks;
        if (!(radix.kth_largest(mixed.data(), mixed.size(), k) == sorted[k - 1])) {
            fail("RadixSelector k=" + std::to_string(k) + " of infinite, zero and denormal values");
        }
    }
}

}  // namespace

// Runs the row-kernel checks, then the selection checks, prints the totals and exits non-zero if
// any check failed.
int main() {
    check_row_kernels();
    check_kth_largest();
    std::printf("%ld checks, %d failures\n", checks, failures);
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
