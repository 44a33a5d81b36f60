#pragma once
// What every channel shares: its volume (with linear slides), the history of what it played
// (for the FFT) and its end state. Concrete channels: network/HLS streams, file decoders, mixers.
//
// Threads: the engine (main or housekeeping thread) creates, configures and releases channels;
// the output thread calls render() while the channel sits in the output's or a mixer's list
// (guarded by the output device lock). Shared fields are atomics.
#include "audio_library.h"
#include "spsc_ring.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>

namespace audio {

constexpr int kRate = 44100;
constexpr int kChannels = 2;

using SteadyClock = std::chrono::steady_clock;
inline int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

// Volume with a wall-clock linear slide, so a slide ends on time whether or not the channel is
// being played. One writer (the engine, under its mutex), any number of readers: a seqlock.
class VolumeControl {
public:
    void set(float volume);
    void slide(float to, int durationMs);
    float valueAt(int64_t ns) const;
    bool slidingAt(int64_t ns) const;

private:
    struct Params {
        float from, to;
        int64_t startNs, endNs;
    };
    Params load() const;
    void store(const Params& p);

    std::atomic<uint32_t> seq_{0};
    std::atomic<float> from_{1.0f};
    std::atomic<float> to_{1.0f};
    std::atomic<int64_t> startNs_{0};
    std::atomic<int64_t> endNs_{0};
};

// The last samples a channel played, as a mono mix. Written by the output thread only, one
// output block at a time. The device plays a block over the period that follows its render, so a
// reader is shown the part of the newest block that has played by now: the window moves on
// smoothly between blocks however long the device period is.
class SampleHistory {
public:
    static constexpr size_t kSize = 4096;  // a 2048-frame device block and a 512-sample window fit
    // `blockNs`: when the block was rendered (steady clock).
    void push(const float* stereo, size_t frames, int64_t blockNs);
    // Copies the n (<= 512) samples that end where the output stands at `atNs`, oldest first.
    void last(float* out, size_t n, int64_t atNs) const;
    void last(float* out, size_t n) const;  // at nowNs()

private:
    std::array<std::atomic<float>, kSize> samples_{};
    std::atomic<size_t> written_{0};
    // The newest block: where it starts and when it was rendered.
    std::atomic<size_t> blockStart_{0};
    std::atomic<int64_t> blockNs_{0};
};

enum class ChannelType { Stream, FileDecoder, Mixer };

// Bumped (and waited on) whenever a channel reaches its end, or the engine has work for its
// housekeeping thread, which sleeps on it instead of polling.
std::atomic<uint32_t>& channelEvents();
inline void signalChannelEvent()
{
    channelEvents().fetch_add(1, std::memory_order_release);
    channelEvents().notify_all();
}

class Channel {
public:
    explicit Channel(ChannelType type) : type_(type) { liveObjects().fetch_add(1, std::memory_order_relaxed); }
    virtual ~Channel() { liveObjects().fetch_sub(1, std::memory_order_relaxed); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    ChannelType type() const { return type_; }
    bool isDecoding() const { return type_ == ChannelType::FileDecoder; }

    // Output thread. Writes up to `frames` stereo frames at 44 100 Hz (before volume); fewer
    // when data is late or at the end. Sets ended() once nothing more will come.
    virtual size_t render(float* out, size_t frames) = 0;
    // Engine: ask the channel's threads to stop soon; must not block. The destructor joins.
    virtual void shutdown() {}
    // Engine, after shutdown() and with no engine lock held: returns once none of the channel's
    // callbacks is running (at once when called from inside one of them).
    virtual void quiesce() {}
    virtual uint64_t filePosition(FilePos) const { return kPositionError; }
    virtual uint64_t declaredLength() const { return kPositionError; }
    // Any thread: ms since a playing stream last had audio to give; 0 while it has.
    virtual int64_t silentMs() const { return 0; }

    bool ended() const { return ended_.load(std::memory_order_acquire); }

    // Channel objects alive in the process. A released channel that something still holds (a
    // list, a callback, an open's record) keeps its buffers and decoder: tests watch this, not
    // only the engine's handles.
    static size_t liveCount() { return liveObjects().load(std::memory_order_relaxed); }

    VolumeControl volume;
    SampleHistory history;
    // Housekeeping thread only.
    bool endHandled = false;
    // Set once at creation / add-channel, under the engine mutex.
    bool autoFree = false;

protected:
    void markEnded()
    {
        ended_.store(true, std::memory_order_release);
        signalChannelEvent();
    }

private:
    static std::atomic<size_t>& liveObjects()
    {
        static std::atomic<size_t> n{0};
        return n;
    }
    const ChannelType type_;
    std::atomic<bool> ended_{false};
};

// A channel fed by a decoder thread through a frame ring.
class RingChannel : public Channel {
public:
    RingChannel(ChannelType type, size_t ringFrames) : Channel(type), ring(ringFrames) {}
    size_t render(float* out, size_t frames) override;

    FrameRing ring;
    std::atomic<bool> producerDone{false};  // the decoder thread will write no more
};

// Multiplies `frames` stereo frames by the channel's volume, ramping across the block.
void applyVolume(float* buf, size_t frames, const VolumeControl& volume, int64_t blockStartNs);

}  // namespace audio
