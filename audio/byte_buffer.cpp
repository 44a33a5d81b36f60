/*
 * A ring of bytes under one mutex and one condition variable: write() grows the storage by
 * doubling toward the ceiling and copies in contiguous runs, read() and peek() copy out, and each
 * change notifies all waiters, so every blocked side rechecks its own condition.
 */
#include "byte_buffer.h"

#include <algorithm>

namespace audio {

// A ceiling of 0 becomes 1 and the capacity starts within 1..ceiling, so no modulo below divides
// by zero.
ByteBuffer::ByteBuffer(size_t initialCapacity, size_t ceiling)
    : ceiling_(std::max<size_t>(ceiling, 1)), data_(std::clamp<size_t>(initialCapacity, 1, ceiling_))
{
}

size_t ByteBuffer::capacity() const
{
    std::lock_guard lock(mutex_);
    return data_.size();
}

void ByteBuffer::growLocked()
{
    const size_t cap = data_.size();
    // Unrolls the held bytes from head_ to index 0: capacity 4, head 3, size 2 moves old[3],
    // old[0] to new[0], new[1].
    std::vector<uint8_t> bigger(std::min(cap * 2, ceiling_));
    for (size_t i = 0; i < size_; ++i)
        bigger[i] = data_[(head_ + i) % cap];
    data_ = std::move(bigger);
    head_ = 0;
}

bool ByteBuffer::write(const uint8_t* data, size_t size)
{
    std::unique_lock lock(mutex_);
    while (size > 0) {
        if (size_ + size > data_.size() && data_.size() < ceiling_)
            growLocked();
        changed_.wait(lock, [&] { return aborted_ || size_ < data_.size(); });
        if (aborted_)
            return false;
        const size_t capacity = data_.size();
        const size_t tail = (head_ + size_) % capacity;
        // Capacity 8, head 6, size 1: one byte goes to index 7, and the next pass wraps to index
        // 0.
        const size_t n = std::min({size, capacity - size_, capacity - tail});
        std::copy_n(data, n, data_.begin() + static_cast<ptrdiff_t>(tail));
        size_ += n;
        written_ += n;
        data += n;
        size -= n;
        changed_.notify_all();
    }
    return true;
}

void ByteBuffer::finish()
{
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
}

void ByteBuffer::abort()
{
    std::lock_guard lock(mutex_);
    aborted_ = true;
    changed_.notify_all();
}

size_t ByteBuffer::read(uint8_t* out, size_t size)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return aborted_ || size_ > 0 || finished_ || read_ >= readLimit_; });
    // A finished, empty buffer falls through with nothing copied, so it also returns 0.
    if (aborted_ || read_ >= readLimit_)
        return 0;
    size = size_t(std::min<uint64_t>(size, readLimit_ - read_));
    size_t copied = 0;
    while (copied < size && size_ > 0) {
        const size_t n = std::min({size - copied, size_, data_.size() - head_});
        std::copy_n(data_.begin() + static_cast<ptrdiff_t>(head_), n, out + copied);
        head_ = (head_ + n) % data_.size();
        size_ -= n;
        read_ += n;
        copied += n;
    }
    changed_.notify_all();
    return copied;
}

size_t ByteBuffer::peek(uint8_t* out, size_t size)
{
    std::unique_lock lock(mutex_);
    // The buffer never holds more than the ceiling, so a larger request would wait forever.
    size = std::min(size, ceiling_);
    changed_.wait(lock, [&] { return aborted_ || finished_ || size_ >= size; });
    if (aborted_)
        return 0;
    const size_t n = std::min(size, size_);
    for (size_t i = 0; i < n; ++i)
        out[i] = data_[(head_ + i) % data_.size()];
    return n;
}

void ByteBuffer::setReadLimit(uint64_t total)
{
    std::lock_guard lock(mutex_);
    readLimit_ = total;
    // Wakes a blocked read() so it can return 0 at the new limit.
    changed_.notify_all();
}

bool ByteBuffer::readLimitReached() const
{
    std::lock_guard lock(mutex_);
    return read_ >= readLimit_;
}

uint64_t ByteBuffer::downloaded() const
{
    std::lock_guard lock(mutex_);
    return written_;
}

uint64_t ByteBuffer::consumed() const
{
    std::lock_guard lock(mutex_);
    return read_;
}

bool ByteBuffer::finished() const
{
    std::lock_guard lock(mutex_);
    return finished_;
}

}  // namespace audio
