#pragma once
// Scripted audio library for the player's tests: records every call, hands out fresh handles,
// answers from a script, and lets a test fire the download and sync callbacks. Volume slides
// follow the platform clock, so they run on virtual time. Main thread only (callbacks fired by
// a test run on the test's thread, standing in for the library's threads).
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "audio_library.h"

class FakeAudio final : public audio::AudioLibrary {
public:
    enum class Kind { Url, Hls, File, Mixer };
    struct Channel {
        Kind kind = Kind::Url;
        std::string source;
        audio::DecoderKind decoder = audio::DecoderKind::Core;
        float volume = 1.0f;
        float slideFrom = 1.0f;
        float slideTo = 1.0f;
        int64_t slideStart = 0;
        int64_t slideEnd = 0;  // platform::monotonicMs() when the slide ends
        bool playing = false;
        bool freed = false;
        audio::Handle mixer = 0;                 // decoder: the mixer it was added to
        std::vector<audio::Handle> sources;      // mixer: its decoders
        audio::DownloadCallback onDownload;
        std::vector<std::pair<audio::SyncType, audio::SyncCallback>> syncs;
        // File positions END, DOWNLOAD, CURRENT.
        uint64_t end = 1000, download = 1000, current = 0;
        // What streamSilentMs() answers: how long its audio has been dry.
        int64_t silentMs = 0;
        bool ended = false;  // its mix-time end sync has fired: it is heard no more
    };

    // --- script ---
    uint32_t versionValue = 0x02040100;
    bool initResult = true;
    std::set<std::string> refusedPlugins;
    bool refuseUrl = false;          // streamCreateUrl gives 0
    bool refuseHls = false;          // hlsStreamCreateUrl gives 0
    bool refuseFiles = false;        // streamCreateFile gives 0
    bool refuseMixer = false;        // mixerCreate gives 0
    bool slidesNeverEnd = false;     // isSliding stays true
    // Adjusts a new network stream (positions, ...), e.g. to make its pre-buffer slow.
    std::function<void(Channel&)> onStreamCreated;
    // Called on every streamFilePosition(), before it answers, e.g. to let the buffer fill.
    std::function<void(Channel&)> onPositionQuery;
    // How long a network open of that address takes, in ms of the platform clock (so virtual
    // time in tests); below 0: the server holds the connection and never answers. Unset: an
    // open answers at once, as an engine that opens in place.
    std::function<int64_t(const std::string& url)> openDelayMs;

    // --- observation ---
    std::vector<std::string> calls;  // one line per call, e.g. "play 3"
    std::vector<audio::Handle> fftChannels;
    std::map<audio::Handle, Channel> channels;

    Channel* channel(audio::Handle h);
    audio::Handle lastOf(Kind kind) const;  // newest handle of that kind, 0 when none
    std::vector<audio::Handle> liveMixers() const;
    float currentVolume(audio::Handle h) const;  // follows a running slide
    int count(const std::string& callPrefix) const;

    // Fires the download callback of a stream (length 0: the download ended).
    void fireDownload(audio::Handle stream, uint32_t length);
    // Fires the syncs of that type set on a channel.
    void fireSync(audio::Handle channel, audio::SyncType type);

    // --- AudioLibrary ---
    bool free() override;
    uint32_t version() const override { return versionValue; }
    bool init(int device, int frequency) override;
    int errorCode() const override { return error_; }
    bool pluginLoad(const std::string& name) override;
    bool setConfig(audio::ConfigOption option, int value) override;
    audio::Handle streamCreateUrl(const std::string& url, audio::DownloadCallback onDownload) override;
    audio::Handle hlsStreamCreateUrl(const std::string& url, audio::DownloadCallback onDownload) override;
    audio::OpenId openUrl(const std::string& url, audio::DownloadCallback onDownload) override;
    bool openResult(audio::OpenId open, audio::Handle& stream) override;
    void abandonOpen(audio::OpenId open) override;
    uint64_t streamFilePosition(audio::Handle stream, audio::FilePos which) override;
    int64_t streamSilentMs(audio::Handle stream) override;
    audio::Handle streamCreateFile(audio::DecoderKind kind, const std::string& utf8Path) override;
    audio::Handle mixerCreate(int frequency, int channels) override;
    bool mixerAddChannel(audio::Handle mixer, audio::Handle decoder) override;
    audio::Handle setSync(audio::Handle channel, audio::SyncType type, audio::SyncCallback onSync) override;
    bool setVolume(audio::Handle channel, float volume) override;
    bool slideVolume(audio::Handle channel, float volume, int durationMs) override;
    bool isSliding(audio::Handle channel) override;
    bool play(audio::Handle channel, bool restart) override;
    bool stop(audio::Handle channel) override;
    bool setPosition(audio::Handle channel, uint64_t bytePosition) override;
    bool streamFree(audio::Handle channel) override;
    int fftData512(audio::Handle channel, float* out) override;

private:
    Channel* live(audio::Handle h);  // sets the error and answers null for 0 or released
    audio::Handle add(Channel c);
    audio::Handle openNetwork(Kind kind, bool refuse, const std::string& url, audio::DownloadCallback onDownload);
    void fail(audio::Error e) const { error_ = static_cast<int>(e); }

    struct HeldOpen {
        std::string url;
        audio::DownloadCallback onDownload;
        int64_t dueMs = -1;  // -1: never
    };
    std::map<audio::OpenId, HeldOpen> heldOpens_;
    audio::OpenId nextHeldOpen_ = 1u << 30;  // apart from the ids of opens answered at once
    audio::Handle next_ = 1;
    mutable int error_ = 0;
};
