#pragma once
// The audio library the player drives: network/HLS streams, file decoders, a mixer, volume
// slides, end/free notifications and FFT data, with one output device.
//
// Threads: every operation may be called from the main thread, and the stream creations also from
// other threads (that is how openUrl() runs them). Callbacks (download, sync) are
// made with no engine lock held and must only post work elsewhere; so stop() or free() called on
// the main thread can never deadlock with them. Download callbacks and the syncs of a channel's
// own end run on engine threads; the FREE syncs of channels released by streamFree() or free()
// run on the calling thread before that call returns. Once streamFree() has returned (called
// from outside the stream's own callback), none of that stream's download callbacks runs again.
//
// Handles are never reused within a run. Every operation on 0 or on a released handle fails
// with no effect and sets errorCode() to Error::Handle.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace audio {

using Handle = uint32_t;                    // 0: no handle
using OpenId = uint32_t;                    // a network open in progress (openUrl()); 0: none
constexpr uint64_t kPositionError = ~0ull;  // streamFilePosition() when a position cannot be given

// Error codes of the last failed call (errorCode()); shown to the operator as a number.
enum class Error : int {
    Ok = 0,
    Memory = 1,
    FileOpen = 2,      // the file or address could not be opened
    Driver = 3,        // no output device could be opened
    Handle = 5,        // 0 or a released handle
    Format = 6,        // the data is not of the kind asked for
    Position = 7,
    Init = 8,          // init() has not succeeded
    Start = 9,
    Ssl = 10,          // TLS peer could not be verified
    Already = 14,
    NotAudio = 17,
    IllegalType = 19,
    IllegalParam = 20,
    NoNet = 32,
    Create = 33,
    NotAvailable = 37,
    Timeout = 40,
    FileFormat = 41,
    Version = 43,
    Decode = 38,       // not allowed on a decoding channel, or a decoding channel was needed
    Codec = 44,
    Ended = 45,
    Unknown = -1,
};

// File positions of a network stream, in bytes. End: a few seconds of the stream's audio at its
// own bitrate (from its decoded frames; the server's icy-br, or a guess, until then), no more than
// what is left to play of a declared length or of a download that has ended: what a player waits
// to have buffered. Download: bytes received. Current: bytes the decoder has taken (nothing is
// decoded ahead before the stream first plays).
enum class FilePos { End, Download, Current };

// Which file decoder a local file is opened with; each accepts only its own format.
enum class DecoderKind { Core, Mp4Aac, Alac, Flac, Ape, Ac3, WavPack, OptimFrog, Speex, Tta, Opus };

enum class ConfigOption {
    FloatDsp,
    NetPlaylist,
    BufferMs,
    NetReadTimeoutMs,  // a network download that receives nothing for this long before its stream
                       // first plays has ended (10 000)
};

enum class SyncType {
    Free,        // the channel has been released (by streamFree() or free(), or at its end)
    MixTimeEnd,  // a mixer has reached its end (all its sources ended)
};

// Download callback: data as it arrives; length 0 once when the download has ended: server
// closed, transfer error, or the stream lost (nothing received for the read time-out before it
// first plays; once it plays, nothing to play for 3 s, whether no bytes came or they gave no
// audio). A stream that ends for its own reasons reports that end before it is released.
using DownloadCallback = std::function<void(const void* data, uint32_t length)>;
// Sync callback: (sync handle, channel handle).
using SyncCallback = std::function<void(Handle sync, Handle channel)>;

class AudioLibrary {
public:
    virtual ~AudioLibrary() = default;

    // --- start-up ---
    virtual bool free() = 0;                                  // releases the output and every channel
    virtual uint32_t version() const = 0;                     // high word 0x0204 when the run-time libraries match
    virtual bool init(int device, int frequency) = 0;         // device -1: the default output
    virtual int errorCode() const = 0;                        // static_cast<int>(Error) of this thread's last failed call
    virtual bool pluginLoad(const std::string& name) = 0;     // "bass_aac.dll", "basswma.dll", "bassopus.dll"
    virtual bool setConfig(ConfigOption option, int value) = 0;

    // --- streams ---
    // Opens a network stream (http, https, ftp, mms); auto-freed at its end. 0 on failure, with
    // Error::FileFormat for an answer that is no audio (an HTML page, or data from which no run
    // of frames decodes within its first 64 KB). A stream whose data stops giving audio ends, and
    // its download end is reported as for a closed connection. A .pls or .m3u address is read as
    // a playlist (with NetPlaylist) unless its reply's type is audio or its bytes are no text:
    // then it is the stream itself.
    virtual Handle streamCreateUrl(const std::string& url, DownloadCallback onDownload) = 0;
    virtual Handle hlsStreamCreateUrl(const std::string& url, DownloadCallback onDownload) = 0;
    virtual uint64_t streamFilePosition(Handle stream, FilePos which) = 0;
    // The length the server declared for a stream's data (HTTP Content-Length, ftp size), so a
    // download that has ended can be told complete; kPositionError when none was declared.
    virtual uint64_t streamDeclaredLength(Handle /*stream*/) { return kPositionError; }
    // How long a playing stream has had nothing to play, in ms (0 while it plays, and for any
    // other channel): a stream is lost seconds after its audio ran dry, and the station has been
    // silent since then, not since the notice.
    virtual int64_t streamSilentMs(Handle /*stream*/) { return 0; }

    // Opening a network stream without blocking the caller: the plain creation, else the HLS
    // one, as streamCreateUrl() and hlsStreamCreateUrl() would, run away from the calling thread
    // (an error raised by either counts as a refusal). An engine that cannot do that opens here
    // and now. One caller thread per open id.
    virtual OpenId openUrl(const std::string& url, DownloadCallback onDownload);
    // True once the open has finished, with `stream` the new stream (0: neither creation took the
    // address); the id is then forgotten. False while it runs.
    virtual bool openResult(OpenId open, Handle& stream);
    // Gives the open up without waiting for it: it stops soon, and a stream it still makes is
    // freed, never reported. The id is forgotten.
    virtual void abandonOpen(OpenId open);

    // Opens a local file as a float decoding channel (no output of its own). 0 on failure.
    virtual Handle streamCreateFile(DecoderKind kind, const std::string& utf8Path) = 0;

    // --- mixer ---
    // 44 100 Hz stereo mixer that ends when its sources have ended.
    virtual Handle mixerCreate(int frequency, int channels) = 0;
    // Adds a decoding channel, auto-freed at its end, with no ramp-in.
    virtual bool mixerAddChannel(Handle mixer, Handle decoder) = 0;

    // --- channel control ---
    virtual Handle setSync(Handle channel, SyncType type, SyncCallback onSync) = 0;
    virtual bool setVolume(Handle channel, float volume) = 0;                  // 0..1
    virtual bool slideVolume(Handle channel, float volume, int durationMs) = 0; // linear
    virtual bool isSliding(Handle channel) = 0;
    virtual bool play(Handle channel, bool restart = false) = 0;
    virtual bool stop(Handle channel) = 0;
    virtual bool setPosition(Handle channel, uint64_t bytePosition) = 0;
    virtual bool streamFree(Handle channel) = 0;

    // --- analysis ---
    // 256 magnitudes of a 512-sample Hann-windowed FFT of what the channel played last, into
    // out[0..255]; never writes past out[511]. Returns the bytes written, or -1 on failure.
    virtual int fftData512(Handle channel, float* out) = 0;

private:
    std::map<OpenId, Handle> finishedOpens_;  // the here-and-now openUrl()'s results
    OpenId lastOpen_ = 0;
};

inline OpenId AudioLibrary::openUrl(const std::string& url, DownloadCallback onDownload)
{
    Handle h = 0;
    try {
        h = streamCreateUrl(url, onDownload);
    } catch (...) {
        h = 0;
    }
    if (h == 0) {
        try {
            h = hlsStreamCreateUrl(url, onDownload);
        } catch (...) {
            h = 0;
        }
    }
    finishedOpens_[++lastOpen_] = h;
    return lastOpen_;
}

inline bool AudioLibrary::openResult(OpenId open, Handle& stream)
{
    auto it = finishedOpens_.find(open);
    stream = it == finishedOpens_.end() ? 0 : it->second;
    if (it != finishedOpens_.end())
        finishedOpens_.erase(it);
    return true;
}

inline void AudioLibrary::abandonOpen(OpenId open)
{
    auto it = finishedOpens_.find(open);
    if (it == finishedOpens_.end())
        return;
    streamFree(it->second);
    finishedOpens_.erase(it);
}

// The pre-buffer measure a player waits on before a new network stream goes on air: what waits
// in the download buffer, (DOWNLOAD - CURRENT) x 100 / END (its low 32 bits), in 64-bit signed
// arithmetic, as an unsigned 32-bit number (a negative ratio reads as huge).
inline uint32_t bufferedPercent(uint64_t end, uint64_t download, uint64_t current)
{
    const uint32_t span = uint32_t(end);
    if (span == 0)
        return UINT32_MAX;  // nothing left to wait for
    return uint32_t((int64_t(download) - int64_t(current)) * 100 / int64_t(span));
}
// The wait is over past 75 %, at once when END is the error value (no size to measure against).
inline bool preBufferFilled(uint64_t end, uint64_t download, uint64_t current)
{
    return uint32_t(end) == 0xFFFFFFFFu || bufferedPercent(end, download, current) > 75;
}

// The real engine on FFmpeg and SDL2.
std::unique_ptr<AudioLibrary> createAudioEngine();

}  // namespace audio
