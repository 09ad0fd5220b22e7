/*
 * Carries out the Stream declared in stream_binding.h. feed and finish pass their work to run,
 * which checks that the stream is open, releases the interpreter lock, takes the mutex and checks
 * again before working. Any exception there marks the stream broken. The detections are then
 * converted by handed_over, which also marks the stream broken if that conversion fails. A stream
 * takes any number of feeds and then one finish; after that, or after a break, check_open raises
 * StreamClosed for every call.
 */
#include "stream_binding.h"

#include <vector>

#include "bindings.h"
#include "matrix_totals.h"
#include "records.h"
#include "rows.h"
#include "without_lock.h"

namespace py = pybind11;

namespace ostrel::spot {

// rows_of refuses anything but a two-dimensional array of the plan's input width before the lock
// is released.
py::object Stream::feed(const py::array_t<float>& rows, bool check) {
    const MatrixView view = rows_of(rows, *plan_);
    std::vector<SpotDetection> found;
    bool refused = false;
    run([&](const CancelCheck& cancelled) {
        if (check) {
            const MatrixTotals totals = summarise_matrix(view, false, cancelled);
            // The check uses the tolerance kept in the plan's settings.
            refused = !plainly_probabilities(totals, plan_->settings().tolerance);
            if (refused) return;
        }
        stream_.feed(view, found, cancelled);
    });
    if (refused) return py::none();
    return handed_over(found);
}

py::list Stream::finish() {
    std::vector<SpotDetection> found;
    run([&](const CancelCheck& cancelled) {
        stream_.finish(found, cancelled);
        // Set inside the lock and only after stream_.finish returned, so a thread waiting on busy_
        // sees it in its recheck.
        finished_ = true;
    });
    return handed_over(found);
}

// When both flags are set, finished is reported.
void Stream::check_open() const {
    if (finished_) throw StreamClosed("the stream has finished; start a new one");
    if (broken_) throw StreamClosed("the stream was stopped part way through a feed; start a new one");
}

void Stream::run(const std::function<void(const CancelCheck&)>& work) {
    check_open();
    // Set inside the lock when another thread closed the stream while this one waited; check_open
    // then raises once the lock is released.
    bool closed_meanwhile = false;
    without_the_lock([&](const CancelCheck& cancelled) {
        const std::lock_guard<std::mutex> one_at_a_time(busy_);
        if (finished_ || broken_) {  // by another thread, while this one waited
            closed_meanwhile = true;
            return;
        }
        try {
            work(cancelled);
        } catch (...) {
            broken_ = true;  // part of the rows went in: the stream cannot go on
            throw;
        }
    });
    if (closed_meanwhile) check_open();
}

// Runs after run returns, with the interpreter lock held. stream_ has already moved past these
// detections, so a failed conversion leaves the stream unable to go on.
py::list Stream::handed_over(const std::vector<SpotDetection>& found) {
    try {
        return to_python(found);
    } catch (...) {
        broken_ = true;  // the detections are lost (out of memory)
        throw;
    }
}

// Reads the stream's counts without taking busy_.
py::object Stream::leads() const { return to_python(stream_.rows_seen(), stream_.leads()); }

void register_stream(py::module_& m) {
    // StreamClosed subclasses ValueError, so Python code catching ValueError also catches a closed
    // stream.
    py::register_exception<StreamClosed>(m, "StreamClosed", PyExc_ValueError);
    py::class_<Stream, std::unique_ptr<Stream>>(m, "Stream", "Rows fed a block at a time; detections as soon as they are final.")
        .def("feed", &Stream::feed, py::arg("rows"), py::arg("check") = false,
             "Searches the rows; returns the detections now final (None, with nothing fed, for rows a check "
             "finds are not plainly probabilities).")
        .def("finish", &Stream::finish, "Ends the stream; returns the detections left.")
        .def("abandon", &Stream::abandon, "Marks the stream broken off: it cannot be fed again.")
        .def("check_open", &Stream::check_open, "Raises StreamClosed, saying why, unless the stream may be fed.")
        .def_property_readonly("rows_seen", &Stream::rows_seen, "Rows fed so far.")
        .def_property_readonly("leads", &Stream::leads, "The Leads of the rows fed so far.")
        .def_property_readonly("finished", &Stream::finished, "Whether finish() was called.")
        .def_property_readonly("broken", &Stream::broken, "Whether the stream was broken off part way.");
}

}  // namespace ostrel::spot
