#pragma once
// What a live HLS address has already given us. A live stream dies by its encoder stopping while
// the web server keeps serving the last playlist and its segments: a new stream on it would play
// that window of old audio again, and call that a recovery. So the engine remembers, per
// address, the segments its streams have fetched this run, each known by its media sequence
// number and its address, and a later stream of the same address is refused them: on a frozen
// playlist it never gets audio, and gives up as on a silent server.
//
// A segment counts as given once it is fetched (what was fetched and not yet played when a
// stream was let go is no news either). A restarted encoder comes back: its segments are new
// pairs, whether its sequence moved on or started again under new names; a media sequence lower
// than before means it started over, and what was kept of the address is forgotten, so even
// reused names play. A segment that is a byte range of a larger resource is known by its
// address and its range. A playlist finished at first sight (#EXT-X-ENDLIST) is a recording,
// not a live window: it plays whole every time and is not remembered. An address that was live
// earlier in the run and then finishes its list is an encoder that stopped: it is remembered as
// live, so its last window never plays again.
//
// The demuxer fetches playlists and segments itself; libav_stream.cpp reads each playlist on
// its way to the demuxer (readHlsPlaylist) and asks take() before each segment.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace audio {

// A playlist as the demuxer will get it: every address in it made absolute against where the
// text came from (so the demuxer opens exactly the addresses listed here).
struct HlsPlaylist {
    std::string text;
    bool media = false;   // lists segments (#EXTINF), not variants
    bool ended = false;   // #EXT-X-ENDLIST: nothing will be added
    int64_t firstSequence = 0;          // #EXT-X-MEDIA-SEQUENCE
    std::vector<std::string> segments;  // in order, from firstSequence on
    std::vector<int64_t> offsets;       // each segment's byte offset (#EXT-X-BYTERANGE), or -1
    std::vector<std::string> resources; // what its tags name (keys, init sections, renditions)
};
HlsPlaylist readHlsPlaylist(const std::string& text, const std::string& base);
// The text with its media sequence set to `first` (the segments keep their order).
std::string withMediaSequence(const HlsPlaylist& playlist, int64_t first);
// How a segment is known: its address, and its range when it is a part of the resource.
std::string segmentKey(const std::string& url, int64_t offset);

// Any thread.
class SegmentMemory {
public:
    static constexpr size_t kKeptPerAddress = 1024;  // hours of segments; the oldest go first

    // A live media playlist of `address` (the stream's own address) was read at `playlistUrl`.
    void notePlaylist(const std::string& address, const std::string& playlistUrl, int64_t firstSequence);
    // True, and remembered, when no stream of `address` has fetched this segment before.
    bool take(const std::string& address, int64_t sequence, const std::string& segmentUrl);
    // Whether a live media playlist of `address` was read in this run.
    bool seenLive(const std::string& address);

private:
    struct Kept {
        std::map<std::string, int64_t> firstSequence;  // per playlist
        std::set<std::pair<int64_t, std::string>> taken;
        std::deque<std::pair<int64_t, std::string>> order;  // oldest first
    };
    std::mutex mutex_;
    std::map<std::string, Kept> kept_;  // guarded by mutex_
};

}  // namespace audio
