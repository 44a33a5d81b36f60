// HLS and MMS streams: the demuxer fetches playlists and segments by URL itself, so these go
// through libavformat's own I/O with an interrupt callback instead of our download buffer. Their
// file positions are the error value; the end of the input is reported to the download callback.
#include "decoder.h"
#include "sources.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace audio {

namespace {

int interrupted(void* opaque)
{
    return static_cast<std::atomic<bool>*>(opaque)->load() ? 1 : 0;
}

class LibavStream final : public SourceChannel {
public:
    LibavStream(size_t ringFrames, std::unique_ptr<std::atomic<bool>> stop, std::unique_ptr<DecodePipeline> pipeline,
                DownloadCallback onDownload)
        : SourceChannel(ChannelType::Stream, ringFrames), stop_(std::move(stop)), pipeline_(std::move(pipeline)),
          onDownload_(std::move(onDownload))
    {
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
        stop_->store(true);
        ring.wake();
        decide(Gate::Closed, true);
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

    void run()
    {
        pipeline_->run(ring, *stop_);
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

    std::unique_ptr<std::atomic<bool>> stop_;  // read by the demuxer's interrupt callback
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
    auto stop = std::make_unique<std::atomic<bool>>(false);
    const CancelHook cancelHook(settings.cancel.get(), [s = stop.get()] { s->store(true); });
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        err = Error::Memory;
        return nullptr;
    }
    raw->interrupt_callback.callback = interrupted;
    raw->interrupt_callback.opaque = stop.get();
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "tls_verify", "1", 0);  // libavformat's https trusts anyone otherwise
    av_dict_set_int(&opts, "rw_timeout", int64_t(settings.readTimeoutMs) * 1000, 0);
    av_dict_set_int(&opts, "timeout", int64_t(settings.readTimeoutMs) * 1000, 0);
    const AVInputFormat* fmt = forcedFormat ? av_find_input_format(forcedFormat) : nullptr;
    const int r = avformat_open_input(&raw, url.c_str(), fmt, &opts);  // frees raw on failure
    av_dict_free(&opts);
    if (r < 0) {
        err = r == AVERROR_INVALIDDATA ? Error::FileFormat : Error::FileOpen;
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
    if (stop->load()) {
        err = Error::Timeout;
        return nullptr;
    }
    return std::make_shared<LibavStream>(ringFramesFor(settings.bufferMs), std::move(stop), std::move(pipeline),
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
