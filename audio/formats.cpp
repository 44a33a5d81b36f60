/*
 * Decides which demuxer and codec pairs each decoder kind and each start-up plug-in family stand
 * for, judged by FFmpeg's demuxer name and codec id rather than by file names. pluginFamilyForName
 * turns a plug-in name into a family bit, ffmpegSupportsFamily checks that the linked FFmpeg has
 * that family's demuxers and decoders, and kindAccepts uses the loaded family bits to widen the
 * core kind. runtimeLibrariesMatch compares major versions of the FFmpeg libraries and SDL.
 */
#include "formats.h"

#include "ffmpeg_util.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <initializer_list>

namespace audio {

namespace {

// FFmpeg names some demuxers with a comma list ("mov,mp4,m4a,3gp,3g2,mj2").
bool demuxerIs(const char* formatName, const char* wanted)
{
    // A null name matches nothing.
    if (!formatName)
        return false;
    const size_t n = std::strlen(wanted);
    // Walks each comma-separated entry: with "mov,mp4,m4a" and wanted "mp4", "mov" has the right
    // length but differs, then p moves past the comma and "mp4" matches. Comparing lengths first
    // keeps "mp" from matching "mp4".
    for (const char* p = formatName; *p;) {
        const char* end = std::strchr(p, ',');
        const size_t len = end ? size_t(end - p) : std::strlen(p);
        if (len == n && std::strncmp(p, wanted, n) == 0)
            return true;
        if (!end)
            break;
        p = end + 1;
    }
    return false;
}

bool isPcm(AVCodecID codec)
{
    const AVCodecDescriptor* d = avcodec_descriptor_get(codec);
    // Any codec whose descriptor name begins "pcm_" counts, so every PCM sample layout FFmpeg
    // decodes is accepted for WAV and AIFF.
    return d && std::strncmp(d->name, "pcm_", 4) == 0;
}

bool isWma(AVCodecID c)
{
    return c == AV_CODEC_ID_WMAV1 || c == AV_CODEC_ID_WMAV2 || c == AV_CODEC_ID_WMAPRO ||
           c == AV_CODEC_ID_WMALOSSLESS || c == AV_CODEC_ID_WMAVOICE;
}

bool haveAll(std::initializer_list<const char*> demuxers, std::initializer_list<AVCodecID> codecs)
{
    // Every listed demuxer and decoder must be found; one missing makes the whole family
    // unsupported.
    for (const char* d : demuxers)
        if (!av_find_input_format(d))
            return false;
    for (AVCodecID c : codecs)
        if (!avcodec_find_decoder(c))
            return false;
    return true;
}

bool familyAccepts(unsigned family, const char* f, AVCodecID c)
{
    switch (family) {
    case kPluginAac: return (demuxerIs(f, "mov") || demuxerIs(f, "aac")) && c == AV_CODEC_ID_AAC;
    case kPluginWma: return demuxerIs(f, "asf") && isWma(c);
    case kPluginOpus: return demuxerIs(f, "ogg") && c == AV_CODEC_ID_OPUS;
    default: return false;
    }
}

}  // namespace

unsigned pluginFamilyForName(const std::string& name)
{
    if (name == "bass_aac.dll")
        return kPluginAac;
    if (name == "basswma.dll")
        return kPluginWma;
    if (name == "bassopus.dll")
        return kPluginOpus;
    return 0;
}

bool ffmpegSupportsFamily(unsigned family)
{
    switch (family) {
    case kPluginAac: return haveAll({"mov", "aac"}, {AV_CODEC_ID_AAC});
    // Only WMA versions 1 and 2 are required here, though familyAccepts also takes WMA Pro,
    // Lossless and Voice streams once FFmpeg has opened them.
    case kPluginWma: return haveAll({"asf"}, {AV_CODEC_ID_WMAV1, AV_CODEC_ID_WMAV2});
    case kPluginOpus: return haveAll({"ogg"}, {AV_CODEC_ID_OPUS});
    default: return false;
    }
}

bool kindAccepts(DecoderKind kind, const char* f, AVCodecID c, unsigned plugins)
{
    switch (kind) {
    case DecoderKind::Core: {
        const bool core = (demuxerIs(f, "mp3") && (c == AV_CODEC_ID_MP3 || c == AV_CODEC_ID_MP2 || c == AV_CODEC_ID_MP1)) ||
                          (demuxerIs(f, "ogg") && c == AV_CODEC_ID_VORBIS) ||
                          ((demuxerIs(f, "wav") || demuxerIs(f, "aiff")) && isPcm(c));
        if (core)
            return true;
        // Plug-in families widen the core kind only when their bit is set: plugins of 5 (AAC and
        // Opus) let an Ogg Opus file through but not an ASF WMA one.
        for (unsigned fam : {kPluginAac, kPluginWma, kPluginOpus})
            if ((plugins & fam) && familyAccepts(fam, f, c))
                return true;
        return false;
    }
    case DecoderKind::Mp4Aac: return familyAccepts(kPluginAac, f, c);
    case DecoderKind::Alac: return (demuxerIs(f, "mov") || demuxerIs(f, "caf")) && c == AV_CODEC_ID_ALAC;
    case DecoderKind::Flac: return (demuxerIs(f, "flac") || demuxerIs(f, "ogg")) && c == AV_CODEC_ID_FLAC;
    case DecoderKind::Ape: return demuxerIs(f, "ape") && c == AV_CODEC_ID_APE;
    case DecoderKind::Ac3: return demuxerIs(f, "ac3") && c == AV_CODEC_ID_AC3;
    case DecoderKind::WavPack: return demuxerIs(f, "wv") && c == AV_CODEC_ID_WAVPACK;
    case DecoderKind::OptimFrog: return false;  // FFmpeg has no OptimFROG decoder
    case DecoderKind::Speex: return demuxerIs(f, "ogg") && c == AV_CODEC_ID_SPEEX;
    case DecoderKind::Tta: return demuxerIs(f, "tta") && c == AV_CODEC_ID_TTA;
    case DecoderKind::Opus: return familyAccepts(kPluginOpus, f, c);
    }
    // Reached only for a kind value outside the listed enumerators.
    return false;
}

bool runtimeLibrariesMatch()
{
    SDL_version linked{};
    SDL_GetVersion(&linked);
    // Minor and patch differences pass; only a changed major version fails.
    return AV_VERSION_MAJOR(avformat_version()) == LIBAVFORMAT_VERSION_MAJOR &&
           AV_VERSION_MAJOR(avcodec_version()) == LIBAVCODEC_VERSION_MAJOR &&
           AV_VERSION_MAJOR(avutil_version()) == LIBAVUTIL_VERSION_MAJOR &&
           AV_VERSION_MAJOR(swresample_version()) == LIBSWRESAMPLE_VERSION_MAJOR &&
           linked.major == SDL_MAJOR_VERSION;
}

}  // namespace audio
