#include "channel.h"

#include <algorithm>

namespace audio {

std::atomic<uint32_t>& channelEvents()
{
    static std::atomic<uint32_t> events{0};
    return events;
}

void VolumeControl::store(const Params& p)
{
    const uint32_t s = seq_.load(std::memory_order_relaxed);
    seq_.store(s + 1, std::memory_order_relaxed);  // odd: write in progress
    std::atomic_thread_fence(std::memory_order_release);
    from_.store(p.from, std::memory_order_relaxed);
    to_.store(p.to, std::memory_order_relaxed);
    startNs_.store(p.startNs, std::memory_order_relaxed);
    endNs_.store(p.endNs, std::memory_order_relaxed);
    seq_.store(s + 2, std::memory_order_release);  // even: consistent again
}

VolumeControl::Params VolumeControl::load() const
{
    for (;;) {
        const uint32_t s1 = seq_.load(std::memory_order_acquire);
        Params p{from_.load(std::memory_order_relaxed), to_.load(std::memory_order_relaxed),
                 startNs_.load(std::memory_order_relaxed), endNs_.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((s1 & 1u) == 0 && seq_.load(std::memory_order_relaxed) == s1)
            return p;
    }
}

void VolumeControl::set(float volume)
{
    store({volume, volume, 0, 0});
}

void VolumeControl::slide(float to, int durationMs)
{
    const int64_t now = nowNs();
    const float from = valueAt(now);
    store({from, to, now, now + int64_t(std::max(durationMs, 0)) * 1'000'000});
}

float VolumeControl::valueAt(int64_t ns) const
{
    const Params p = load();
    if (ns >= p.endNs)
        return p.to;
    if (ns <= p.startNs)
        return p.from;
    const double f = double(ns - p.startNs) / double(p.endNs - p.startNs);
    return float(p.from + (p.to - p.from) * f);
}

bool VolumeControl::slidingAt(int64_t ns) const
{
    return ns < load().endNs;
}

void SampleHistory::push(const float* stereo, size_t frames, int64_t blockNs)
{
    size_t w = written_.load(std::memory_order_relaxed);
    const size_t start = w;
    for (size_t i = 0; i < frames; ++i, ++w)
        samples_[w % kSize].store(0.5f * (stereo[i * 2] + stereo[i * 2 + 1]), std::memory_order_relaxed);
    blockStart_.store(start, std::memory_order_relaxed);
    blockNs_.store(blockNs, std::memory_order_relaxed);
    written_.store(w, std::memory_order_release);
}

void SampleHistory::last(float* out, size_t n) const
{
    last(out, n, nowNs());
}

void SampleHistory::last(float* out, size_t n, int64_t atNs) const
{
    // A reader that races a push may mix the old and the new block's bounds; that only shifts
    // one spectrum frame's window, and the writer is a whole device period away from the
    // samples it reads.
    const size_t w = written_.load(std::memory_order_acquire);
    const size_t start = std::min(blockStart_.load(std::memory_order_relaxed), w);
    // A block plays in well under a second: later than that, all of it has played.
    const int64_t since = std::clamp<int64_t>(atNs - blockNs_.load(std::memory_order_relaxed), 0, 1'000'000'000);
    const size_t played = size_t(std::min<int64_t>(since * kRate / 1'000'000'000, int64_t(w - start)));
    // A block longer than the history leaves only its last kSize samples to show.
    const size_t end = std::max(start + played, w >= kSize - n ? w - (kSize - n) : size_t(0));
    for (size_t i = 0; i < n; ++i) {
        const size_t idx = end + kSize - n + i;
        out[i] = (end + i >= n) ? samples_[idx % kSize].load(std::memory_order_relaxed) : 0.0f;
    }
}

size_t RingChannel::render(float* out, size_t frames)
{
    if (ended())
        return 0;
    // Read the flag before the ring so a final write is never missed.
    const bool done = producerDone.load(std::memory_order_acquire);
    const size_t n = ring.read(out, frames);
    if (n < frames && done && ring.available() == 0)
        markEnded();
    return n;
}

void applyVolume(float* buf, size_t frames, const VolumeControl& volume, int64_t blockStartNs)
{
    if (frames == 0)
        return;
    const int64_t blockNs = int64_t(frames) * 1'000'000'000 / kRate;
    const float v0 = volume.valueAt(blockStartNs);
    const float v1 = volume.valueAt(blockStartNs + blockNs);
    if (v0 == 1.0f && v1 == 1.0f)
        return;
    const float step = (v1 - v0) / float(frames);
    for (size_t i = 0; i < frames; ++i) {
        const float v = v0 + step * float(i);
        buf[i * 2] *= v;
        buf[i * 2 + 1] *= v;
    }
}

}  // namespace audio
