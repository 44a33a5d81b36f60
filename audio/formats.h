#pragma once
// Which formats each file decoder kind and each start-up plug-in name stand for, checked against
// what the linked FFmpeg can demux and decode.
#include "audio_library.h"

extern "C" {
#include <libavcodec/codec_id.h>
}
#include <string>

namespace audio {

// Families the start-up plug-ins add to the core decoder.
enum PluginFamily : unsigned { kPluginAac = 1u, kPluginWma = 2u, kPluginOpus = 4u };

// 0 for a name that is not one of the three plug-ins.
unsigned pluginFamilyForName(const std::string& name);
// True when the linked FFmpeg can demux and decode every format of the family.
bool ffmpegSupportsFamily(unsigned family);
// True when a file that FFmpeg opened with demuxer `formatName` and audio codec `codec` is of
// the kind's own format. `plugins` are the families loaded for the core kind.
bool kindAccepts(DecoderKind kind, const char* formatName, AVCodecID codec, unsigned plugins);
// True when the run-time FFmpeg and SDL libraries have the major versions built against.
bool runtimeLibrariesMatch();

}  // namespace audio
