// Running native work with the interpreter lock released, stoppable by Ctrl-C.
#pragma once

#include <functional>

#include "search_cancel.h"

namespace ostrel::spot {

// Runs `work` without the interpreter lock. It is asked to stop when Ctrl-C
// has been pressed: the lock is taken for a moment now and then to let
// Python's signal handlers run, and their exception (KeyboardInterrupt) is
// raised here once `work` has stopped.
void without_the_lock(const std::function<void(const CancelCheck&)>& work);

}  // namespace ostrel::spot
