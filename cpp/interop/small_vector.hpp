// A sequence of plain values kept inside the object while it is short.
//
// Walks over one clause or one branch hold a handful of values; keeping them
// in the object saves the allocation a std::vector makes for the first one.
// Once the sequence outgrows the inline room, every value moves to the heap
// and stays there until the sequence is empty again, so the object holds no
// pointer into itself and copies like any value.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace veltrin::interop {

template <class T, std::size_t N>
class SmallVector {
    static_assert(std::is_trivially_copyable_v<T>, "values are copied bytewise between the two stores");

public:
    SmallVector() = default;
    SmallVector(const SmallVector& other) : size_(other.size_), heap_(other.heap_) { copy_inline(other); }
    SmallVector& operator=(const SmallVector& other) {
        if (this != &other) {
            size_ = other.size_;
            heap_ = other.heap_;
            copy_inline(other);
        }
        return *this;
    }
    // A moved-from sequence is left empty (its heap store went with the move).
    SmallVector(SmallVector&& other) noexcept : size_(other.size_), heap_(std::move(other.heap_)) {
        copy_inline(other);
        other.clear();
    }
    SmallVector& operator=(SmallVector&& other) noexcept {
        if (this != &other) {
            size_ = other.size_;
            heap_ = std::move(other.heap_);
            copy_inline(other);
            other.clear();
        }
        return *this;
    }

    void push_back(T value) {
        if (heap_.empty() && size_ < N) {
            inline_[size_++] = value;
            return;
        }
        if (heap_.empty()) heap_.assign(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(size_));
        heap_.push_back(value);
        ++size_;
    }
    T back() const { return view().back(); }
    void pop_back() {
        if (!heap_.empty()) heap_.pop_back();
        --size_;
    }
    void clear() {
        heap_.clear();
        size_ = 0;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const T> view() const {
        return heap_.empty() ? std::span<const T>(inline_.data(), size_) : std::span<const T>(heap_);
    }
    auto begin() const { return view().begin(); }
    auto end() const { return view().end(); }

private:
    // The values `other` keeps inline, when it keeps them there.
    void copy_inline(const SmallVector& other) {
        if (heap_.empty()) std::copy_n(other.inline_.begin(), size_, inline_.begin());
    }

    std::size_t size_ = 0;
    std::array<T, N> inline_;  // only the first size_ are ever read, so left unset until written
    std::vector<T> heap_;  // holds every value once there are more than N
};

}  // namespace veltrin::interop
