#pragma once
// Decodes the best audio stream of an opened demuxer into 44 100 Hz stereo float frames.
// Opened on the engine's calling thread; run() then belongs to one decoder thread.
#include "audio_library.h"
#include "ffmpeg_util.h"
#include "spsc_ring.h"

#include <atomic>
#include <memory>
#include <vector>

namespace audio {
constexpr int kRateOut = 44100;
constexpr int kChannelsOut = 2;
}

namespace audio {

class DecodePipeline {
public:
    // Takes the demuxer (and the custom I/O it reads through, if any). Null with `err` set
    // when there is no audio stream or no decoder for it.
    static std::unique_ptr<DecodePipeline> open(ff::IoPtr io, ff::FormatPtr format, Error& err);

    AVCodecID codecId() const { return codec_->codec_id; }
    const char* formatName() const { return format_->iformat->name; }

    // Decoder thread: decodes until the input ends or `stop` is set, blocking while `ring` is
    // full. Returns when done.
    void run(FrameRing& ring, const std::atomic<bool>& stop);

private:
    DecodePipeline() = default;

public:
    ~DecodePipeline() { av_channel_layout_uninit(&swrLayout_); }
    DecodePipeline(const DecodePipeline&) = delete;
    DecodePipeline& operator=(const DecodePipeline&) = delete;

private:
    bool convert(const AVFrame* frame, FrameRing& ring, const std::atomic<bool>& stop);
    bool push(const float* frames, size_t count, FrameRing& ring, const std::atomic<bool>& stop);

    // Declaration order matters: the demuxer is closed before its I/O is freed.
    ff::IoPtr io_;
    ff::FormatPtr format_;
    ff::CodecPtr codec_;
    ff::SwrPtr swr_;
    int streamIndex_ = -1;
    // Input layout the resampler was set up for.
    int swrRate_ = 0;
    int swrFormat_ = -1;
    AVChannelLayout swrLayout_{};
    std::vector<float> out_;
};

}  // namespace audio
