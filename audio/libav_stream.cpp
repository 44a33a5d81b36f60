// HLS and MMS streams: the demuxer fetches playlists and segments by URL itself, so these go
// through libavformat's own I/O with an interrupt callback instead of our download buffer. Their
// file positions are the error value; the end of the input is reported to the download callback.
//
// They are lost by their audio, as our own downloads are (audio_watch.h): the interrupt callback
// ends the input once the watch says so, and the end is then reported as any other. A live HLS
// playlist is read on its way to the demuxer (io_open), so that each segment it lists is known by
// its media sequence number, and a segment that an earlier stream of the same address fetched is
// refused: the demuxer skips it as a segment it could not open, and waits for the next.
#include "audio_watch.h"
#include "decoder.h"
#include "sources.h"

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/opt.h>
}

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace audio {

namespace {

// A playlist, a key or an init section is read whole before the demuxer gets it; more than this
// is no such thing.
constexpr size_t kSmallBodyLimit = 1u << 20;

// What the demuxer's callbacks (interrupt, io_open) see of one stream. Outlives the demuxer.
struct LibavInput {
    explicit LibavInput(int readTimeoutMs) : watch(readTimeoutMs, nowNs()) {}
    std::atomic<bool> stop{false};
    AudioWatch watch;
    // HLS only, demuxer thread only (the open's thread, then the decoder's).
    std::shared_ptr<SegmentMemory> memory;
    std::string address;  // the stream's own, under which its segments are remembered
    struct Segment {
        int64_t sequence;
        bool live;  // of a playlist that may still grow: remembered
    };
    struct Listed {
        std::map<std::string, Segment> segments;
        std::set<std::string> resources;  // keys and init sections it names
    };
    std::map<std::string, Listed> playlists;  // the last text of each playlist read
    int64_t timeoutUs = 0;
    decltype(AVFormatContext::io_open) defaultOpen = nullptr;
};

int interrupted(void* opaque)
{
    auto* in = static_cast<LibavInput*>(opaque);
    return in->stop.load() || in->watch.lost(nowNs()) ? 1 : 0;
}

const LibavInput::Segment* segmentAt(const LibavInput& in, const std::string& url)
{
    for (const auto& [address, listed] : in.playlists)
        if (auto it = listed.segments.find(url); it != listed.segments.end())
            return &it->second;
    return nullptr;
}

bool isResource(const LibavInput& in, const std::string& url)
{
    for (const auto& [address, listed] : in.playlists)
        if (listed.resources.count(url))
            return true;
    return false;
}

bool isPlaylist(const std::string& body)
{
    return body.rfind("#EXTM3U", 0) == 0 || body.rfind("\xEF\xBB\xBF#EXTM3U", 0) == 0;
}

// Reads `pb` whole; false when it fails, is longer than the bound, or (with `playlistOnly`)
// its first bytes are no playlist: an address that answers with an endless stream is refused
// at once, as the demuxer would.
bool readSmallBody(AVIOContext* pb, std::string& body, bool playlistOnly)
{
    unsigned char chunk[4096];
    for (;;) {
        const int n = avio_read(pb, chunk, sizeof chunk);
        if (n == AVERROR_EOF || n == 0)
            return !playlistOnly || isPlaylist(body);
        if (n < 0 || body.size() + size_t(n) > kSmallBodyLimit)
            return false;
        body.append(reinterpret_cast<const char*>(chunk), size_t(n));
        if (playlistOnly && body.size() >= 16 && !isPlaylist(body))
            return false;
    }
}

// io_open of an HLS demuxer: segments of a live playlist pass once per address; everything else
// (playlists, keys, init sections) is read whole, its playlist noted, and handed on from memory.
int openForHls(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options)
{
    LibavInput& in = *static_cast<LibavInput*>(s->opaque);
    if (options) {
        // The demuxer passes its first connection's options on to the others; that first one is
        // served from memory here, so they are set on each.
        av_dict_set_int(options, "rw_timeout", in.timeoutUs, 0);
        av_dict_set_int(options, "timeout", in.timeoutUs, 0);
        av_dict_set(options, "tls_verify", "1", 0);
    }
    std::string address = url;
    if (address.rfind("crypto+", 0) == 0)
        address.erase(0, 7);
    if (const LibavInput::Segment* segment = segmentAt(in, address)) {
        if (segment->live && in.memory && !in.memory->take(in.address, segment->sequence, address))
            return AVERROR(ENOENT);  // an earlier stream had it: never on air again
        return in.defaultOpen(s, pb, url, flags, options);
    }
    AVIOContext* source = nullptr;
    if (const int r = in.defaultOpen(s, &source, url, flags, options); r < 0)
        return r;
    std::string body;
    const bool whole = readSmallBody(source, body, !isResource(in, address));
    std::string base = url;
    uint8_t* location = nullptr;  // where a redirect took it
    if (av_opt_get(source, "location", AV_OPT_SEARCH_CHILDREN, &location) >= 0 && location) {
        if (*location)
            base = reinterpret_cast<const char*>(location);
        av_free(location);
    }
    s->io_close2(s, source);
    if (!whole)
        return AVERROR_INVALIDDATA;
    if (isPlaylist(body)) {
        HlsPlaylist playlist = readHlsPlaylist(body, base);
        LibavInput::Listed& listed = in.playlists[url];
        listed = {};
        listed.resources.insert(playlist.resources.begin(), playlist.resources.end());
        if (playlist.media) {
            for (size_t i = 0; i < playlist.segments.size(); ++i)
                listed.segments[playlist.segments[i]] = {playlist.firstSequence + int64_t(i), !playlist.ended};
            if (in.memory && !playlist.ended)
                in.memory->notePlaylist(in.address, url, playlist.firstSequence);
        }
        body = std::move(playlist.text);
    }
    std::string data(AV_BASE64_SIZE(body.size()), '\0');
    if (!av_base64_encode(data.data(), int(data.size()), reinterpret_cast<const uint8_t*>(body.data()),
                          int(body.size())))
        return AVERROR(ENOMEM);
    data.resize(data.find('\0'));
    const std::string dataUrl = "data:application/octet-stream;base64," + data;
    return in.defaultOpen(s, pb, dataUrl.c_str(), flags, nullptr);
}

class LibavStream final : public SourceChannel {
public:
    LibavStream(size_t ringFrames, std::unique_ptr<LibavInput> input, std::unique_ptr<DecodePipeline> pipeline,
                DownloadCallback onDownload)
        : SourceChannel(ChannelType::Stream, ringFrames), input_(std::move(input)), pipeline_(std::move(pipeline)),
          onDownload_(std::move(onDownload))
    {
        pipeline_->setFrameHook([watch = &input_->watch] { watch->newAudio(nowNs()); });
        thread_ = std::thread([this] { run(); });
    }
    ~LibavStream() override
    {
        shutdown();
        thread_.join();
    }
    void armCallbacks() override { decide(Gate::Armed); }
    void quiesce() override
    {
        if (std::this_thread::get_id() != thread_.get_id())
            std::lock_guard callback(callbackMutex_);
    }
    void shutdown() override
    {
        input_->stop.store(true);
        ring.wake();
        decide(Gate::Closed, true);
    }
    size_t render(float* out, size_t frames) override
    {
        if (ended())
            return 0;
        // Lost: what the decoder may still hand over comes seconds late, after the silence.
        if (input_->watch.lost(nowNs())) {
            if (producerDone.load(std::memory_order_acquire))
                markEnded();
            return 0;
        }
        const size_t n = SourceChannel::render(out, frames);
        input_->watch.played(n, nowNs());
        return n;
    }
    int64_t silentMs() const override { return input_->watch.dryMs(nowNs()); }

private:
    enum class Gate { Pending, Armed, Closed };

    void decide(Gate g, bool force = false)
    {
        std::lock_guard lock(mutex_);
        if (gate_ == Gate::Pending || force)
            gate_ = g;
        decided_.notify_all();
    }

    void run()
    {
        pipeline_->run(ring, input_->stop);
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
    DownloadCallback onDownload_;
    std::mutex callbackMutex_;  // held while the end report runs; taken before mutex_
    std::mutex mutex_;
    std::condition_variable decided_;
    Gate gate_ = Gate::Pending;  // guarded by mutex_
    std::thread thread_;
};

std::shared_ptr<SourceChannel> openWithLibav(const std::string& url, const char* forcedFormat,
                                             const StreamSettings& settings, DownloadCallback onDownload, Error& err)
{
    auto input = std::make_unique<LibavInput>(settings.readTimeoutMs);
    const CancelHook cancelHook(settings.cancel.get(), [s = &input->stop] { s->store(true); });
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        err = Error::Memory;
        return nullptr;
    }
    raw->interrupt_callback.callback = interrupted;
    raw->interrupt_callback.opaque = input.get();
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "tls_verify", "1", 0);  // libavformat's https trusts anyone otherwise
    av_dict_set_int(&opts, "rw_timeout", int64_t(settings.readTimeoutMs) * 1000, 0);
    av_dict_set_int(&opts, "timeout", int64_t(settings.readTimeoutMs) * 1000, 0);
    const bool hls = forcedFormat && std::string(forcedFormat) == "hls";
    if (hls) {
        input->memory = settings.segments;
        input->address = url;
        input->timeoutUs = int64_t(settings.readTimeoutMs) * 1000;
        input->defaultOpen = raw->io_open;
        raw->opaque = input.get();
        raw->io_open = openForHls;
        // Each playlist and segment through io_open (a kept-alive connection would bypass it),
        // and a playlist that stops growing is waited on: its audio decides when it is lost.
        av_dict_set(&opts, "http_persistent", "0", 0);
        av_dict_set_int(&opts, "max_reload", 1000000, 0);
        av_dict_set_int(&opts, "m3u8_hold_counters", 1000000, 0);
        // What http allows by default; the first playlist reaches the demuxer as data.
        av_dict_set(&opts, "protocol_whitelist", "http,https,tls,rtp,tcp,udp,crypto,httpproxy,data", 0);
    }
    const AVInputFormat* fmt = forcedFormat ? av_find_input_format(forcedFormat) : nullptr;
    const int r = avformat_open_input(&raw, url.c_str(), fmt, &opts);  // frees raw on failure
    av_dict_free(&opts);
    if (r < 0) {
        err = r == AVERROR_INVALIDDATA ? Error::FileFormat : input->stop.load() ? Error::Timeout : Error::FileOpen;
        return nullptr;
    }
    ff::FormatPtr format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        err = Error::FileFormat;
        return nullptr;
    }
    auto pipeline = DecodePipeline::open(nullptr, std::move(format), err);
    if (!pipeline)
        return nullptr;
    if (input->stop.load()) {
        err = Error::Timeout;
        return nullptr;
    }
    return std::make_shared<LibavStream>(ringFramesFor(settings.bufferMs), std::move(input), std::move(pipeline),
                                         std::move(onDownload));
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
