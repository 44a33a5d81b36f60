#pragma once
// Bounded byte FIFO between a stream's download thread (producer) and its decoder (consumer).
// It starts small and grows as data arrives, never past its ceiling, so no value a server sends
// sizes its memory. Both sides block: the writer while it is full at its ceiling, the reader until
// data arrives or the download has ended. Any thread may read the counters.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace audio {

class ByteBuffer {
public:
    ByteBuffer(size_t initialCapacity, size_t ceiling);

    // Producer. Blocks while full; false once aborted.
    bool write(const uint8_t* data, size_t size);
    // Producer: no more data will come.
    void finish();
    // Any thread: wakes both sides; reads then end, writes fail.
    void abort();

    // Consumer. Blocks until data or the end; returns the bytes copied, 0 only at the end.
    size_t read(uint8_t* out, size_t size);
    // Consumer: copies up to `size` bytes without taking them; blocks until that many are held
    // or no more can come. 0 once aborted.
    size_t peek(uint8_t* out, size_t size);
    // Consumer: reads end once `total` bytes have been read in all (until set again).
    void setReadLimit(uint64_t total);
    bool readLimitReached() const;

    uint64_t downloaded() const;  // bytes written so far
    uint64_t consumed() const;    // bytes read so far
    size_t capacity() const;  // now; grows up to ceiling()
    size_t ceiling() const { return ceiling_; }
    bool finished() const;

private:
    void growLocked();

    const size_t ceiling_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_:
    std::vector<uint8_t> data_;  // its size is the capacity
    size_t head_ = 0;  // next byte to read
    size_t size_ = 0;
    uint64_t written_ = 0;
    uint64_t read_ = 0;
    uint64_t readLimit_ = UINT64_MAX;
    bool finished_ = false;
    bool aborted_ = false;
};

}  // namespace audio
