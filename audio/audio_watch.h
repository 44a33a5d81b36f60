#pragma once
// When a stream that libavformat fetches by itself (HLS, MMS) is lost: by its audio, as our own
// downloads are (download.h). Once it plays, nothing to play for kLostAfterMs ends it; before
// it first plays, no new audio decoded for the read time-out. Audio is new when the decoder made
// it: segments already played never reach the decoder again (hls_segments.h).
//
// Threads: played() is for the output thread, newAudio() for the decoder thread, lost() for any
// (the demuxer's interrupt callback asks it); all of them only touch atomics.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace audio {

class AudioWatch {
public:
    static constexpr int kLostAfterMs = 3000;  // as download.h's kStarvedLimitMs
    // A stream asked for audio this recently plays.
    static constexpr int64_t kPlayingNs = 1'000'000'000;

    AudioWatch(int readTimeoutMs, int64_t startNs) : readTimeoutNs_(int64_t(readTimeoutMs) * 1'000'000)
    {
        lastNewNs_.store(startNs);
    }

    // Output thread, at each block the stream is asked for: the frames it had to give.
    void played(size_t frames, int64_t nowNs)
    {
        lastPullNs_.store(nowNs, std::memory_order_relaxed);
        if (frames > 0)
            dryFromNs_.store(0, std::memory_order_relaxed);
        else if (dryFromNs_.load(std::memory_order_relaxed) == 0)
            dryFromNs_.store(nowNs, std::memory_order_relaxed);
    }
    // Decoder thread: a frame of new audio came out.
    void newAudio(int64_t nowNs) { lastNewNs_.store(nowNs, std::memory_order_relaxed); }

    // Any thread: ms since the playing stream last had audio to give; 0 while it has.
    int64_t dryMs(int64_t nowNs) const
    {
        const int64_t dry = dryFromNs_.load(std::memory_order_relaxed);
        return dry == 0 ? 0 : (nowNs - dry) / 1'000'000;
    }

    bool lost(int64_t nowNs) const
    {
        if (lost_.load(std::memory_order_relaxed))
            return true;
        bool verdict;
        if (nowNs - lastPullNs_.load(std::memory_order_relaxed) < kPlayingNs) {
            const int64_t dry = dryFromNs_.load(std::memory_order_relaxed);
            verdict = dry != 0 && nowNs - dry >= int64_t(kLostAfterMs) * 1'000'000;
        } else {
            verdict = nowNs - lastNewNs_.load(std::memory_order_relaxed) > readTimeoutNs_;
        }
        if (verdict)
            lost_.store(true, std::memory_order_relaxed);  // a stream once lost stays lost
        return verdict;
    }

private:
    const int64_t readTimeoutNs_;
    std::atomic<int64_t> lastNewNs_{0};
    std::atomic<int64_t> lastPullNs_{INT64_MIN / 2};  // never asked yet
    std::atomic<int64_t> dryFromNs_{0};               // 0: it had audio to give
    mutable std::atomic<bool> lost_{false};
};

}  // namespace audio
