/*
 * Finds the one address a playlist text leads to, and sizes decode rings in frames at 44 100 Hz. A
 * .pls text yields its lowest-numbered FileN entry, any other text its first line not starting
 * with '#'.
 */
#include "sources.h"

#include "playlist_url.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace audio {

namespace {

std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace((unsigned char)s[b]))
        ++b;
    while (e > b && std::isspace((unsigned char)s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

}  // namespace

std::string resolvePlaylistEntry(const std::string& entry, std::string base)
{
    if (entry.find("://") != std::string::npos)
        return entry;
    base = base.substr(0, base.find_first_of("?#"));
    const size_t scheme = base.find("://");
    if (scheme == std::string::npos)
        return entry;
    if (entry.rfind("//", 0) == 0)
        return base.substr(0, scheme + 1) + entry;
    if (!entry.empty() && entry[0] == '/')
        return base.substr(0, base.find('/', scheme + 3)) + entry;
    return base.substr(0, base.rfind('/') + 1) + entry;
}

std::string firstPlaylistEntry(const std::string& text, const std::string& base)
{
    std::istringstream in(text);
    std::string line;
    const bool pls = text.find("[playlist]") != std::string::npos || text.find("[Playlist]") != std::string::npos;
    std::string best;
    int bestIndex = 0;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty())
            continue;
        if (pls) {
            // FileN=address; the lowest N is the first entry whatever the line order.
            std::string key = line.substr(0, line.find('='));
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (key.rfind("file", 0) != 0 || line.find('=') == std::string::npos)
                continue;
            // File2 gives 2, and a key with no digits after "file" gives 0; the strict < below
            // keeps the earlier line on a tie.
            const int n = std::atoi(key.c_str() + 4);
            if (best.empty() || n < bestIndex) {
                best = trim(line.substr(line.find('=') + 1));
                bestIndex = n;
            }
        } else if (line[0] != '#') {
            return resolvePlaylistEntry(line, base);
        }
    }
    return best.empty() ? best : resolvePlaylistEntry(best, base);
}

size_t ringFramesFor(int bufferMs)
{
    // 500 ms gives 22050 frames; values outside 10 to 5000 are clamped first, so 0 gives 441.
    return size_t(std::clamp(bufferMs, 10, 5000)) * 44100 / 1000;
}

}  // namespace audio
