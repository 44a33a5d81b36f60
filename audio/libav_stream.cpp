// HLS and MMS streams: the demuxer fetches playlists and segments by URL itself, so these go
// through libavformat's own I/O with an interrupt callback instead of our download buffer.
//
// A reader thread of its own reads the demuxer ahead into a bounded packet queue, so a late
// segment, a slow origin or a failed playlist reload is covered by the audio read ahead; the
// file positions measure that queue (DOWNLOAD: audio read into it, CURRENT: audio taken out,
// END: the span a player waits to hold before it goes on air). A live HLS demuxer that ends (a
// reload that failed) is opened again while the queue still plays; the segment memory keeps the
// new one from what the old one fetched (hls_input.h).
//
// They are lost by their audio, as our own downloads are (audio_watch.h): the interrupt callback
// ends the input once the watch says so, the stream then ends at once, pulled or not, and the
// end is reported as any other.
#include "decoder.h"
#include "hls_input.h"
#include "packet_queue.h"
#include "sources.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace audio {

namespace {

// What a player waits to hold before the stream goes on air (it goes at 75 %).
constexpr uint64_t kPreBufferMs = 4000;
// Between two tries to open a live HLS demuxer again.
constexpr int kReopenPauseMs = 500;
// How many segments back from the live edge a live HLS stream starts (the whole window when it is
// shorter): 16 s of 2-second segments, a minute of 6-second ones.
constexpr int kLiveStartSegments = 8;
constexpr int64_t kHlsProbeBytes = 512 * 1024;

// How long a packet plays: its own duration, else its stream's frame size, else its bytes at the
// stream's bitrate.
int64_t packetUs(const AVPacket* pkt, const AVStream* st)
{
    // No audio packet lasts this long: a stream's own figure past it is not to be believed, and
    // must not overflow the queue's sums.
    constexpr int64_t kLongestUs = 10'000'000;
    int64_t us = 0;
    const AVCodecParameters* par = st->codecpar;
    if (pkt->duration > 0)
        us = av_rescale_q(pkt->duration, st->time_base, AV_TIME_BASE_Q);
    else if (par->frame_size > 0 && par->sample_rate > 0)
        us = int64_t(par->frame_size) * 1'000'000 / par->sample_rate;
    else
        us = int64_t(pkt->size) * 8 * 1'000'000 / (par->bit_rate > 0 ? par->bit_rate : 128'000);
    return std::clamp<int64_t>(us, 0, kLongestUs);
}

// Opens a demuxer on `url` whose callbacks see `input`; null with `err` set when it fails.
ff::FormatPtr openDemuxer(const std::string& url, const char* forcedFormat, LibavInput& input, int readTimeoutMs,
                          Error& err)
{
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        err = Error::Memory;
        return nullptr;
    }
    raw->interrupt_callback.callback = libavInterrupted;
    raw->interrupt_callback.opaque = &input;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "tls_verify", "1", 0);  // libavformat's https trusts anyone otherwise
    av_dict_set_int(&opts, "rw_timeout", int64_t(readTimeoutMs) * 1000, 0);
    av_dict_set_int(&opts, "timeout", int64_t(readTimeoutMs) * 1000, 0);
    const bool hls = forcedFormat && std::string(forcedFormat) == "hls";
    if (hls) {
        input.timeoutUs = int64_t(readTimeoutMs) * 1000;
        if (!input.defaultOpen)
            input.defaultOpen = raw->io_open;
        raw->opaque = &input;
        raw->io_open = openForHls;
        // Each playlist and segment through io_open, where the segment memory sees it: a
        // kept-alive connection would fetch the next segment past it. The read-ahead covers the
        // extra round trips.
        av_dict_set(&opts, "http_persistent", "0", 0);
        // A playlist that stops growing is waited on: its audio decides when it is lost.
        av_dict_set_int(&opts, "max_reload", 1000000, 0);
        av_dict_set_int(&opts, "m3u8_hold_counters", 1000000, 0);
        // Far back in the live window: what it offers is read ahead at once, so a late segment
        // or a slow origin has that much to be covered by. Not from the start of a window of
        // hours (a DVR list), which would put the station hours behind the network.
        av_dict_set_int(&opts, "live_start_index", -kLiveStartSegments, 0);
        // The segments' own demuxer keeps a seek-back buffer of the probe size (5 MB by
        // default); an audio stream is known long before this much.
        av_dict_set_int(&opts, "probesize", kHlsProbeBytes, 0);
        // What http allows by default; the first playlist reaches the demuxer as data.
        av_dict_set(&opts, "protocol_whitelist", "http,https,tls,rtp,tcp,udp,crypto,httpproxy,data", 0);
    }
    const AVInputFormat* fmt = forcedFormat ? av_find_input_format(forcedFormat) : nullptr;
    const int r = avformat_open_input(&raw, url.c_str(), fmt, &opts);  // frees raw on failure
    av_dict_free(&opts);
    if (r < 0) {
        err = r == AVERROR_INVALIDDATA ? Error::FileFormat : input.stop.load() ? Error::Timeout : Error::FileOpen;
        return nullptr;
    }
    ff::FormatPtr format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        err = Error::FileFormat;
        return nullptr;
    }
    return format;
}

// A new demuxer of the same input, with the index of its audio stream; null when it fails.
using Reopen = std::function<ff::FormatPtr(int& streamIndex)>;

class LibavStream final : public SourceChannel {
public:
    LibavStream(size_t ringFrames, std::unique_ptr<LibavInput> input, std::unique_ptr<DecodePipeline> pipeline,
                Reopen reopen, DownloadCallback onDownload)
        : SourceChannel(ChannelType::Stream, ringFrames), input_(std::move(input)), pipeline_(std::move(pipeline)),
          reopen_(std::move(reopen)), onDownload_(std::move(onDownload))
    {
        pipeline_->setPacketSource([this](AVPacket* pkt) { return queue_.pop(pkt) ? 0 : AVERROR_EOF; });
        reader_ = std::thread([this] { readAhead(); });
        decoder_ = std::thread([this] { decode(); });
    }
    ~LibavStream() override
    {
        shutdown();
        reader_.join();
        decoder_.join();
    }
    void armCallbacks() override { decide(Gate::Armed); }
    void quiesce() override
    {
        if (std::this_thread::get_id() != decoder_.get_id())
            std::lock_guard callback(callbackMutex_);
    }
    void shutdown() override
    {
        input_->stop.store(true);
        abandon();
        decide(Gate::Closed, true);
    }
    size_t render(float* out, size_t frames) override
    {
        if (ended())
            return 0;
        // Lost: what the decoder may still hand over comes seconds late, after the silence.
        if (input_->watch.lost(nowNs())) {
            // The decoder may wait for room that this output will not make; the reader, which
            // sees the loss too, lets the queue go.
            if (!decodeStop_.exchange(true))
                ring.wake();
            if (producerDone.load(std::memory_order_acquire))
                markEnded();
            return 0;
        }
        const size_t n = SourceChannel::render(out, frames);
        input_->watch.played(n, nowNs());
        return n;
    }
    int64_t silentMs() const override { return input_->watch.dryMs(nowNs()); }
    uint64_t filePosition(FilePos which) const override
    {
        const int64_t read = queue_.readMs();
        const int64_t taken = queue_.takenMs();
        switch (which) {
        case FilePos::End:
            // Once the input has ended, no more than what is left is waited for.
            return queue_.finished() ? std::min<uint64_t>(kPreBufferMs, uint64_t(read - taken)) : kPreBufferMs;
        case FilePos::Download: return uint64_t(read);
        case FilePos::Current: return uint64_t(taken);
        }
        return kPositionError;
    }

private:
    enum class Gate { Pending, Armed, Closed };

    void decide(Gate g, bool force = false)
    {
        std::lock_guard lock(mutex_);
        if (gate_ == Gate::Pending || force)
            gate_ = g;
        decided_.notify_all();
    }

    // Nothing more is decoded: the decoder stops even while its ring is full and nobody plays it.
    void abandon()
    {
        decodeStop_.store(true);
        queue_.close();
        ring.wake();
    }

    // Waits `ms` unless the stream is stopped or lost first; false then.
    bool pause(int ms)
    {
        for (int waited = 0; waited < ms; waited += 50) {
            if (input_->stop.load() || input_->watch.lost(nowNs()))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return !input_->stop.load() && !input_->watch.lost(nowNs());
    }

    // Reader thread: the demuxer into the queue.
    void readAhead()
    {
        ff::PacketPtr pkt(av_packet_alloc());
        AVFormatContext* format = pipeline_->format();
        int index = pipeline_->streamIndex();
        ff::FormatPtr reopened;  // a demuxer opened again, once the first one ended
        while (pkt && !input_->stop.load() && !input_->watch.lost(nowNs())) {
            // A full queue waits for the decoder: a stream held like this is not starving.
            if (!queue_.waitForRoom(200)) {
                input_->watch.newAudio(nowNs());
                continue;
            }
            const int r = av_read_frame(format, pkt.get());
            if (r == AVERROR(EAGAIN))
                continue;
            if (r >= 0) {
                if (pkt->stream_index == index) {
                    const int64_t us = packetUs(pkt.get(), format->streams[index]);
                    pkt->stream_index = pipeline_->streamIndex();
                    input_->watch.newAudio(nowNs());
                    queue_.push(pkt.get(), us);
                }
                av_packet_unref(pkt.get());
                continue;
            }
            // The demuxer ended. A live playlist has not: its reload failed, and it is tried
            // again while the audio read ahead plays. A finished list (a recording, or an
            // encoder that stopped) has.
            if (!reopen_ || input_->listEnded)
                break;
            ff::FormatPtr next;
            while (!next && pause(kReopenPauseMs))
                next = reopen_(index);
            if (!next)
                break;
            reopened = std::move(next);
            format = reopened.get();
        }
        queue_.finish();
        // Lost with its ring full and nobody playing it: it ends now all the same.
        if (input_->watch.lost(nowNs()))
            abandon();
    }

    // Decoder thread: the queue into the ring, then the end report.
    void decode()
    {
        pipeline_->run(ring, decodeStop_);
        producerDone.store(true, std::memory_order_release);
        {
            std::unique_lock lock(mutex_);
            decided_.wait(lock, [&] { return gate_ != Gate::Pending; });
        }
        // The gate is tested again under the callback lock, so a close in between is honoured.
        std::lock_guard callback(callbackMutex_);
        std::unique_lock lock(mutex_);
        const bool report = gate_ == Gate::Armed && onDownload_;
        lock.unlock();
        if (report)
            onDownload_(nullptr, 0);
    }

    std::unique_ptr<LibavInput> input_;  // read by the demuxer's callbacks: outlives the pipeline
    std::unique_ptr<DecodePipeline> pipeline_;
    PacketQueue queue_;
    Reopen reopen_;
    DownloadCallback onDownload_;
    std::atomic<bool> decodeStop_{false};
    std::mutex callbackMutex_;  // held while the end report runs; taken before mutex_
    std::mutex mutex_;
    std::condition_variable decided_;
    Gate gate_ = Gate::Pending;  // guarded by mutex_
    std::thread reader_;
    std::thread decoder_;
};

std::shared_ptr<SourceChannel> openWithLibav(const std::string& url, const char* forcedFormat,
                                             const StreamSettings& settings, DownloadCallback onDownload, Error& err)
{
    auto input = std::make_unique<LibavInput>(settings.readTimeoutMs, nowNs());
    const CancelHook cancelHook(settings.cancel.get(), [s = &input->stop] { s->store(true); });
    const bool hls = forcedFormat && std::string(forcedFormat) == "hls";
    if (hls) {
        input->memory = settings.segments;
        input->address = url;
    }
    ff::FormatPtr format = openDemuxer(url, forcedFormat, *input, settings.readTimeoutMs, err);
    if (!format)
        return nullptr;
    auto pipeline = DecodePipeline::open(nullptr, std::move(format), err);
    if (!pipeline)
        return nullptr;
    if (input->stop.load()) {
        err = Error::Timeout;
        return nullptr;
    }
    Reopen reopen;
    if (hls) {
        // The same audio again, for the decoder that runs on.
        reopen = [url, in = input.get(), timeoutMs = settings.readTimeoutMs,
                  codec = pipeline->codecId()](int& streamIndex) -> ff::FormatPtr {
            Error ignored = Error::Ok;
            ff::FormatPtr next = openDemuxer(url, "hls", *in, timeoutMs, ignored);
            if (!next)
                return nullptr;
            streamIndex = av_find_best_stream(next.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
            if (streamIndex < 0 || next->streams[streamIndex]->codecpar->codec_id != codec)
                return nullptr;
            for (unsigned i = 0; i < next->nb_streams; ++i)
                next->streams[i]->discard = int(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
            return next;
        };
    }
    return std::make_shared<LibavStream>(ringFramesFor(settings.bufferMs), std::move(input), std::move(pipeline),
                                         std::move(reopen), std::move(onDownload));
}

}  // namespace

std::shared_ptr<SourceChannel> openHlsStream(const std::string& url, const StreamSettings& settings,
                                             DownloadCallback onDownload, Error& err)
{
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
        err = Error::FileOpen;
        return nullptr;
    }
    return openWithLibav(url, "hls", settings, std::move(onDownload), err);
}

std::shared_ptr<SourceChannel> openMmsStream(const std::string& url, const StreamSettings& settings,
                                             DownloadCallback onDownload, Error& err)
{
    const std::string rest = url.substr(url.find("://"));
    if (auto s = openWithLibav("mmsh" + rest, nullptr, settings, onDownload, err))
        return s;
    return openWithLibav("mmst" + rest, nullptr, settings, std::move(onDownload), err);
}

}  // namespace audio
