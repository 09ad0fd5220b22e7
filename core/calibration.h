// The confidence of a detection: the probability that it is true, from what
// its alignment shows, as a logistic model fitted to labelled detections of
// one model.
//
// The evidence of an alignment of n tokens over r rows is seven numbers: the
// mean and the least log posterior of its tokens, the log of its span fit, its
// log ratio against the model's best reading of the same rows per token, log n
// (a short keyword turns up by chance where a long one needs evidence), the
// part of the log ratio per token where the model read a variant of a token
// (the same letter in another case: "Invoice" for "invoice"), and how far its
// rows per token are from the model's usual, -|log(r / n / usual)|: a keyword
// read cleanly takes about the rows the model takes to say or write a token,
// while a chance alignment stretches across whatever rows let it, or squeezes
// into a flicker of one row a token. So the evidence, not the length in tokens
// alone, tells a short keyword read cleanly from a stretched alignment. The
// logit is bias + weights . evidence.
//
// Detections of other keywords on the same rows are other readings of them:
// each such rival (overlapping at least half of the shorter detection, and
// not one reading with it, see compatible_spellings) takes its share, so the
// logit becomes z - log(1 + sum of exp(rival z)). Two readings the model
// supports alike end up lower both; a weak rival hardly moves a strong
// detection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "alignment.h"

namespace ostrel {

struct Calibration {
    static constexpr std::size_t kEvidence = 7;
    double bias = 0.0;
    std::array<double, kEvidence> weights{};
    // log of the rows a token of this model usually takes, where true detections were measured.
    double log_usual_rows_per_token = 0.0;
    bool rivals = true;  // whether rival readings lower the confidence

    // The evidence of an alignment, in the order of the weights.
    std::array<double, kEvidence> evidence(const Alignment& alignment) const;
    // bias + weights . evidence, summed left to right, within +-kLogitBound.
    double logit(const Alignment& alignment) const;

    // Logits are kept within this bound so that exp() of them stays finite.
    static constexpr double kLogitBound = 500.0;
};

// 1 / (1 + exp(-z)), without overflow on either side.
double logistic(double z);

// z less log(1 + the exactly rounded sum of exp(rival)) for the rivals' logits.
// `terms` and `partials` are scratch.
double contested_logit(double z, const std::vector<double>& rivals, std::vector<double>& terms,
                       std::vector<double>& partials);

// Whether two spellings' tokens (columns) can be parts of one reading: one
// runs inside the other ("total" in "subtotal"), or the end of one is the
// start of the other by two tokens or more ("the" and "her" in "other").
// Detections of such spellings are not rivals.
bool compatible_spellings(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b);
constexpr std::size_t kJoinedTokens = 2;

}  // namespace ostrel
