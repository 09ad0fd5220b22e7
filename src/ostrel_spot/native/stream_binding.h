// A spotting stream as Python holds it: the one place that knows whether the
// stream may still be fed.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "search_cancel.h"
#include "spot_plan.h"
#include "spot_stream.h"

namespace ostrel::spot {

// Raised, as _native.StreamClosed (a ValueError), for a stream that has
// finished or was broken off part way through a feed.
struct StreamClosed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A stream and the plan it reads, which it keeps alive. One feed at a time:
// the lock is taken with the interpreter lock released.
class Stream {
public:
    // Refuses, with std::invalid_argument, a plan a stream would keep too much of.
    explicit Stream(std::shared_ptr<const SpotPlan> plan)
        : plan_(std::move(plan)), stream_((plan_->check_streamable(), *plan_)) {}

    // With `check`, the rows are first summarised, and None is returned, with
    // nothing fed, unless they are plainly probabilities by the plan's
    // tolerance.
    pybind11::object feed(const pybind11::array_t<float>& rows, bool check);
    pybind11::list finish();
    // Marks the stream broken: the caller lost detections it handed over.
    void abandon() { broken_ = true; }
    // Throws StreamClosed, saying why, unless the stream may still be fed.
    void check_open() const;

    std::int64_t rows_seen() const { return stream_.rows_seen(); }
    pybind11::object leads() const;
    bool finished() const { return finished_; }
    bool broken() const { return broken_; }

private:
    void run(const std::function<void(const CancelCheck&)>& work);
    pybind11::list handed_over(const std::vector<SpotDetection>& found);

    std::shared_ptr<const SpotPlan> plan_;
    SpotStream stream_;
    std::mutex busy_;
    // Read by a thread about to feed while another may be feeding.
    std::atomic<bool> broken_{false};
    std::atomic<bool> finished_{false};
};

}  // namespace ostrel::spot
