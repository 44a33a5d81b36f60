#pragma once
// What the callbacks of a demuxer on libavformat's own I/O (HLS, MMS) see of one stream: its stop
// and loss (the interrupt callback), and for HLS the io_open that reads every playlist on its way
// to the demuxer. Each segment a live playlist lists is known there by its media sequence number
// and its address (with its byte range), and a segment that a stream of the same address fetched
// before is refused: the demuxer skips it as a segment it could not open, and waits for the next.
// An encoder that starts its sequence over is followed at once: the numbers the demuxer sees go
// on growing, so it takes the new segments as the next ones.
//
// Threads: the demuxer's callbacks run on the thread that reads the demuxer (the open's, then
// the reader's); stop and the watch are atomics, for any thread.
#include "audio_watch.h"
#include "hls_segments.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace audio {

struct LibavInput {
    explicit LibavInput(int readTimeoutMs, int64_t startNs) : watch(readTimeoutMs, startNs) {}
    std::atomic<bool> stop{false};
    AudioWatch watch;

    // HLS only, demuxer thread only.
    std::shared_ptr<SegmentMemory> memory;
    std::string address;  // the stream's own, under which its segments are remembered
    int64_t timeoutUs = 0;
    decltype(AVFormatContext::io_open) defaultOpen = nullptr;
    // The last media playlist read was finished: a recording, or an encoder that stopped.
    bool listEnded = false;

    struct Segment {
        int64_t sequence;
        bool live;  // of a playlist that may still grow (or of a stopped encoder): remembered
    };
    struct Listed {
        std::map<std::string, Segment> segments;  // by segmentKey()
        std::set<std::string> resources;          // keys and init sections it names
    };
    std::map<std::string, Listed> playlists;  // the last text of each playlist read
    // Per playlist: the numbers handed to the demuxer, which go on across an encoder's restart.
    struct Numbering {
        bool known = false;
        int64_t realFirst = 0;
        int64_t offset = 0;     // handed = real + offset
        int64_t handedEnd = 0;  // one past the last number handed
    };
    std::map<std::string, Numbering> numbering;
};

// The interrupt callback: the stream is stopped or lost.
int libavInterrupted(void* opaque);

// io_open of an HLS demuxer whose opaque is its LibavInput.
int openForHls(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);

}  // namespace audio
