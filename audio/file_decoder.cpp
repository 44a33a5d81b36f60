// Local files as decoding channels: opened by content (never by name) and kept only when the
// container and codec are of the asked kind's format.
#include "decoder.h"
#include "formats.h"
#include "sources.h"

#include <thread>

namespace audio {

namespace {

class FileDecoder final : public SourceChannel {
public:
    FileDecoder(size_t ringFrames, std::unique_ptr<DecodePipeline> pipeline)
        : SourceChannel(ChannelType::FileDecoder, ringFrames), pipeline_(std::move(pipeline))
    {
        thread_ = std::thread([this] {
            pipeline_->run(ring, stop_);
            producerDone.store(true, std::memory_order_release);
        });
    }
    ~FileDecoder() override
    {
        shutdown();
        thread_.join();
    }
    void shutdown() override
    {
        stop_.store(true);
        ring.wake();
    }

private:
    std::unique_ptr<DecodePipeline> pipeline_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

std::shared_ptr<SourceChannel> openFileDecoder(DecoderKind kind, const std::string& path, unsigned plugins,
                                               int bufferMs, Error& err)
{
    if (path.empty()) {
        err = Error::FileOpen;
        return nullptr;
    }
    AVFormatContext* raw = nullptr;
    // "file:" keeps a name with a colon (or one that looks like an address) a local path.
    const int r = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, nullptr);
    if (r < 0) {
        err = (r == AVERROR(ENOENT) || r == AVERROR(EACCES) || r == AVERROR(EISDIR)) ? Error::FileOpen
                                                                                    : Error::FileFormat;
        return nullptr;
    }
    ff::FormatPtr format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        err = Error::FileFormat;
        return nullptr;
    }
    const char* name = format->iformat->name;
    auto pipeline = DecodePipeline::open(nullptr, std::move(format), err);
    if (!pipeline)
        return nullptr;
    if (!kindAccepts(kind, name, pipeline->codecId(), plugins)) {
        err = Error::FileFormat;
        return nullptr;
    }
    return std::make_shared<FileDecoder>(ringFramesFor(bufferMs), std::move(pipeline));
}

}  // namespace audio
