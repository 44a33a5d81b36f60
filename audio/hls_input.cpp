#include "hls_input.h"

#include "channel.h"

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdlib>

namespace audio {

namespace {

// A playlist, a key or an init section is read whole before the demuxer gets it; more than this
// is no such thing.
constexpr size_t kSmallBodyLimit = 1u << 20;

const LibavInput::Segment* segmentAt(const LibavInput& in, const std::string& key)
{
    for (const auto& [address, listed] : in.playlists)
        if (auto it = listed.segments.find(key); it != listed.segments.end())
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

// The byte offset the demuxer asks a segment from (a range of a larger resource), or -1.
int64_t requestedOffset(AVDictionary** options)
{
    if (!options)
        return -1;
    const AVDictionaryEntry* e = av_dict_get(*options, "offset", nullptr, 0);
    return e ? std::strtoll(e->value, nullptr, 10) : -1;
}

// Notes a media playlist read at `url` and gives the text the demuxer is to get.
std::string notePlaylist(LibavInput& in, const std::string& url, const HlsPlaylist& playlist)
{
    // A finished list of an address that was live in this run is an encoder that stopped, not
    // a recording: what it lists was live audio, and is remembered as such.
    const bool live = !playlist.ended || (in.memory && in.memory->seenLive(in.address));
    in.listEnded = playlist.ended;
    LibavInput::Listed& listed = in.playlists[url];
    for (size_t i = 0; i < playlist.segments.size(); ++i)
        listed.segments[segmentKey(playlist.segments[i], playlist.offsets[i])] = {
            playlist.firstSequence + int64_t(i), live};
    if (in.memory && live)
        in.memory->notePlaylist(in.address, url, playlist.firstSequence);

    // A sequence lower than before is an encoder that started over. The demuxer would wait for
    // the number it had reached; it is handed numbers that go on from there instead.
    LibavInput::Numbering& n = in.numbering[url];
    if (n.known && playlist.firstSequence < n.realFirst)
        n.offset = n.handedEnd - playlist.firstSequence;
    n.known = true;
    n.realFirst = playlist.firstSequence;
    const int64_t handedFirst = playlist.firstSequence + n.offset;
    n.handedEnd = std::max(n.handedEnd, handedFirst + int64_t(playlist.segments.size()));
    return n.offset == 0 ? playlist.text : withMediaSequence(playlist, handedFirst);
}

}  // namespace

int libavInterrupted(void* opaque)
{
    auto* in = static_cast<LibavInput*>(opaque);
    return in->stop.load() || in->watch.lost(nowNs()) ? 1 : 0;
}

// Segments of a live playlist pass once per address; everything else (playlists, keys, init
// sections) is read whole, its playlist noted, and handed on from memory.
int openForHls(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options)
{
    LibavInput& in = *static_cast<LibavInput*>(s->opaque);
    const int64_t offset = requestedOffset(options);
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
    if (const LibavInput::Segment* segment = segmentAt(in, segmentKey(address, offset))) {
        if (segment->live && in.memory && !in.memory->take(in.address, segment->sequence, segmentKey(address, offset)))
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
        body = playlist.media ? notePlaylist(in, url, playlist) : std::move(playlist.text);
    }
    std::string data(AV_BASE64_SIZE(body.size()), '\0');
    if (!av_base64_encode(data.data(), int(data.size()), reinterpret_cast<const uint8_t*>(body.data()),
                          int(body.size())))
        return AVERROR(ENOMEM);
    data.resize(data.find('\0'));
    const std::string dataUrl = "data:application/octet-stream;base64," + data;
    return in.defaultOpen(s, pb, dataUrl.c_str(), flags, nullptr);
}

}  // namespace audio
