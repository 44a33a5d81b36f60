#pragma once
// Decodes the best audio stream of an opened demuxer into 44 100 Hz stereo float frames.
// Opened on the engine's calling thread; run() then belongs to one decoder thread.
#include "audio_library.h"
#include "ffmpeg_util.h"
#include "spsc_ring.h"

#include <atomic>
#include <functional>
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
    // when there is no audio stream or no decoder for it. With `paramsKnown` false the stream's
    // rate and layout need not be known yet (no stream-info pass was made): the caller must then
    // prime() before run().
    static std::unique_ptr<DecodePipeline> open(ff::IoPtr io, ff::FormatPtr format, Error& err,
                                                bool paramsKnown = true);

    // Calling thread, before run(): decodes until `frames` audio frames in a row came out whole,
    // within `maxBytes` of packets; keeps their samples for run(). False when the input is not
    // decodable audio (a short input that ended after at least one frame is accepted). A demuxer
    // may read on without giving packets: the caller bounds the input itself.
    bool prime(int frames, int64_t maxBytes);

    AVCodecID codecId() const { return codec_->codec_id; }
    const char* formatName() const { return format_->iformat->name; }
    AVFormatContext* format() const { return format_.get(); }
    int streamIndex() const { return streamIndex_; }

    // Any thread: the input's bitrate measured from the packets decoded so far (bytes against
    // decoded duration, from prime() on); 0 while too little has been decoded to tell.
    int64_t measuredBitrate() const;

    // Before run(): called on the decoder thread after each frame that decoded whole.
    void setFrameHook(std::function<void()> hook) { onFrame_ = std::move(hook); }
    // Before run(): where run() takes its packets from instead of the demuxer (which then belongs
    // to whoever reads it); as av_read_frame, a negative value at the end.
    void setPacketSource(std::function<int(AVPacket*)> source) { source_ = std::move(source); }

    // Decoder thread: decodes until the input ends, `stop` is set or a long run of frames fails,
    // blocking while `ring` is full. Returns when done.
    void run(FrameRing& ring, const std::atomic<bool>& stop);

private:
    DecodePipeline() = default;

public:
    ~DecodePipeline() { av_channel_layout_uninit(&swrLayout_); }
    DecodePipeline(const DecodePipeline&) = delete;
    DecodePipeline& operator=(const DecodePipeline&) = delete;

private:
    // Resamples one frame into out_; the frames produced, or -1 when it cannot be converted.
    int resample(const AVFrame* frame);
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
    std::vector<float> primed_;  // output of prime(), played first
    std::function<void()> onFrame_;
    std::function<int(AVPacket*)> source_;
    // Decoder thread writes (prime() before it), any thread reads.
    std::atomic<int64_t> packetBytes_{0};
    std::atomic<int64_t> decodedUs_{0};
    void countFrame(const AVFrame* frame, int64_t bytes);
};

}  // namespace audio
