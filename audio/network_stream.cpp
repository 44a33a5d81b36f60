// Network streams fed by our own download: the decoder reads the download buffer through a
// custom AVIOContext whose read blocks until data arrives and reports AVERROR_EOF at the end.
#include "decoder.h"
#include "download.h"
#include "sources.h"
#include "stream_headers.h"

#include <algorithm>
#include <optional>

#include <thread>

namespace audio {

namespace {

int readBuffer(void* opaque, uint8_t* buf, int size)
{
    // Small reads: what the demuxer holds unread in its own buffer is not counted as waiting in
    // ours, and at 32 kbps 4 KB would be a second of audio.
    constexpr int kMaxRead = 1024;
    const size_t n = static_cast<ByteBuffer*>(opaque)->read(buf, size_t(std::min(size, kMaxRead)));
    return n > 0 ? int(n) : AVERROR_EOF;  // never 0: that would make avio spin
}

// The demuxer named by the server's Content-Type; probing an unaligned icecast burst for MP3
// would otherwise read ~128 KB before playing.
const AVInputFormat* formatForContentType(const std::string& type)
{
    if (type == "audio/mpeg" || type == "audio/mp3" || type == "audio/mpeg3" || type == "audio/x-mpeg")
        return av_find_input_format("mp3");
    if (type == "audio/aac" || type == "audio/aacp" || type == "audio/x-aac")
        return av_find_input_format("aac");
    if (type == "application/ogg" || type == "audio/ogg" || type == "audio/opus" || type == "audio/vorbis" ||
        type == "audio/x-ogg")
        return av_find_input_format("ogg");
    if (type == "audio/flac" || type == "audio/x-flac")
        return av_find_input_format("flac");
    return nullptr;
}

bool endsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Answers that are surely no audio (an error page, a login portal), refused without probing.
bool isSurelyNotAudio(const std::string& type)
{
    return type == "text/html" || type == "application/xhtml+xml" || type == "application/json" ||
           type.rfind("image/", 0) == 0;
}

bool isPlaylistType(const std::string& type)
{
    return type == "audio/x-scpls" || type == "audio/scpls" || type == "audio/x-mpegurl" || type == "audio/mpegurl" ||
           type == "application/vnd.apple.mpegurl" || type == "application/x-mpegurl";
}

// A playlist by its type, or by its address when the type says neither playlist nor audio: a
// server that answers a .pls address with audio/mpeg sends the stream itself.
bool mayBePlaylist(const std::string& type, std::string url)
{
    if (isPlaylistType(type))
        return true;
    if (type.rfind("audio/", 0) == 0 || type == "application/ogg")
        return false;
    url = url.substr(0, url.find_first_of("?#"));
    return endsWith(url, ".pls") || endsWith(url, ".m3u") || endsWith(url, ".m3u8");
}

// A playlist is text: its first bytes hold no control character but line breaks and tabs.
// Audio data (an MP3 frame, an ID3 tag) has them within a few bytes.
bool startsAsText(ByteBuffer& buffer)
{
    uint8_t head[512];
    const size_t n = buffer.peek(head, sizeof head);
    return std::all_of(head, head + n, [](uint8_t c) { return c >= 0x20 || c == '\t' || c == '\n' || c == '\r'; });
}

class NetworkStream final : public SourceChannel {
public:
    static constexpr uint64_t kNoAudioLimit = 256 * 1024;  // 16 s at 128 kbps
    static constexpr uint64_t kBufferedSeconds = 3;
    static constexpr int64_t kGuessBitrate = 128'000;  // until frames or the server tell

    NetworkStream(size_t ringFrames, std::unique_ptr<Download> download, std::unique_ptr<DecodePipeline> pipeline)
        : SourceChannel(ChannelType::Stream, ringFrames), download_(std::move(download)), pipeline_(std::move(pipeline))
    {
        // A demuxer hunting garbage for a frame start reads on without end: input that gives no
        // audio for this long ends the stream.
        ByteBuffer& input = download_->buffer();
        input.setReadLimit(input.consumed() + kNoAudioLimit);
        pipeline_->setFrameHook([&input] { input.setReadLimit(input.consumed() + kNoAudioLimit); });
        thread_ = std::thread([this] {
            // Nothing is decoded ahead until the stream plays: what the player waits to have
            // buffered stays in the download buffer, where the file positions count it.
            go_.wait(false);
            pipeline_->run(ring, stop_);
            // Data that stopped decoding ends the stream, and so its download: the end is
            // reported as for a closed connection, or a player would wait on silence. The stream
            // ends only after that report, which its release would otherwise silence.
            if (!stop_.load()) {
                download_->abort();
                download_->waitEnded();
            }
            producerDone.store(true, std::memory_order_release);
        });
    }
    ~NetworkStream() override
    {
        shutdown();
        thread_.join();
    }
    void armCallbacks() override { download_->arm(); }
    void quiesce() override { download_->quiesce(); }
    void shutdown() override
    {
        stop_.store(true);
        ring.wake();
        release();
        download_->disableCallbacks();
        download_->abort();
    }
    size_t render(float* out, size_t frames) override
    {
        if (!go_.load(std::memory_order_relaxed))
            release();
        // Lost after seconds with nothing to play: the last frame the decoder still held would
        // come out as a click in the silence.
        if (download_->starved()) {
            if (producerDone.load(std::memory_order_acquire))
                markEnded();
            return 0;
        }
        const size_t n = SourceChannel::render(out, frames);
        download_->reportPlayback(n);  // a stream with nothing to play for long is lost
        return n;
    }
    int64_t silentMs() const override { return download_->dryMs(); }
    // The bytes of kBufferedSeconds of audio at the stream's own bitrate: what a player waits
    // to hold before it starts.
    uint64_t bufferedSpanBytes() const
    {
        int64_t bps = pipeline_->measuredBitrate();
        if (bps < kMinBitrateKbps * 1000 || bps > kMaxBitrateKbps * 1000)
            bps = download_->icyBitrateKbps() > 0 ? download_->icyBitrateKbps() * 1000 : kGuessBitrate;
        uint64_t span = uint64_t(bps) / 8 * kBufferedSeconds;
        // No more than what is left to play: of the declared length, or of what came once the
        // download has ended (nothing more will be waited for).
        const ByteBuffer& b = download_->buffer();
        const uint64_t consumed = b.consumed();
        const int64_t length = download_->contentLength();
        const uint64_t last = b.finished() ? b.downloaded() : length > 0 ? uint64_t(length) : UINT64_MAX;
        return std::min(span, last > consumed ? last - consumed : 0);
    }
    uint64_t declaredLength() const override
    {
        return download_->contentLength() > 0 ? uint64_t(download_->contentLength()) : kPositionError;
    }
    uint64_t filePosition(FilePos which) const override
    {
        ByteBuffer& b = download_->buffer();
        switch (which) {
        case FilePos::End: return bufferedSpanBytes();
        case FilePos::Download: return b.downloaded();
        case FilePos::Current: return b.consumed();
        }
        return kPositionError;
    }

private:
    std::unique_ptr<Download> download_;  // outlives the pipeline, whose I/O reads its buffer
    std::unique_ptr<DecodePipeline> pipeline_;
    void release()
    {
        go_.store(true);
        go_.notify_all();
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> go_{false};  // the decoder may start: first played, or shut down
    std::thread thread_;
};

std::string readAll(ByteBuffer& buffer, size_t limit)
{
    std::string text;
    uint8_t chunk[4096];
    while (text.size() < limit) {
        const size_t n = buffer.read(chunk, sizeof chunk);
        if (n == 0)
            break;
        text.append(reinterpret_cast<const char*>(chunk), n);
    }
    return text;
}

std::shared_ptr<SourceChannel> open(const std::string& url, const StreamSettings& settings,
                                    DownloadCallback onDownload, Error& err, int depth)
{
    if (url.rfind("mms://", 0) == 0)
        return openMmsStream(url, settings, std::move(onDownload), err);
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0 && url.rfind("ftp://", 0) != 0) {
        err = Error::FileOpen;
        return nullptr;
    }
    Download::Settings ds;
    ds.readTimeoutMs = settings.readTimeoutMs;
    auto download = std::make_unique<Download>(url, ds, onDownload);
    // Given up: the download ends, and with it every read the probe below may be blocked in.
    std::optional<CancelHook> cancelHook;
    cancelHook.emplace(settings.cancel.get(), [d = download.get()] { d->abort(); });
    if (!download->waitReady()) {
        err = settings.cancel && settings.cancel->cancelled() ? Error::Timeout : download->error();
        download->disableCallbacks();
        return nullptr;
    }
    if (isSurelyNotAudio(download->contentType())) {
        download->disableCallbacks();
        err = Error::FileFormat;
        return nullptr;
    }
    if (mayBePlaylist(download->contentType(), url) && startsAsText(download->buffer())) {
        const std::string text = readAll(download->buffer(), 64 * 1024);
        download->disableCallbacks();
        cancelHook.reset();
        download.reset();
        // An HLS playlist is left to the HLS stream creation.
        const std::string entry = text.find("#EXT-X-") == std::string::npos ? firstPlaylistEntry(text, url) : "";
        if (!settings.followPlaylists || entry.empty() || depth >= 2) {
            err = Error::FileFormat;
            return nullptr;
        }
        return open(entry, settings, std::move(onDownload), err, depth + 1);
    }

    constexpr int kIoBuffer = 4096;
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    ff::IoPtr io(ioBuffer ? avio_alloc_context(ioBuffer, kIoBuffer, 0, &download->buffer(), readBuffer, nullptr, nullptr)
                          : nullptr);
    if (!io) {
        av_free(ioBuffer);
        download->disableCallbacks();
        err = Error::Memory;
        return nullptr;
    }
    io->seekable = 0;
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        download->disableCallbacks();
        err = Error::Memory;
        return nullptr;
    }
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Both probes stay small: an endless body that is no audio must fail in seconds, not after
    // the 1 MB format probe FFmpeg allows by default.
    raw->probesize = 32 * 1024;
    raw->format_probesize = 32 * 1024;
    raw->max_analyze_duration = AV_TIME_BASE / 2;
    // A live stream never seeks, yet the MP3 demuxer indexes every frame for seeking: up to 1 MB
    // per stream by default, a steady growth for the first twenty minutes of every connection.
    raw->max_index_size = 4096;
    const AVInputFormat* hint = formatForContentType(download->contentType());
    if (avformat_open_input(&raw, nullptr, hint, nullptr) < 0) {  // frees raw on failure
        download->disableCallbacks();
        err = Error::FileFormat;
        return nullptr;
    }
    ff::FormatPtr format(raw);
    // No stream-info pass where the demuxer already names the codec: the decoder learns rate and
    // layout from the first frames, and priming proves the data decodes (a megabyte less of
    // FFmpeg touched, and no second read of the burst).
    bool codecKnown = false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* par = format->streams[i]->codecpar;
        codecKnown |= par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE;
    }
    if (!codecKnown && avformat_find_stream_info(format.get(), nullptr) < 0) {
        download->disableCallbacks();
        err = Error::FileFormat;
        return nullptr;
    }
    // Priming is bounded by the input read, since a demuxer scanning garbage for a frame start
    // gives no packets to count.
    ByteBuffer& input = download->buffer();
    constexpr uint64_t kPrimeLimit = 64 * 1024;
    input.setReadLimit(input.consumed() + kPrimeLimit);
    auto pipeline = DecodePipeline::open(std::move(io), std::move(format), err, false);
    if (pipeline && (!pipeline->prime(3, int64_t(kPrimeLimit)) || input.readLimitReached())) {
        pipeline.reset();
        err = Error::FileFormat;
    }
    input.setReadLimit(UINT64_MAX);  // the stream sets its own bound
    if (settings.cancel && settings.cancel->cancelled()) {
        pipeline.reset();
        err = Error::Timeout;
    }
    if (!pipeline) {
        download->disableCallbacks();
        return nullptr;
    }
    return std::make_shared<NetworkStream>(ringFramesFor(settings.bufferMs), std::move(download), std::move(pipeline));
}

}  // namespace

std::shared_ptr<SourceChannel> openNetworkStream(const std::string& url, const StreamSettings& settings,
                                                 DownloadCallback onDownload, Error& err)
{
    return open(url, settings, std::move(onDownload), err, 0);
}

}  // namespace audio
