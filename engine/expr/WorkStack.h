// The work list of a tree walk: the first entries live in the object itself, so the walk of a
// statement's small trees makes no allocation; a deeper tree moves the list to the heap, so
// the depth of a tree still costs heap, never stack.
//
// Guarantees: entries come back last in, first out; nothing is lost or copied twice when the
// list moves to the heap. Used by one walk at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>

namespace engine::expr {

template <class T, std::size_t InPlace = 32>
class TWorkStack {
  public:
    TWorkStack() = default;
    TWorkStack(std::initializer_list<T> first) {
        for (const T& item : first) push_back(item);
    }
    TWorkStack(const TWorkStack&) = delete;
    TWorkStack& operator=(const TWorkStack&) = delete;

    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    T& back() noexcept { return data_[size_ - 1]; }

    void push_back(const T& item) {
        if (size_ == capacity_) Grow();
        data_[size_++] = item;
    }
    template <class... Args>
    void emplace_back(Args&&... args) {
        push_back(T{std::forward<Args>(args)...});
    }
    template <class Iterator>
    void insert_end(Iterator first, Iterator last) {
        for (; first != last; ++first) push_back(*first);
    }
    void pop_back() noexcept { --size_; }

  private:
    void Grow() {
        const std::size_t capacity = capacity_ * 2;
        auto bigger = std::make_unique<T[]>(capacity);
        std::move(data_, data_ + size_, bigger.get());
        heap_ = std::move(bigger);
        data_ = heap_.get();
        capacity_ = capacity;
    }

    // Left as it is at construction: an entry is read only after it was pushed (a walk of a
    // small tree would otherwise clear the whole array each time).
    std::array<T, InPlace> inPlace_;
    std::unique_ptr<T[]> heap_;
    T* data_ = inPlace_.data();
    std::size_t size_ = 0;
    std::size_t capacity_ = InPlace;
};

}  // namespace engine::expr
