#pragma once
// Demuxed packets read ahead of the decoder, bounded in memory whatever the input sends: at most
// kMaxAheadUs of audio and kMaxBytes of packets (each counted with its bookkeeping) wait here.
// It also measures how much audio was read into it and taken out of it, which is what a player
// waits on before it puts the stream on air.
//
// Threads: one reader pushes, one decoder pops; close() and the measures from any thread.
#include "ffmpeg_util.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace audio {

class PacketQueue {
public:
    static constexpr int64_t kMaxAheadUs = 30'000'000;
    static constexpr size_t kMaxBytes = 2u << 20;
    static constexpr size_t kPacketOverhead = 256;  // an AVPacket, its buffer reference, our slot

    // Reader: waits while the queue is full, at most `waitMs`. False when it is still full.
    bool waitForRoom(int waitMs);
    // Reader: takes the packet's data (pkt is left blank) with the audio it lasts.
    void push(AVPacket* pkt, int64_t durationUs);
    // Reader: nothing more will come; pop() gives what is left, then the end.
    void finish();
    // Any thread: pop() ends at once, dropping what is left; waits end.
    void close();

    // Decoder: the next packet into pkt (what pkt held is let go), waiting for it; false at the
    // end (finished and empty, or closed).
    bool pop(AVPacket* pkt);

    // Audio read into the queue and taken out of it since the start, in ms.
    int64_t readMs() const;
    int64_t takenMs() const;
    bool finished() const;

private:
    struct Item {
        ff::PacketPtr packet;
        int64_t durationUs;
    };
    bool fullLocked() const { return aheadUs_ >= kMaxAheadUs || bytes_ >= kMaxBytes; }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_:
    std::deque<Item> items_;
    int64_t aheadUs_ = 0;
    size_t bytes_ = 0;
    int64_t readUs_ = 0;
    int64_t takenUs_ = 0;
    bool finished_ = false;
    bool closed_ = false;
};

}  // namespace audio
