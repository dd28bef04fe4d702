// Append-only storage in fixed chunks, for the search's large tables.
//
// A std::vector that doubles copies all it holds each time it grows, and
// holds old and new storage at once while it does: a search that fills
// gigabytes would stall (and keep Ctrl-C waiting) and briefly need half as
// much memory again. These containers grow by one chunk at a time and never
// move what they hold.
//
// Large blocks are mapped from the operating system directly and unmapped
// when released, so the memory of a call goes back when the call returns:
// from the allocator's heap, blocks of megabytes freed in between smaller
// allocations stay with the process, and repeated calls made its size creep
// upwards. Mapped pages also cost memory only once they are written.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace veltrin::zarn {

// `bytes` of storage, zero-filled, owned; mapped when large.
class Block {
public:
    Block() = default;
    explicit Block(std::size_t bytes) : bytes_(bytes) {
        if (bytes >= kMapped) {
            void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED) throw std::bad_alloc();
            data_ = mapped;
        } else if (bytes > 0) {
            data_ = ::operator new(bytes);
            std::memset(data_, 0, bytes);
        }
    }
    Block(Block&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    Block& operator=(Block&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { release(); }

    void* data() const { return data_; }
    std::size_t bytes() const { return bytes_; }

private:
    static constexpr std::size_t kMapped = std::size_t{1} << 17;  // 128 KiB

    void release() {
        if (!data_) return;
        if (bytes_ >= kMapped) {
            munmap(data_, bytes_);
        } else {
            ::operator delete(data_);
        }
        data_ = nullptr;
    }

    void* data_ = nullptr;
    std::size_t bytes_ = 0;
};

// A fixed number of zero-initialised trivially copyable values.
template <class T>
class ZeroedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    ZeroedArray() = default;
    explicit ZeroedArray(std::size_t count) : block_(count * sizeof(T)), count_(count) {}

    std::size_t size() const { return count_; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }

private:
    T* data() const { return static_cast<T*>(block_.data()); }

    Block block_;
    std::size_t count_ = 0;
};

// An array of trivially copyable records, appended one at a time.
template <class T, unsigned kShift = 14>
class ChunkedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return chunk(i >> kShift)[i & kMask]; }
    const T& operator[](std::size_t i) const { return chunk(i >> kShift)[i & kMask]; }

    void push_back(const T& value) {
        if ((size_ >> kShift) == chunks_.size()) chunks_.emplace_back(kChunk * sizeof(T));
        new (&chunk(size_ >> kShift)[size_ & kMask]) T(value);
        ++size_;
    }

    // Frees the chunks that hold only records before `index`; those may no
    // longer be read.
    void release_before(std::size_t index) {
        for (std::size_t c = index >> kShift; released_ < c; ++released_) chunks_[released_] = Block();
    }

    // Frees the chunks that hold only records from `index` on; those may no
    // longer be read, and nothing may be appended any more.
    void release_from(std::size_t index) {
        const std::size_t first = (index + kMask) >> kShift;  // the first chunk wholly from `index`
        while (chunks_.size() - released_tail_ > std::max(first, released_)) {
            chunks_[chunks_.size() - 1 - released_tail_] = Block();
            ++released_tail_;
        }
    }

private:
    static constexpr std::size_t kChunk = std::size_t{1} << kShift;
    static constexpr std::size_t kMask = kChunk - 1;

    T* chunk(std::size_t c) const { return static_cast<T*>(chunks_[c].data()); }

    std::vector<Block> chunks_;
    std::size_t size_ = 0;
    std::size_t released_ = 0;       // chunks before this one are freed
    std::size_t released_tail_ = 0;  // the last this many chunks are freed
};

// Runs of values stored contiguously, each at an address that stays valid
// for the life of the pool.
template <class T>
class RunPool {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    // Stores a copy of values[0, count) and returns where it is.
    const T* store(const T* values, std::size_t count) {
        if (count > room_) {
            chunks_.emplace_back(std::max(kChunk, count) * sizeof(T));
            next_ = static_cast<T*>(chunks_.back().data());
            room_ = chunks_.back().bytes() / sizeof(T);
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

    // Frees the chunks stored before the one that holds `stored` (a run
    // returned by store()); runs in them may no longer be read. No-op for
    // a run outside the pool (an empty run).
    void release_before(const T* stored) {
        std::size_t c = released_;
        while (c < chunks_.size() && !holds(chunks_[c], stored)) ++c;
        if (c == chunks_.size()) return;
        for (; released_ < c; ++released_) chunks_[released_] = Block();
    }

    // Frees the chunks stored after the one that holds `stored` (a run
    // returned by store()); runs in them may no longer be read, and nothing
    // may be stored any more. No-op for a run outside the pool.
    void release_after(const T* stored) {
        std::size_t end = chunks_.size() - released_tail_;  // chunks before `end` are kept
        std::size_t c = end;
        while (c > released_ && !holds(chunks_[c - 1], stored)) --c;
        if (c == released_) return;
        for (; end > c; --end, ++released_tail_) chunks_[end - 1] = Block();
    }

private:
    static constexpr std::size_t kChunk = std::size_t{1} << 18;

    static bool holds(const Block& block, const T* p) {
        const T* first = static_cast<const T*>(block.data());
        return first && p >= first && p < first + block.bytes() / sizeof(T);
    }

    std::vector<Block> chunks_;
    std::size_t released_ = 0;       // chunks before this one are freed
    std::size_t released_tail_ = 0;  // the last this many chunks are freed
    T* next_ = nullptr;
    std::size_t room_ = 0;
    std::size_t total_ = 0;
};

}  // namespace veltrin::zarn
