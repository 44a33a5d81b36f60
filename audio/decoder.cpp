#include "decoder.h"

#include <chrono>
#include <thread>
#include <vector>

namespace audio {

std::unique_ptr<DecodePipeline> DecodePipeline::open(ff::IoPtr io, ff::FormatPtr format, Error& err)
{
    std::unique_ptr<DecodePipeline> p(new DecodePipeline);
    p->io_ = std::move(io);
    p->format_ = std::move(format);
    AVFormatContext* fmt = p->format_.get();

    const AVCodec* codec = nullptr;
    int idx = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (idx == AVERROR_DECODER_NOT_FOUND) {
        err = Error::Codec;
        return nullptr;
    }
    if (idx < 0) {
        err = Error::NotAudio;
        return nullptr;
    }
    AVStream* st = fmt->streams[idx];
    p->codec_.reset(avcodec_alloc_context3(codec));
    if (!p->codec_ || avcodec_parameters_to_context(p->codec_.get(), st->codecpar) < 0) {
        err = Error::Memory;
        return nullptr;
    }
    p->codec_->pkt_timebase = st->time_base;
    if (avcodec_open2(p->codec_.get(), codec, nullptr) < 0) {
        err = Error::Codec;
        return nullptr;
    }
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        fmt->streams[i]->discard = (int(i) == idx) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    p->streamIndex_ = idx;
    return p;
}

bool DecodePipeline::push(const float* frames, size_t count, FrameRing& ring, const std::atomic<bool>& stop)
{
    while (count > 0) {
        if (stop.load(std::memory_order_relaxed))
            return false;
        const size_t n = ring.write(frames, count);
        frames += n * kChannelsOut;
        count -= n;
        if (count > 0)  // the ring holds the playback buffer; wait for the output to drain it
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool DecodePipeline::convert(const AVFrame* frame, FrameRing& ring, const std::atomic<bool>& stop)
{
    const bool changed = !swr_ || frame->sample_rate != swrRate_ || frame->format != swrFormat_ ||
                         av_channel_layout_compare(&frame->ch_layout, &swrLayout_) != 0;
    if (changed) {
        AVChannelLayout inLayout{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0)
            av_channel_layout_default(&inLayout, std::max(frame->ch_layout.nb_channels, 1));
        else
            av_channel_layout_copy(&inLayout, &frame->ch_layout);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        SwrContext* raw = nullptr;
        int r = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, kRateOut, &inLayout,
                                    AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        swr_.reset(raw);
        if (r < 0 || swr_init(swr_.get()) < 0) {
            swr_.reset();
            return false;
        }
        swrRate_ = frame->sample_rate;
        swrFormat_ = frame->format;
        av_channel_layout_uninit(&swrLayout_);
        av_channel_layout_copy(&swrLayout_, &frame->ch_layout);
    }
    const int maxOut = swr_get_out_samples(swr_.get(), frame ? frame->nb_samples : 0);
    if (maxOut <= 0)
        return true;
    out_.resize(size_t(maxOut) * kChannelsOut);
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out_.data())};
    const int got = swr_convert(swr_.get(), outPlanes, maxOut,
                                const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (got <= 0)
        return got == 0;
    return push(out_.data(), size_t(got), ring, stop);
}

void DecodePipeline::run(FrameRing& ring, const std::atomic<bool>& stop)
{
    ff::PacketPtr pkt(av_packet_alloc());
    ff::FramePtr frame(av_frame_alloc());
    if (!pkt || !frame)
        return;
    AVCodecContext* cc = codec_.get();
    auto drain = [&]() -> bool {
        for (;;) {
            int r = avcodec_receive_frame(cc, frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0)
                return true;  // a damaged frame is skipped
            const bool ok = convert(frame.get(), ring, stop);
            av_frame_unref(frame.get());
            if (!ok)
                return false;
        }
    };
    int failures = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        int r = av_read_frame(format_.get(), pkt.get());
        if (r == AVERROR(EAGAIN))
            continue;
        if (r < 0)
            break;  // end of input, or the input failed: the stream has ended
        if (pkt->stream_index == streamIndex_) {
            if (avcodec_send_packet(cc, pkt.get()) < 0 && ++failures > 100) {
                av_packet_unref(pkt.get());
                break;  // not decodable at all
            }
            av_packet_unref(pkt.get());
            if (!drain())
                return;
        } else {
            av_packet_unref(pkt.get());
        }
    }
    if (stop.load(std::memory_order_relaxed))
        return;
    avcodec_send_packet(cc, nullptr);
    if (!drain() || !swr_)
        return;
    // Flush what the resampler still holds.
    const int tail = swr_get_out_samples(swr_.get(), 0);
    if (tail > 0) {
        out_.resize(size_t(tail) * kChannelsOut);
        uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out_.data())};
        const int got = swr_convert(swr_.get(), outPlanes, tail, nullptr, 0);
        if (got > 0)
            push(out_.data(), size_t(got), ring, stop);
    }
}

}  // namespace audio
