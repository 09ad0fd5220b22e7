// The spotter's settings as one bound class over the core's SpotSettings:
// Python fills in what it was given, and whatever it leaves keeps the value
// the C++ struct starts with, so those defaults are defined once, here in
// the core, and read from a new SpotSettings().
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings.h"
#include "spot_plan.h"

namespace py = pybind11;

namespace ostrel::spot {

namespace {

// Reads and writes one field of the search's parameters as a property of
// the settings, so that Python sees them under the names it gives them.
template <typename T>
void search_parameter(py::class_<SpotSettings>& cls, const char* name, T SearchParams::*field, const char* doc) {
    // The getter and setter capture the member pointer, so one template serves every field of
    // SearchParams whatever its type T; pybind11 converts the Python value to T before the setter
    // runs and raises TypeError when it cannot.
    cls.def_property(
        name, [field](const SpotSettings& s) { return s.params.*field; },
        [field](SpotSettings& s, T value) { s.params.*field = value; }, doc);
}

}  // namespace

// The three component classes are registered before SpotSettings, whose calibration, tolerance and
// spellings fields hold values of them.
void register_settings(py::module_& m) {
    py::class_<SpellingSettings>(m, "Spelling", "One spelling of a keyword, as the plan searches for it.")
        .def(py::init([](const std::u32string& word, std::vector<std::int32_t> columns, std::int32_t keyword,
                         double logit_offset) {
                 // Built through a lambda so that logit_offset can default to 0.0, leaving a
                 // detection's logit unshifted; columns is taken by value and moved into the
                 // record.
                 return SpellingSettings{word, std::move(columns), keyword, logit_offset};
             }),
             py::arg("word"), py::arg("columns"), py::arg("keyword"), py::arg("logit_offset") = 0.0)
        .def_readwrite("word", &SpellingSettings::word, "The spelling in the search's characters, one per token.")
        .def_readwrite("columns", &SpellingSettings::columns, "Its tokens' columns.")
        .def_readwrite("keyword", &SpellingSettings::keyword, "The index of its keyword.")
        .def_readwrite("logit_offset", &SpellingSettings::logit_offset,
                       "Added to its detections' logit: what reading the keyword this way costs.");

    // evidence_count is exposed read-only from Calibration::kEvidence, so Python can learn the
    // exact length the weights setter demands.
    py::class_<Calibration>(m, "CalibrationSettings", "The logistic model that turns evidence into confidence.")
        .def(py::init<>())
        .def_readonly_static("evidence_count", &Calibration::kEvidence, "How many weights the evidence takes.")
        .def_readwrite("bias", &Calibration::bias, "The logit's constant.")
        .def_property(
            "weights", [](const Calibration& c) { return std::vector<double>(c.weights.begin(), c.weights.end()); },
            [](Calibration& c, const std::vector<double>& weights) {
                // The copy below writes exactly this many entries over the existing weights, so a
                // list of any other length is refused before anything changes.
                if (weights.size() != Calibration::kEvidence) {
                    throw std::invalid_argument("the calibration needs " + std::to_string(Calibration::kEvidence) +
                                                " weights, not " + std::to_string(weights.size()));
                }
                // Only reached with a list of exactly kEvidence values, which replace every weight
                // in order.
                std::copy(weights.begin(), weights.end(), c.weights.begin());
            },
            "One weight per kind of evidence, in the core's order.")
        .def_property(
            "usual_rows_per_token", [](const Calibration& c) { return std::exp(c.log_usual_rows_per_token); },
            [](Calibration& c, double rows) {
                // The value is stored as its logarithm, so zero, a negative number, NaN or
                // infinity is refused: log would give -inf or NaN.
                if (!std::isfinite(rows) || rows <= 0.0) {
                    throw std::invalid_argument("the calibration's usual rows per token must be a positive number");
                }
                // For example, setting 4.0 stores log(4) ≈ 1.386, and the getter's exp gives 4.0
                // back, up to rounding.
                c.log_usual_rows_per_token = std::log(rows);
            },
            "The rows a token of the model usually takes, which a detection's rows per token are measured from.")
        .def_readwrite("rivals", &Calibration::rivals, "Whether rival readings lower the confidence.");

    // Only default construction is bound, so a tolerance starts from the C++ defaults and Python
    // changes entry and row_sum one by one.
    py::class_<ProbabilityTolerance>(m, "ProbabilityTolerance",
                                     "How far rows may stray from probabilities and still be searched as they are.")
        .def(py::init<>())
        .def_readwrite("entry", &ProbabilityTolerance::entry, "How far above 1 an entry may lie.")
        .def_readwrite("row_sum", &ProbabilityTolerance::row_sum, "How far from 1 a row may sum.");

    py::class_<SpotSettings> settings(m, "SpotSettings",
                                      "Everything a plan is made of: the search's parameters, the keywords' "
                                      "spellings and what the spotter keeps; a new one holds the defaults.");
    // alphabet is seen from Python as a str: the getter copies the characters into a u32string and
    // the setter assigns them back, one column per code point.
    settings.def(py::init<>())
        .def_property(
            "alphabet", [](const SpotSettings& s) { return std::u32string(s.alphabet.begin(), s.alphabet.end()); },
            [](SpotSettings& s, const std::u32string& alphabet) { s.alphabet.assign(alphabet.begin(), alphabet.end()); },
            "One character per column of the search.");
    // These are properties over s.params rather than fields of SpotSettings, so Python sees the
    // search's parameters flat on the settings object.
    search_parameter(settings, "blank_index", &SearchParams::blank_index, "The column of the CTC blank.");
    search_parameter(settings, "beam_width", &SearchParams::beam_width, "Candidates kept per run.");
    search_parameter(settings, "beta", &SearchParams::beta, "Score factor per token.");
    search_parameter(settings, "min_keyword_score", &SearchParams::min_keyword_score,
                     "Least score of a candidate or a hit.");
    search_parameter(settings, "max_gap", &SearchParams::max_gap, "Hits of a keyword closer than this many runs are one.");
    search_parameter(settings, "min_clip", &SearchParams::min_clip, "Floor on a passing label's probability.");
    // For example, with top_n = 2 a label extends prefixes only when its value reaches the third
    // largest of its run.
    search_parameter(settings, "top_n", &SearchParams::top_n,
                     "A label extends prefixes when it reaches the (top_n+1)-th largest value of its run.");
    // These vector fields go through pybind11/stl.h conversion, so each read returns a new Python
    // list: appending to it leaves the settings unchanged, and a change takes effect only by
    // assigning a whole list.
    settings.def_readwrite("spellings", &SpotSettings::spellings, "Every spelling of every keyword, no two alike.")
        .def_readwrite("keywords", &SpotSettings::keywords, "The keywords' names, by index.")
        .def_readwrite("least_confidence", &SpotSettings::least_confidence, "Each keyword's least confidence.")
        .def_readwrite("calibration", &SpotSettings::calibration, "How evidence becomes confidence.")
        .def_readwrite("variants", &SpotSettings::variants,
                       "Per column, its group of variants (a letter in another case or accent), or -1; "
                       "empty when no column has one.")
        .def_readwrite("fold", &SpotSettings::fold,
                       "Per column of the model's output, the search's column it is summed into; empty when "
                       "the two are the same.")
        .def_readwrite("separator", &SpotSettings::separator, "Whole words only: the separator's column, or -1.")
        .def_readwrite("raw", &SpotSettings::raw, "Every hit as it is: no filter, no merging.")
        .def_readwrite("pause_rows", &SpotSettings::pause_rows,
                       "Rows of a blank-led run that make it a pause, which ends the run and what the search "
                       "holds; 0: no pause.")
        .def_readwrite("tolerance", &SpotSettings::tolerance, "What counts as plainly probabilities.");
}

}  // namespace ostrel::spot
