/*
 * Binds the spotting plan, its stream and the matrix summary to Python. A Plan is built from flat
 * arguments by make_plan and held by shared_ptr, so each Stream it makes keeps it alive. Rows pass
 * from a NumPy array through view_of and check_columns. Then, with the interpreter lock released
 * by without_the_lock, they go to a SpotStream's feed and finish, and the detections come back
 * through to_python. A Stream is fed any number of times and finished once; its mutex and its
 * broken_ and finished_ flags are the state its feeds share, and after a failure or finish() it
 * refuses all further work.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "detections.h"
#include "python_error.h"
#include "matrix_totals.h"
#include "row_kernels.h"
#include "search.h"
#include "spot_plan.h"
#include "spot_stream.h"
#include "spot_bindings.h"

namespace py = pybind11;

namespace ostrel::spot {

namespace {

// A spelling as Python gives it: its decoder string, its token columns, the
// index of its keyword and the offset added to its detections' logit.
using SpellingTuple = std::tuple<std::u32string, std::vector<std::int32_t>, std::int32_t, double>;

// Fills a default SpotSettings from flat arguments. The calibration is validated first; then the
// search parameters are set and checked together, and only then are the spellings copied. Any
// failure throws std::invalid_argument before a plan exists. The plan takes the settings by move
// and is returned in a shared_ptr, so streams made from it can share ownership.
std::shared_ptr<SpotPlan> make_plan(const std::u32string& alphabet, std::int32_t blank, std::size_t beam_width,
                                          float beta, float min_keyword_score, std::int32_t max_gap, float min_clip,
                                          std::int32_t top_n, const std::vector<SpellingTuple>& spellings,
                                          const std::vector<std::u32string>& keywords,
                                          const std::vector<double>& least_confidence, std::int32_t separator,
                                          bool raw, double bias, const std::vector<double>& weights, bool rivals,
                                          const std::vector<std::int32_t>& variants,
                                          const std::vector<std::int32_t>& fold) {
    // pause_rows and tolerance are not among the arguments and are never assigned here, so a plan
    // built this way always has the values a new SpotSettings gives them.
    SpotSettings s;
    s.variants = variants;
    s.fold = fold;
    // Checked before the copy at the calibration step, which writes exactly this many weights into
    // the fixed set.
    if (weights.size() != Calibration::kEvidence) {
        throw std::invalid_argument("the calibration needs " + std::to_string(Calibration::kEvidence) + " weights");
    }
    // A non-finite bias or weight would carry into every logit computed from the evidence, so all
    // of them must be finite.
    if (!std::isfinite(bias) || !std::all_of(weights.begin(), weights.end(), [](double w) { return std::isfinite(w); })) {
        throw std::invalid_argument("the calibration's bias and weights must be finite");
    }
    s.calibration.bias = bias;
    std::copy(weights.begin(), weights.end(), s.calibration.weights.begin());
    s.calibration.rivals = rivals;
    s.alphabet.assign(alphabet.begin(), alphabet.end());
    s.params.blank_index = blank;
    // One column per code point of the alphabet: a four-character alphabet gives alphabet_size 4.
    s.params.alphabet_size = static_cast<std::int32_t>(alphabet.size());
    s.params.beam_width = beam_width;
    s.params.beta = beta;
    s.params.min_keyword_score = min_keyword_score;
    s.params.max_gap = max_gap;
    s.params.min_clip = min_clip;
    s.params.top_n = top_n;
    // Runs only after every search parameter has been assigned, so the parameters are judged
    // together before any spelling is read.
    check_search_params(s.params, s.alphabet.size(), static_cast<std::int64_t>(s.alphabet.size()));
    // Spellings keep the order Python gave them; a non-finite offset stops the build part way, but
    // s is local and is discarded with the exception.
    for (const auto& [word, columns, keyword, offset] : spellings) {
        if (!std::isfinite(offset)) throw std::invalid_argument("a spelling's logit offset must be finite");
        s.spellings.push_back(SpellingSettings{word, columns, keyword, offset});
    }
    s.keywords = keywords;
    s.least_confidence = least_confidence;
    s.separator = separator;
    s.raw = raw;
    // The settings are moved, not copied, into the plan, which owns them from here on.
    return std::make_shared<SpotPlan>(std::move(s));
}

// How far a row of probabilities may sum from 1 before the spotter warns.
constexpr double kRowSumTolerance = 0.1;

// Only the width is checked: any number of rows, including none, passes.
void check_columns(const MatrixView& rows, const SpotPlan& plan) {
    if (rows.shape[1] != plan.input_columns()) {
        throw std::invalid_argument("rows have " + std::to_string(rows.shape[1]) + " columns, not " +
                                    std::to_string(plan.input_columns()));
    }
}

// A stream and the plan it reads, which it keeps alive. One feed at a time:
// the lock is taken with the interpreter lock released.
class Stream {
public:
    // plan_ is declared before stream_, so it is set before stream_ is built from *plan_;
    // reordering the fields would build the stream from an empty pointer.
    explicit Stream(std::shared_ptr<const SpotPlan> plan) : plan_(std::move(plan)), stream_(*plan_) {}

    // With `check`, the rows are first summarised, and None is returned,
    // with nothing fed, unless they are plainly probabilities: finite, from 0
    // to 1 and every row summing to about 1 (within ROW_SUM_TOLERANCE).
    py::object feed(const py::array_t<float>& rows, bool check) {
        // The view and the width check come before the interpreter lock is released, so a
        // malformed array raises before any search work or locking.
        const MatrixView view = view_of(rows);
        check_columns(view, *plan_);
        std::vector<SpotDetection> found;
        bool refused = false;
        // run takes care of the finished and broken checks, the lock and marking the stream broken
        // if the work throws.
        run([&](const CancelCheck& cancelled) {
            if (check) {
                // Summarised without log distance, so worst_sum is the row sum farthest from 1.
                const MatrixTotals totals = summarise_matrix(view, false, cancelled);
                // Rows are refused unless every value is finite, at least 0 and at most 1 plus
                // 1e-6, and the worst row sum lies within 0.1 of 1. For example, a row summing to
                // 1.15 is 0.15 away and is refused, while one summing to 1.05 passes.
                refused = !(totals.finite && totals.min >= 0.0f && totals.max <= 1.0f + 1e-6f &&
                            std::fabs(totals.worst_sum - 1.0) <= kRowSumTolerance);
                // Returning here skips stream_.feed, so nothing of these rows reaches the stream
                // and rows_seen stays as it was.
                if (refused) return;
            }
            stream_.feed(view, found, cancelled);
        });
        // None tells a refusal apart from a feed that found nothing, which returns an empty list.
        if (refused) return py::none();
        return to_python(found);
    }

    // If finishing throws, run marks the stream broken and finished_ stays false; otherwise
    // finished_ is set, and every later feed or finish is refused.
    py::list finish() {
        std::vector<SpotDetection> found;
        run([&](const CancelCheck& cancelled) { stream_.finish(found, cancelled); });
        finished_ = true;
        return to_python(found);
    }

    std::int64_t rows_seen() const { return stream_.rows_seen(); }
    bool finished() const { return finished_; }

private:
    // The flags are checked while the interpreter lock is still held. The mutex is taken only
    // after that lock is released, so a thread waiting for another's feed does not block the
    // interpreter.
    void run(const std::function<void(const CancelCheck&)>& work) {
        if (finished_) throw std::logic_error("the stream has finished");
        if (broken_) throw std::logic_error("the stream was stopped part way through a feed; start a new one");
        without_the_lock([&](const CancelCheck& cancelled) {
            const std::lock_guard<std::mutex> one_at_a_time(busy_);
            try {
                work(cancelled);
            } catch (...) {
                broken_ = true;  // part of the rows went in: the stream cannot go on
                throw;
            }
        });
    }

    // Shared ownership keeps the plan alive for as long as stream_ reads it, even after Python
    // drops the Plan object.
    std::shared_ptr<const SpotPlan> plan_;
    SpotStream stream_;
    std::mutex busy_;
    // Set by run when any work throws; from then on run refuses the stream.
    bool broken_ = false;
    bool finished_ = false;
};

}  // namespace

// The error translator is registered first, so exceptions raised by the bound calls are translated
// from the start. Plan is held by shared_ptr so that stream() can share ownership of it with each
// Stream.
void register_plan(py::module_& m) {
    ostrel::python::register_python_error_translator();
    py::class_<SpotPlan, std::shared_ptr<SpotPlan>>(m, "Plan",
                                                    "Keywords, search parameters and filters, ready to spot with.")
        .def(py::init([](const std::u32string& alphabet, std::int32_t blank, std::size_t beam_width, float beta,
                         float min_keyword_score, std::int32_t max_gap, float min_clip, std::int32_t top_n,
                         const std::vector<SpellingTuple>& spellings, const std::vector<std::u32string>& keywords,
                         const std::vector<double>& least_confidence, std::int32_t separator, bool raw, double bias,
                         const std::vector<double>& weights, bool rivals, const std::vector<std::int32_t>& variants,
                         const std::vector<std::int32_t>& fold) {
                 // Every argument is required: the Python side passes them all, and make_plan does
                 // the checking.
                 return make_plan(alphabet, blank, beam_width, beta, min_keyword_score, max_gap, min_clip, top_n,
                                  spellings, keywords, least_confidence, separator, raw, bias, weights, rivals,
                                  variants, fold);
             }),
             py::arg("alphabet"), py::arg("blank"), py::arg("beam_width"), py::arg("beta"),
             py::arg("min_keyword_score"), py::arg("max_gap"), py::arg("min_clip"), py::arg("top_n"),
             py::arg("spellings"), py::arg("keywords"), py::arg("least_confidence"), py::arg("separator"),
             py::arg("raw"), py::arg("bias"), py::arg("weights"), py::arg("rivals"),
             py::arg("variants"), py::arg("fold"))
        .def(
            "spot",
            [](const std::shared_ptr<SpotPlan>& plan, const py::array_t<float>& probs) {
                // Each call builds a fresh whole-matrix SpotStream, so spot() shares no state with
                // earlier calls or with streams from the same plan. It feeds every row, finishes,
                // sorts the detections and reads the totals the stream counted while searching.
                const MatrixView view = view_of(probs);
                check_columns(view, *plan);
                std::vector<SpotDetection> found;
                MatrixTotals totals;
                without_the_lock([&](const CancelCheck& cancelled) {
                    SpotStream stream(*plan, /*whole=*/true);
                    stream.feed(view, found, cancelled);
                    stream.finish(found, cancelled);
                    // Sorting comes after finish, so the detections from feed and from finish are
                    // ordered together.
                    SpotStream::sort(*plan, found);
                    totals = stream.totals();
                });
                // The totals tuple has the same field order as summarise(): finite, max, min,
                // worst_row, worst_sum.
                return py::make_tuple(to_python(found), py::make_tuple(totals.finite, totals.max, totals.min,
                                                                       totals.worst_row, totals.worst_sum));
            },
            py::arg("probs"),
            "The detections of one whole matrix, in row order (raw: the search's order), and what summarise() "
            "gives of it, counted as it was searched.")
        .def(
            "stream", [](const std::shared_ptr<SpotPlan>& plan) { return std::make_unique<Stream>(plan); },
            "A stream to feed rows to.")
        .def_property_readonly("runs_kept", &SpotPlan::runs_kept, "Runs a stream keeps for its alignments.");
}

// Both functions are bound at module level, not on a class.
void register_totals(py::module_& m) {
    m.def(
        "summarise",
        [](const py::array_t<float>& probs, bool log_distance) {
            const MatrixView view = view_of(probs);
            MatrixTotals totals;
            // The summary runs with the interpreter lock released, and the cancel check lets a
            // signal in the main thread stop a long pass.
            without_the_lock([&](const CancelCheck& cancelled) { totals = summarise_matrix(view, log_distance, cancelled); });
            // Same order as the totals that spot() returns, so callers can read both the same way.
            return py::make_tuple(totals.finite, totals.max, totals.min, totals.worst_row, totals.worst_sum);
        },
        py::arg("probs"), py::arg("log_distance") = false,
        "(finite, max, min, worst_row, worst_sum) of a matrix, in one pass: min and max counted from 0.0, "
        "the worst row's sum farthest from 1 (with log_distance, its logarithm farthest from 0).");
    // The name is that of whichever row kernels row_kernels() chose for this processor.
    m.def(
        "vector_path", [] { return std::string(row_kernels().name); },
        "The instruction set of the row kernels that searches use on this processor.");
}

// Stream is held by unique_ptr, the type that Plan.stream() returns, so each Python Stream object
// owns exactly one stream.
void register_stream(py::module_& m) {
    py::class_<Stream, std::unique_ptr<Stream>>(m, "Stream", "Rows fed a block at a time; detections as soon as they are final.")
        .def("feed", &Stream::feed, py::arg("rows"), py::arg("check") = false,
             "Searches the rows; returns the detections now final (None, with nothing fed, for rows a check "
             "finds are not plainly probabilities).")
        .def("finish", &Stream::finish, "Ends the stream; returns the detections left.")
        .def_property_readonly("rows_seen", &Stream::rows_seen, "Rows fed so far.")
        .def_property_readonly("finished", &Stream::finished, "Whether finish() was called.");
}

}  // namespace ostrel::spot
