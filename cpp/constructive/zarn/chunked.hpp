// Append-only storage in fixed chunks, for the search's large tables.
//
// A std::vector that doubles copies all it holds each time it grows, and a
// search can fill gigabytes: one such copy stalls the search (and its
// answer to Ctrl-C) for a long while, and so does releasing millions of
// separately allocated keys afterwards. These containers grow by one chunk
// at a time, never move what they hold, and release it in a few large
// blocks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace veltrin::zarn {

// An array of trivially copyable records, appended one at a time.
template <class T, unsigned kShift = 14>
class ChunkedArray {
public:
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return chunks_[i >> kShift][i & kMask]; }
    const T& operator[](std::size_t i) const { return chunks_[i >> kShift][i & kMask]; }

    void push_back(const T& value) {
        if ((size_ >> kShift) == chunks_.size()) chunks_.emplace_back(new T[kChunk]);
        (*this)[size_++] = value;
    }

private:
    static constexpr std::size_t kChunk = std::size_t{1} << kShift;
    static constexpr std::size_t kMask = kChunk - 1;
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0;
};

// Runs of values stored contiguously, each at an address that stays valid
// for the life of the pool.
template <class T>
class RunPool {
public:
    // Stores a copy of values[0, count) and returns where it is.
    const T* store(const T* values, std::size_t count) {
        if (count > room_) {
            const std::size_t size = std::max(kChunk, count);
            chunks_.emplace_back(new T[size]);
            next_ = chunks_.back().get();
            room_ = size;
        }
        T* stored = next_;
        std::copy(values, values + count, stored);
        next_ += count;
        room_ -= count;
        total_ += count;
        return stored;
    }

    // Values stored in all.
    std::size_t size() const { return total_; }

private:
    static constexpr std::size_t kChunk = std::size_t{1} << 20;
    std::vector<std::unique_ptr<T[]>> chunks_;
    T* next_ = nullptr;
    std::size_t room_ = 0;
    std::size_t total_ = 0;
};

}  // namespace veltrin::zarn
