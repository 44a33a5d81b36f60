#pragma once
// Pure readers of what a stream server says about its stream: response header lines and the
// bitrate guess they give. No I/O, no allocation sized by a received value; any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace audio {

// Bitrates a stream is believed to have; a value outside is no information.
constexpr int kMinBitrateKbps = 8;
constexpr int kMaxBitrateKbps = 640;

// What the response headers tell about the stream, gathered line by line.
struct ResponseHeaders {
    int icyBitrateKbps = 0;  // 0: none, or nothing believable
};

// One raw header line ("Name: value\r\n"); other lines leave `h` as it is.
void readHeaderLine(std::string_view line, ResponseHeaders& h);

// An "icy-br" value in kbit/s. Servers send kbit/s ("128"), some bit/s ("128000"), some a list
// ("128,128"); anything outside kMinBitrateKbps..kMaxBitrateKbps, or not a number, gives 0.
int icyBitrateKbps(std::string_view value);

// The media type of a Content-Type value: lower case, no parameters, no blanks.
std::string mediaType(std::string_view contentType);

}  // namespace audio
