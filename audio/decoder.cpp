/*
 * Turns a demuxed input into stereo float frames in a FrameRing. open() picks and opens one audio
 * stream and makes the demuxer drop the rest; prime() may then decode a run of frames to prove the
 * input is audio, keeping what it decoded; run() pushes those kept samples first, then reads,
 * decodes, resamples and pushes until stopped or the input ends, flushing decoder and resampler at
 * a natural end. Packet bytes and decoded time feed measuredBitrate().
 */
#include "decoder.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace audio {

namespace {

// The first audio stream whose codec is known and decodable, for demuxers whose rate and layout
// come only with the first frames.
int firstDecodableAudio(AVFormatContext* fmt, const AVCodec** codec)
{
    // Only the first audio stream with a known codec id is tried: when no decoder exists for it,
    // later streams are not looked at.
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* par = fmt->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->codec_id == AV_CODEC_ID_NONE)
            continue;
        *codec = avcodec_find_decoder(par->codec_id);
        return *codec ? int(i) : AVERROR_DECODER_NOT_FOUND;
    }
    return AVERROR_STREAM_NOT_FOUND;
}

}  // namespace

std::unique_ptr<DecodePipeline> DecodePipeline::open(ff::IoPtr io, ff::FormatPtr format, Error& err, bool paramsKnown)
{
    std::unique_ptr<DecodePipeline> p(new DecodePipeline);
    p->io_ = std::move(io);
    p->format_ = std::move(format);
    AVFormatContext* fmt = p->format_.get();

    const AVCodec* codec = nullptr;
    // With paramsKnown, av_find_best_stream ranks streams by their probed parameters; without it,
    // the first decodable audio stream is taken.
    int idx = paramsKnown ? av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)
                          : firstDecodableAudio(fmt, &codec);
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
    // The demuxer then drops packets of every other stream; run() and prime() still skip any that
    // arrive.
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        fmt->streams[i]->discard = (int(i) == idx) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    p->streamIndex_ = idx;
    return p;
}

void DecodePipeline::countFrame(const AVFrame* frame, int64_t bytes)
{
    // A frame with no rate would divide by zero, so it is not counted.
    if (frame->sample_rate <= 0)
        return;
    packetBytes_.fetch_add(bytes, std::memory_order_relaxed);
    decodedUs_.fetch_add(int64_t(frame->nb_samples) * 1'000'000 / frame->sample_rate, std::memory_order_relaxed);
}

int64_t DecodePipeline::measuredBitrate() const
{
    const int64_t us = decodedUs_.load(std::memory_order_relaxed);
    // Below 50 ms of decoded audio there is no measure and 0 is returned. 16 000 bytes over 1 000
    // 000 us give 16 000 x 8 x 1 000 000 / 1 000 000 = 128 000 bit/s.
    if (us < 50'000)
        return 0;
    return packetBytes_.load(std::memory_order_relaxed) * 8 * 1'000'000 / us;
}

bool DecodePipeline::push(const float* frames, size_t count, FrameRing& ring, const std::atomic<bool>& stop)
{
    while (count > 0) {
        // Taken before the stop test: a wake() after it ends the wait below at once.
        const uint32_t seen = ring.readEpoch();
        if (stop.load())
            return false;
        // write() may take fewer frames than offered when the ring is full; the pointer moves by
        // frames times the output channel count.
        const size_t n = ring.write(frames, count);
        frames += n * kChannelsOut;
        count -= n;
        // The ring holds the playback buffer: sleep until the output has taken a quarter of it,
        // so a full ring is topped up in a few large steps rather than one per output block.
        if (count > 0)
            ring.waitForSpace(std::max(count, ring.capacity() / 4), seen);
    }
    return true;
}

int DecodePipeline::resample(const AVFrame* frame)
{
    // The resampler is rebuilt only when rate, sample format or layout differ from the last
    // frame's, so mid-stream format changes keep converting.
    const bool changed = !swr_ || frame->sample_rate != swrRate_ || frame->format != swrFormat_ ||
                         av_channel_layout_compare(&frame->ch_layout, &swrLayout_) != 0;
    if (changed) {
        AVChannelLayout inLayout{};
        // An unspecified or empty layout is replaced by the default for its channel count, at
        // least one channel, so swr gets a usable input layout.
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
            return -1;
        }
        swrRate_ = frame->sample_rate;
        swrFormat_ = frame->format;
        av_channel_layout_uninit(&swrLayout_);
        // The frame's own layout, not the substituted one, is kept, so the comparison above
        // matches the next such frame.
        av_channel_layout_copy(&swrLayout_, &frame->ch_layout);
    }
    // An upper bound covering this frame plus samples the resampler still holds; out_ holds it as
    // interleaved floats.
    const int maxOut = swr_get_out_samples(swr_.get(), frame->nb_samples);
    if (maxOut <= 0)
        return 0;
    out_.resize(size_t(maxOut) * kChannelsOut);
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out_.data())};
    const int got = swr_convert(swr_.get(), outPlanes, maxOut,
                                const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    return got < 0 ? -1 : got;
}

bool DecodePipeline::convert(const AVFrame* frame, FrameRing& ring, const std::atomic<bool>& stop)
{
    const int got = resample(frame);
    // 0 frames means the resampler kept the input for later and is no failure; a negative count
    // ends the caller's decoding.
    if (got <= 0)
        return got == 0;
    return push(out_.data(), size_t(got), ring, stop);
}

bool DecodePipeline::prime(int frames, int64_t maxBytes)
{
    ff::PacketPtr pkt(av_packet_alloc());
    ff::FramePtr frame(av_frame_alloc());
    if (!pkt || !frame)
        return false;
    AVCodecContext* cc = codec_.get();
    int inARow = 0;
    int total = 0;
    int64_t bytes = 0;
    int64_t packetSizeLeft = 0;  // bytes sent to the decoder not yet counted against a frame
    // Random bytes can pass for a frame now and then, but not for several in a row.
    while (inARow < frames && bytes < maxBytes) {
        const int r = av_read_frame(format_.get(), pkt.get());
        if (r == AVERROR(EAGAIN))
            continue;
        // An input that ends or fails during the probe passes if at least one frame decoded.
        if (r < 0)
            return total > 0;
        // Every packet, of any stream, counts against maxBytes.
        bytes += pkt->size;
        if (pkt->stream_index != streamIndex_) {
            av_packet_unref(pkt.get());
            continue;
        }
        packetSizeLeft += pkt->size;
        const int sent = avcodec_send_packet(cc, pkt.get());
        av_packet_unref(pkt.get());
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            inARow = 0;
            continue;
        }
        for (;;) {
            const int got = avcodec_receive_frame(cc, frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                break;
            if (got < 0 || frame->decode_error_flags != 0) {
                inARow = 0;
                av_frame_unref(frame.get());
                continue;
            }
            if (frame->nb_samples == 0) {
                av_frame_unref(frame.get());
                continue;
            }
            // The packet bytes sent since the last counted frame are charged to this one, then
            // reset.
            countFrame(frame.get(), std::exchange(packetSizeLeft, 0));
            const int n = resample(frame.get());
            av_frame_unref(frame.get());
            if (n < 0)
                return false;
            // The probe's audio is kept in primed_, so run() plays it and no opening audio is
            // lost.
            primed_.insert(primed_.end(), out_.begin(), out_.begin() + ptrdiff_t(n) * kChannelsOut);
            ++inARow;
            ++total;
        }
    }
    // Reaching maxBytes before `frames` good frames in a row is a failure, even with some decoded.
    return inARow >= frames;
}

void DecodePipeline::run(FrameRing& ring, const std::atomic<bool>& stop)
{
    ff::PacketPtr pkt(av_packet_alloc());
    ff::FramePtr frame(av_frame_alloc());
    if (!pkt || !frame)
        return;
    AVCodecContext* cc = codec_.get();
    if (!primed_.empty()) {
        const std::vector<float> first = std::exchange(primed_, {});
        if (!push(first.data(), first.size() / kChannelsOut, ring, stop))
            return;
    }
    // Damaged frames are skipped; only a long run of them (no audio for seconds) ends the input,
    // so scattered errors over days of play never add up to an end.
    constexpr int kMaxBadInARow = 200;
    // badInARow counts failed sends and receives; a good frame resets it.
    int badInARow = 0;
    int64_t packetSizeLeft = 0;
    auto drain = [&]() -> bool {
        for (;;) {
            int r = avcodec_receive_frame(cc, frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0) {
                ++badInARow;
                continue;
            }
            badInARow = 0;
            countFrame(frame.get(), std::exchange(packetSizeLeft, 0));
            if (onFrame_)
                onFrame_();
            const bool ok = convert(frame.get(), ring, stop);
            av_frame_unref(frame.get());
            // A stop during the push or a resampler failure ends the run without flushing.
            if (!ok)
                return false;
        }
    };
    // The loop allows up to 200 bad results in a row and ends at the 201st.
    while (!stop.load(std::memory_order_relaxed) && badInARow <= kMaxBadInARow) {
        int r = source_ ? source_(pkt.get()) : av_read_frame(format_.get(), pkt.get());
        if (r == AVERROR(EAGAIN))
            continue;
        if (r < 0)
            break;  // end of input, or the input failed: the stream has ended
        if (pkt->stream_index == streamIndex_) {
            packetSizeLeft += pkt->size;
            const int sent = avcodec_send_packet(cc, pkt.get());
            if (sent < 0 && sent != AVERROR(EAGAIN))
                ++badInARow;
            av_packet_unref(pkt.get());
            if (!drain())
                return;
        } else {
            av_packet_unref(pkt.get());
        }
    }
    // A stopped pipeline skips the flush; only a natural end or the bad-run limit drains what is
    // buffered.
    if (stop.load(std::memory_order_relaxed))
        return;
    // A null packet puts the decoder in draining mode, so drain() takes its last frames and
    // returns at AVERROR_EOF.
    avcodec_send_packet(cc, nullptr);
    // Without a resampler there are no held samples to flush.
    if (!drain() || !swr_)
        return;
    // Flush what the resampler still holds.
    const int tail = swr_get_out_samples(swr_.get(), 0);
    if (tail > 0) {
        out_.resize(size_t(tail) * kChannelsOut);
        uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out_.data())};
        // A null input with count 0 makes swr_convert give out the samples it still buffers.
        const int got = swr_convert(swr_.get(), outPlanes, tail, nullptr, 0);
        if (got > 0)
            push(out_.data(), size_t(got), ring, stop);
    }
}

}  // namespace audio
