#pragma once
// When a stream is lost: by its audio. Once it plays, nothing to play for the starved limit
// (kLostAfterMs unless set) ends it; before it first plays, nothing new for the read time-out.
// Our own downloads count bytes as new (download.h); HLS and MMS, which libavformat fetches by
// itself, count packets read ahead (segments already played never reach the demuxer again,
// hls_segments.h), and a read-ahead held full by nobody playing it counts as new all along: not
// pulled with its buffers full is no read time-out.
//
// Threads: played() is for the output thread, newAudio() for the thread that receives (download
// or decoder), verdict(), lost() and dryMs() for any; all of them only touch atomics.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace audio {

class AudioWatch {
public:
    static constexpr int kLostAfterMs = 3000;
    // A stream asked for audio this recently plays.
    static constexpr int64_t kPlayingNs = 1'000'000'000;

    enum class Verdict { Alive, ReadTimedOut, Starved };

    AudioWatch(int readTimeoutMs, int64_t startNs, int lostAfterMs = kLostAfterMs)
        : readTimeoutNs_(int64_t(readTimeoutMs) * 1'000'000), lostAfterNs_(int64_t(lostAfterMs) * 1'000'000)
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
    // Something new came (bytes, or a decoded frame).
    void newAudio(int64_t nowNs) { lastNewNs_.store(nowNs, std::memory_order_relaxed); }

    // Ms since the playing stream last had audio to give; 0 while it has.
    int64_t dryMs(int64_t nowNs) const
    {
        const int64_t dry = dryFromNs_.load(std::memory_order_relaxed);
        return dry == 0 ? 0 : (nowNs - dry) / 1'000'000;
    }

    // Once the stream plays, the audio still buffered decides, not what comes: a stall the
    // buffer covers is no loss, and data that gives no audio is no life.
    Verdict verdict(int64_t nowNs) const
    {
        if (nowNs - lastPullNs_.load(std::memory_order_relaxed) < kPlayingNs) {
            const int64_t dry = dryFromNs_.load(std::memory_order_relaxed);
            return dry != 0 && nowNs - dry >= lostAfterNs_ ? Verdict::Starved : Verdict::Alive;
        }
        return nowNs - lastNewNs_.load(std::memory_order_relaxed) > readTimeoutNs_ ? Verdict::ReadTimedOut
                                                                                    : Verdict::Alive;
    }

    // verdict() != Alive, and so for good once it has been.
    bool lost(int64_t nowNs) const
    {
        if (lost_.load(std::memory_order_relaxed))
            return true;
        if (verdict(nowNs) == Verdict::Alive)
            return false;
        lost_.store(true, std::memory_order_relaxed);
        return true;
    }

private:
    const int64_t readTimeoutNs_;
    const int64_t lostAfterNs_;
    std::atomic<int64_t> lastNewNs_{0};
    std::atomic<int64_t> lastPullNs_{INT64_MIN / 2};  // never asked yet
    std::atomic<int64_t> dryFromNs_{0};               // 0: it had audio to give
    mutable std::atomic<bool> lost_{false};
};

}  // namespace audio
