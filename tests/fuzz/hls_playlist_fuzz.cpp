// A live HLS playlist as a server may send it, read on its way to the demuxer: every segment
// gets its byte offset (or none), and a playlist handed on under another media sequence keeps
// its segments in their order.
#include "hls_segments.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* base : {"http://127.0.0.1:8000/radio/live.m3u8?t=1", "relative"}) {
        const audio::HlsPlaylist p = audio::readHlsPlaylist(text, base);
        if (p.offsets.size() != p.segments.size())
            std::abort();
        for (size_t i = 0; i < p.segments.size(); ++i)
            audio::segmentKey(p.segments[i], p.offsets[i]);
        if (!p.media)
            continue;
        const audio::HlsPlaylist again = audio::readHlsPlaylist(audio::withMediaSequence(p, 4242), base);
        if (again.firstSequence != 4242 || again.segments != p.segments)
            std::abort();
    }
    return 0;
}
