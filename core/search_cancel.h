// Stopping a search from outside, without the core knowing who asks.
#pragma once

#include <exception>
#include <functional>

namespace ostrel {

// Asked now and then while a search runs; returning true stops the search.
// An empty function is never asked.
using CancelCheck = std::function<bool()>;

// Thrown out of a search that a CancelCheck stopped. Nothing the search was
// given is changed by it.
class SearchCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "search cancelled"; }
};

}  // namespace ostrel
