#include "hls_segments.h"

#include "playlist_url.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace audio {

namespace {

// The URI="..." attribute of a tag (a key, an init section, a rendition) made absolute, and
// noted in `named`.
std::string withAbsoluteUri(const std::string& line, const std::string& base, std::vector<std::string>& named)
{
    const std::string key = "URI=\"";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return line;
    const size_t from = at + key.size();
    const size_t to = line.find('"', from);
    if (to == std::string::npos)
        return line;
    named.push_back(resolvePlaylistEntry(line.substr(from, to - from), base));
    return line.substr(0, from) + named.back() + line.substr(to);
}

// A number of the text, held to a range whose sums (sequence + index, offset + length) cannot
// overflow: no real list comes near it, and a hostile one must not make arithmetic undefined.
constexpr int64_t kLargest = int64_t(1) << 52;

int64_t boundedNumber(const char* text, char** end = nullptr)
{
    const long long n = std::strtoll(text, end, 10);
    return n < 0 ? -1 : n > kLargest ? kLargest : int64_t(n);
}

}  // namespace

HlsPlaylist readHlsPlaylist(const std::string& text, const std::string& base)
{
    HlsPlaylist p;
    std::istringstream in(text);
    std::string line;
    // A range without its offset starts where the previous one ended.
    int64_t rangeLength = -1;
    int64_t nextOffset = 0;
    while (std::getline(in, line)) {
        // As the demuxer reads its lines: trailing white space is no part of an address.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (line.empty()) {
        } else if (line[0] != '#') {
            line = resolvePlaylistEntry(line, base);
            if (p.media) {
                p.segments.push_back(line);
                p.offsets.push_back(rangeLength >= 0 ? nextOffset : -1);
                nextOffset = rangeLength >= 0 ? std::min(nextOffset + rangeLength, kLargest) : 0;
                rangeLength = -1;
            }
        } else if (line.rfind("#EXT-X-BYTERANGE:", 0) == 0) {
            char* end = nullptr;
            rangeLength = boundedNumber(line.c_str() + 17, &end);
            if (end && *end == '@')
                nextOffset = std::max<int64_t>(boundedNumber(end + 1), 0);
        } else if (line.rfind("#EXTINF", 0) == 0) {
            p.media = true;
        } else if (line.rfind("#EXT-X-MEDIA-SEQUENCE:", 0) == 0) {
            p.firstSequence = std::max<int64_t>(boundedNumber(line.c_str() + 22), 0);
        } else if (line.rfind("#EXT-X-ENDLIST", 0) == 0) {
            p.ended = true;
        } else {
            line = withAbsoluteUri(line, base, p.resources);
        }
        p.text += line;
        p.text += '\n';
    }
    return p;
}

std::string withMediaSequence(const HlsPlaylist& playlist, int64_t first)
{
    // Every such tag goes (the last one would count), and one follows the first line.
    const std::string tag = "#EXT-X-MEDIA-SEQUENCE:";
    std::string out;
    std::istringstream in(playlist.text);
    std::string line;
    bool firstLine = true;
    while (std::getline(in, line)) {
        if (line.rfind(tag, 0) != 0) {
            out += line;
            out += '\n';
        }
        if (std::exchange(firstLine, false))
            out += tag + std::to_string(first) + "\n";
    }
    return out;
}

std::string segmentKey(const std::string& url, int64_t offset)
{
    return offset < 0 ? url : url + " @" + std::to_string(offset);
}

bool SegmentMemory::seenLive(const std::string& address)
{
    std::lock_guard lock(mutex_);
    auto it = kept_.find(address);
    return it != kept_.end() && !it->second.firstSequence.empty();
}

void SegmentMemory::notePlaylist(const std::string& address, const std::string& playlistUrl, int64_t firstSequence)
{
    std::lock_guard lock(mutex_);
    Kept& k = kept_[address];
    auto [it, added] = k.firstSequence.emplace(playlistUrl, firstSequence);
    if (!added && firstSequence < it->second) {
        k = Kept{};  // the encoder started over
        k.firstSequence[playlistUrl] = firstSequence;
        return;
    }
    it->second = firstSequence;
}

bool SegmentMemory::take(const std::string& address, int64_t sequence, const std::string& segmentUrl)
{
    std::lock_guard lock(mutex_);
    Kept& k = kept_[address];
    auto segment = std::make_pair(sequence, segmentUrl);
    if (!k.taken.insert(segment).second)
        return false;
    k.order.push_back(std::move(segment));
    if (k.order.size() > kKeptPerAddress) {
        k.taken.erase(k.order.front());
        k.order.pop_front();
    }
    return true;
}

}  // namespace audio
