#pragma once
// Single-producer / single-consumer ring of interleaved stereo float frames. The decoder thread
// is the only writer, the output (SDL callback) thread the only reader; they meet only through
// the two indices, and a writer that finds the ring full sleeps until the reader has freed as
// much room as it asked for: the reader signals only then, so a full ring costs the writer one
// wake-up per refill, not one per output block.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio {

class FrameRing {
public:
    explicit FrameRing(size_t frames)
    {
        size_t cap = 1;
        while (cap < frames)
            cap <<= 1;
        capacity_ = cap;
        data_.assign(cap * 2, 0.0f);
    }

    size_t capacity() const { return capacity_; }

    // Producer only. Copies up to `frames` frames; returns how many fit.
    size_t write(const float* in, size_t frames)
    {
        // acquire: the reader's index store happens after it finished reading those slots.
        const size_t r = read_.load(std::memory_order_acquire);
        const size_t w = write_.load(std::memory_order_relaxed);
        const size_t n = std::min(frames, capacity_ - (w - r));
        for (size_t i = 0; i < n; ++i) {
            const size_t slot = (w + i) & (capacity_ - 1);
            data_[slot * 2] = in[i * 2];
            data_[slot * 2 + 1] = in[i * 2 + 1];
        }
        // release: the samples are visible before the reader sees the new index.
        write_.store(w + n, std::memory_order_release);
        return n;
    }

    // Consumer only. Copies up to `frames` frames; returns how many were available.
    size_t read(float* out, size_t frames)
    {
        const size_t w = write_.load(std::memory_order_acquire);  // pairs with write()'s release
        const size_t r = read_.load(std::memory_order_relaxed);
        const size_t n = std::min(frames, w - r);
        for (size_t i = 0; i < n; ++i) {
            const size_t slot = (r + i) & (capacity_ - 1);
            out[i * 2] = data_[slot * 2];
            out[i * 2 + 1] = data_[slot * 2 + 1];
        }
        // seq_cst with the load below, against the writer's store of wanted_ and its load of
        // read_ in waitForSpace(): one of the two sides always sees the other's store.
        read_.store(r + n, std::memory_order_seq_cst);  // slots may now be overwritten
        const size_t wanted = wanted_.load(std::memory_order_seq_cst);
        if (n > 0 && wanted != 0 && capacity_ - (write_.load(std::memory_order_acquire) - (r + n)) >= wanted) {
            wanted_.store(0, std::memory_order_relaxed);  // one signal per wait
            epoch_.fetch_add(1, std::memory_order_release);
            epoch_.notify_one();
        }
        return n;
    }

    // Producer: blocks until the ring has room for `frames` frames (at most its capacity), or
    // wake() was called after readEpoch() gave `seen`; may return early (the caller loops). No
    // lost wake-up: room freed or a wake() after `seen` was taken ends the wait at once.
    uint32_t readEpoch() const { return epoch_.load(std::memory_order_acquire); }
    void waitForSpace(size_t frames, uint32_t seen)
    {
        const size_t want = std::clamp<size_t>(frames, 1, capacity_);
        wanted_.store(want, std::memory_order_seq_cst);
        const size_t room = capacity_ - (write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_seq_cst));
        if (room < want)
            epoch_.wait(seen, std::memory_order_acquire);
        wanted_.store(0, std::memory_order_relaxed);
    }
    // Any thread: whether the producer has asked for room it is waiting for.
    bool writerWaiting() const { return wanted_.load(std::memory_order_acquire) != 0; }
    // Any thread: ends a producer's wait (its owner is stopping it).
    void wake()
    {
        epoch_.fetch_add(1, std::memory_order_release);
        epoch_.notify_all();
    }

    size_t available() const
    {
        return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
    }
    size_t space() const { return capacity_ - available(); }

private:
    size_t capacity_ = 0;
    std::vector<float> data_;
    std::atomic<size_t> write_{0};
    std::atomic<size_t> read_{0};
    std::atomic<uint32_t> epoch_{0};   // signals to the writer: room freed, or a wake()
    std::atomic<size_t> wanted_{0};    // room the waiting writer asked for; 0 when none waits
};

}  // namespace audio
