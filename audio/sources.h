#pragma once
// Factories for the channels that decode: network streams (own download), libavformat-driven
// streams (HLS, MMS) and local files. Each blocks the caller until the format is known, then
// decodes on a thread of its own into the channel's frame ring.
#include "cancel_token.h"
#include "channel.h"
#include "hls_segments.h"

#include <memory>
#include <string>

namespace audio {

struct StreamSettings {
    int readTimeoutMs = 10000;
    int bufferMs = 500;        // the frame ring ahead of the output
    bool followPlaylists = true;
    std::shared_ptr<CancelToken> cancel;  // may give the open up; null: never
    std::shared_ptr<SegmentMemory> segments;  // the engine's, for HLS; null: nothing remembered
};

// A decoding channel whose download and end report the engine switches on once it has a handle.
class SourceChannel : public RingChannel {
public:
    using RingChannel::RingChannel;
    // Engine, once the channel has its handle: callbacks may now be made.
    virtual void armCallbacks() {}
};

// http, https, ftp (libcurl download) and mms (libavformat). Null with `err` set on failure.
std::shared_ptr<SourceChannel> openNetworkStream(const std::string& url, const StreamSettings& settings,
                                                 DownloadCallback onDownload, Error& err);
// HLS through libavformat's own I/O, read ahead into a bounded queue whose measure the file
// positions give; a live playlist's segments that an earlier stream of the same address fetched
// are not fetched again (hls_segments.h), and a failed reload is tried again while audio remains.
std::shared_ptr<SourceChannel> openHlsStream(const std::string& url, const StreamSettings& settings,
                                             DownloadCallback onDownload, Error& err);
// mmsh, then mmst, through libavformat's own I/O. Both are lost by their audio (audio_watch.h).
std::shared_ptr<SourceChannel> openMmsStream(const std::string& url, const StreamSettings& settings,
                                             DownloadCallback onDownload, Error& err);
// A local file, accepted only when it is of the kind's format.
std::shared_ptr<SourceChannel> openFileDecoder(DecoderKind kind, const std::string& path, unsigned plugins,
                                               int bufferMs, Error& err);

// The first entry of a .pls or .m3u playlist text, resolved against `base`; empty when none.
std::string firstPlaylistEntry(const std::string& text, const std::string& base);

size_t ringFramesFor(int bufferMs);

}  // namespace audio
