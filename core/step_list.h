// A list refilled at every step of the search: it keeps its storage from step
// to step, and appending is a store and an increment, the growth out of line.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace ostrel {

template <typename T>
class StepList {
public:
    void clear() { size_ = 0; }
    void push_back(const T& item) {
        if (size_ == items_.size()) grow();
        items_[size_++] = item;
    }
    // Room for n items in all, so that push_if may store up to n.
    void reserve(std::size_t n) {
        while (items_.size() < n) grow();
    }
    // Stores the item past the end and keeps it only if `keep`: no branch on
    // a condition that a step cannot predict. Needs room for one more item.
    void push_if(const T& item, bool keep) {
        items_[size_] = item;
        size_ += keep;
    }
    void swap(StepList& other) {
        items_.swap(other.items_);
        std::swap(size_, other.size_);
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return items_.data(); }
    const T* begin() const { return items_.data(); }
    const T* end() const { return items_.data() + size_; }
    T& operator[](std::size_t i) { return items_[i]; }
    const T& operator[](std::size_t i) const { return items_[i]; }

private:
    __attribute__((noinline)) void grow() { items_.resize(items_.empty() ? 64 : 2 * items_.size()); }

    std::vector<T> items_;
    std::size_t size_ = 0;
};

}  // namespace ostrel
