// Where a keyword lies before its hit: a CTC forced alignment of its spelling
// over the runs of a window that ends at the hit's run.
//
// Each run goes whole to one state, as the search takes one run at a time.
// Outside the keyword a run may be anything, so it costs nothing. Inside it
// every run belongs to one state of the CTC topology of the spelling, token 1,
// blank, token 2, ..., token n (the blanks optional except between two equal
// tokens), and costs, for each of its rows, how far that state's probability
// falls short of the row's best one: log(best) - log(p), 0 on a row the state
// leads, less a small bonus so that a run the keyword's token leads joins the
// keyword rather than the free outside. The path of least total cost gives
// the keyword's rows; of the paths nearly as good (within 3 in cost), the one
// ending latest, nearest the hit, wins. The window never reaches back across a
// pause (run_table.h): a keyword lies within one segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "run_table.h"

namespace ostrel {

struct Alignment {
    // matrix[start_row:end_row] is the keyword: its first token's first row to
    // the row after its last token's last row.
    std::int64_t start_row = 0;
    std::int64_t end_row = 0;
    // token_posteriors[i]: the highest probability of token i on its runs.
    std::vector<double> token_posteriors;
    // How well the keyword's other runs (the blanks between tokens, a token's
    // runs besides its best one) fit the state the path gives them: for each,
    // the geometric mean over its rows of the state's probability over the
    // row's best, and of these the least; 1 when there is none.
    double span_fit = 1.0;
    // The geometric mean of the token posteriors times span_fit, at most 1.
    double confidence = 0.0;
    // Of the token posteriors' logs (each posterior at least RunTable::kTiny):
    // their mean, exactly rounded, and the least.
    double mean_log_posterior = 0.0;
    double least_log_posterior = 0.0;
    // The log-probability of the keyword's path over its runs' rows minus that
    // of the model's best reading of the same rows, row by row: at most 0, and
    // 0 when every run is led by the state the path gives it.
    double log_ratio = 0.0;
    // The part of log_ratio on runs that a variant of the token the path gives
    // them leads: the model read the same letter in another case or with
    // another accent (see Aligner::align's `variants`).
    double variant_log_ratio = 0.0;
    // The rows of the runs the path gives the keyword.
    std::int64_t path_rows = 0;
};

class Aligner {
public:
    // How much more a later path may cost than the best and still be
    // preferred: a confusable token costs about log 2 a row, a token the model
    // never saw about log(0.9 / 0.004) = 5.4 a row.
    static constexpr double kNearlyAsGood = 3.0;

    // Aligns the spelling whose tokens are the table's tracked columns
    // `tokens` (`blank`: the blank's) on the window of runs hit_run - reach
    // to hit_run, every one of them kept in the table, and none before the
    // first run of hit_run's segment. `variants` gives each
    // model column a group (the same letter in either case or with accents)
    // or -1; empty, none has one. Returns false when the window is too short
    // for the spelling.
    bool align(const RunTable& table, const std::vector<std::int32_t>& tokens, std::int32_t blank,
               std::int64_t hit_run, std::int64_t reach, const std::vector<std::int32_t>& variants,
               Alignment& out);
    // What aligning a spelling of `tokens` tokens over `runs` runs keeps: a
    // back-pointer for each run and state, and the costs of each state.
    static double bytes_for(double runs, std::size_t tokens) {
        const auto states = static_cast<double>(2 * tokens - 1);
        return runs * (states * sizeof(std::int8_t) + sizeof(double)) + states * 2 * sizeof(double);
    }

private:
    // Scratch kept from call to call: back-pointers by (window run, state),
    // the best cost ending with the last state on each run, and each state's
    // cost before and after a run.
    std::vector<std::int8_t> back_;
    std::vector<double> end_cost_;
    std::vector<double> previous_;
    std::vector<double> current_;
    std::vector<std::int32_t> state_column_;
    std::vector<double> best_fit_;
    std::vector<double> logs_;
    std::vector<double> partials_;
};

}  // namespace ostrel
