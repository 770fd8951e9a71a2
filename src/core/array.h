// Growable array: storage grows to 1.5 times the requested count, at least 7 slots, and
// never shrinks.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <algorithm>
#include <utility>

namespace me {

// Elements live in malloc'd raw storage and are built with placement new; slots from count_ up to
// capacity_ hold no objects. Growth moves elements into new storage, so pointers and references
// from operator[] or append become invalid. No index is range-checked.
template <typename T>
class Array {
public:
    Array() = default;
    Array(const Array& other) { *this = other; }
    // The source is left empty without storage, so its destructor frees nothing.
    Array(Array&& other) noexcept : data_(other.data_), count_(other.count_), capacity_(other.capacity_) {
        other.data_ = nullptr;
        other.count_ = other.capacity_ = 0;
    }
    ~Array() {
        clear();
        std::free(data_);
    }
    // The self-check keeps clear() from destroying the elements that are about to be copied.
    Array& operator=(const Array& other) {
        if (this == &other) return *this;
        clear();
        reserve(other.count_);
        for (int32_t i = 0; i < other.count_; ++i) new (data_ + i) T(other.data_[i]);
        count_ = other.count_;
        return *this;
    }
    Array& operator=(Array&& other) noexcept {
        // Swapping hands this array's old elements to the source, which destroys them when it is
        // cleared or destroyed.
        std::swap(data_, other.data_);
        std::swap(count_, other.count_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }

    int32_t count() const { return count_; }
    int32_t capacity() const { return capacity_; }
    bool empty() const { return count_ == 0; }
    T& operator[](int32_t i) { return data_[i]; }
    const T& operator[](int32_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + count_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + count_; }
    T& back() { return data_[count_ - 1]; }

    // New elements are value-initialised; removed ones are destroyed.
    void resize(int32_t n, bool grow) {
        if (n < 0) n = 0;
        // For example, with capacity 7, resize(10, true) allocates 15 slots, while resize(10,
        // false) allocates exactly 10.
        if (n > capacity_) reallocate(grow ? int32_t(int64_t(n) * 3 / 2) : n);
        for (int32_t i = count_; i < n; ++i) new (data_ + i) T();
        for (int32_t i = n; i < count_; ++i) data_[i].~T();
        count_ = n;
    }
    void reserve(int32_t n) {
        if (n > capacity_) reallocate(n);
    }
    T& append(T value) {
        // Half again as much room each time: 7, 10, 15, 22, 33, ...
        if (count_ + 1 > capacity_) reallocate(std::max(count_ + 1, int32_t(int64_t(capacity_) * 3 / 2)));
        new (data_ + count_) T(std::move(value));
        return data_[count_++];
    }
    void remove_at(int32_t i) {
        // Later elements shift down one slot by move assignment, which costs linear time; the
        // vacated last slot is then destroyed.
        for (int32_t k = i; k + 1 < count_; ++k) data_[k] = std::move(data_[k + 1]);
        data_[--count_].~T();
    }
    void clear() {
        for (int32_t i = 0; i < count_; ++i) data_[i].~T();
        count_ = 0;
    }

private:
    void reallocate(int32_t capacity) {
        if (capacity < 7) capacity = 7;
        T* fresh = static_cast<T*>(std::malloc(sizeof(T) * size_t(capacity)));
        // On allocation failure bad_alloc is thrown before any element moves, so the old storage
        // stays intact.
        if (!fresh) throw std::bad_alloc();
        for (int32_t i = 0; i < count_; ++i) {
            new (fresh + i) T(std::move(data_[i]));
            data_[i].~T();
        }
        std::free(data_);
        data_ = fresh;
        capacity_ = capacity;
    }

    T* data_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};

}  // namespace me
