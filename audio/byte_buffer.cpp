#include "byte_buffer.h"

#include <algorithm>

namespace audio {

ByteBuffer::ByteBuffer(size_t capacity) : capacity_(capacity), data_(capacity) {}

bool ByteBuffer::write(const uint8_t* data, size_t size)
{
    std::unique_lock lock(mutex_);
    while (size > 0) {
        changed_.wait(lock, [&] { return aborted_ || size_ < capacity_; });
        if (aborted_)
            return false;
        const size_t tail = (head_ + size_) % capacity_;
        const size_t n = std::min({size, capacity_ - size_, capacity_ - tail});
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
    if (aborted_ || read_ >= readLimit_)
        return 0;
    size = size_t(std::min<uint64_t>(size, readLimit_ - read_));
    size_t copied = 0;
    while (copied < size && size_ > 0) {
        const size_t n = std::min({size - copied, size_, capacity_ - head_});
        std::copy_n(data_.begin() + static_cast<ptrdiff_t>(head_), n, out + copied);
        head_ = (head_ + n) % capacity_;
        size_ -= n;
        read_ += n;
        copied += n;
    }
    changed_.notify_all();
    return copied;
}

void ByteBuffer::setReadLimit(uint64_t total)
{
    std::lock_guard lock(mutex_);
    readLimit_ = total;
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
