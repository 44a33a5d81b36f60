/*
 * Reads stream response headers: readHeaderLine matches the name before the first colon without
 * regard to case and passes an icy-br value to icyBitrateKbps, which returns a believable kbit/s
 * or 0; mediaType reduces a Content-Type to its bare lower-case type.
 */
#include "stream_headers.h"

#include <cctype>

namespace audio {

namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace((unsigned char)s.front()))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace((unsigned char)s.back()))
        s.remove_suffix(1);
    return s;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i]))
            return false;
    return true;
}

}  // namespace

int icyBitrateKbps(std::string_view value)
{
    value = trim(value);
    value = value.substr(0, value.find(','));  // "128,128": the first
    value = trim(value);
    // More than 9 digits returns 0 here, so n stays below 10^9 and cannot overflow.
    if (value.empty() || value.size() > 9)
        return 0;
    int64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + (c - '0');
    }
    // No stream runs at 8 Mbit/s, so a value that large is bit/s.
    if (n >= 8000)
        n /= 1000;
    // "128000" gives 128; "700" stays 700 and gives 0; "8000" gives exactly 8.
    return n >= kMinBitrateKbps && n <= kMaxBitrateKbps ? int(n) : 0;
}

void readHeaderLine(std::string_view line, ResponseHeaders& h)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    // A later icy-br line overwrites an earlier one, even with 0.
    if (equalsNoCase(trim(line.substr(0, colon)), "icy-br"))
        h.icyBitrateKbps = icyBitrateKbps(line.substr(colon + 1));
}

std::string mediaType(std::string_view contentType)
{
    std::string t(trim(contentType.substr(0, contentType.find(';'))));
    for (char& c : t)
        c = char(std::tolower((unsigned char)c));
    return t;
}

}  // namespace audio
