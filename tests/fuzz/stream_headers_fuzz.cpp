// What a stream server sends before the audio: response header lines, then (for a playlist
// address) a .pls or .m3u text. Input: header lines up to a blank line, the rest the playlist.
#include "sources.h"
#include "stream_headers.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t blank = input.find("\r\n\r\n");
    std::string_view head = input.substr(0, blank);
    const std::string_view body = blank == std::string_view::npos ? std::string_view() : input.substr(blank + 4);

    audio::ResponseHeaders headers;
    while (!head.empty()) {
        const size_t eol = head.find('\n');
        const std::string_view line = head.substr(0, eol == std::string_view::npos ? head.size() : eol + 1);
        audio::readHeaderLine(line, headers);
        const int kbps = audio::icyBitrateKbps(line);
        if (kbps != 0 && (kbps < audio::kMinBitrateKbps || kbps > audio::kMaxBitrateKbps))
            std::abort();
        audio::mediaType(line);
        head.remove_prefix(line.size());
    }
    if (headers.icyBitrateKbps != 0 &&
        (headers.icyBitrateKbps < audio::kMinBitrateKbps || headers.icyBitrateKbps > audio::kMaxBitrateKbps))
        std::abort();

    const std::string text(body);
    for (const char* base : {"http://127.0.0.1:8000/radio/live.pls", "http://h", "relative"})
        audio::firstPlaylistEntry(text, base);
    return 0;
}
