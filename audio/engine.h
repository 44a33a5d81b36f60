#pragma once
// The engine behind AudioLibrary: the handle table, the output device and a housekeeping thread
// (woken by channelEvents(), never polling) that frees channels at their end, runs their sync callbacks and destroys released channels
// (joining their threads) away from the caller. A channel released by streamFree() or free()
// has its FREE syncs run on the caller's thread before the call returns, as the player expects
// of a release.
//
// Locks: mutex_ guards the fields grouped under it, opensMutex_ the opens in progress (taken
// before mutex_, never inside it); the output device lock is taken only while mutex_ is held or
// by SDL itself (order: mutex_, then the device lock). No callback runs under any of them.
#include "audio_library.h"
#include "channel.h"
#include "output_sdl.h"
#include "sources.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace audio {

class Engine final : public AudioLibrary {
public:
    Engine();
    ~Engine() override;

    bool free() override;
    uint32_t version() const override;
    bool init(int device, int frequency) override;
    int errorCode() const override;
    bool pluginLoad(const std::string& name) override;
    bool setConfig(ConfigOption option, int value) override;

    Handle streamCreateUrl(const std::string& url, DownloadCallback onDownload) override;
    Handle hlsStreamCreateUrl(const std::string& url, DownloadCallback onDownload) override;
    uint64_t streamFilePosition(Handle stream, FilePos which) override;
    uint64_t streamDeclaredLength(Handle stream) override;
    int64_t streamSilentMs(Handle stream) override;
    OpenId openUrl(const std::string& url, DownloadCallback onDownload) override;
    bool openResult(OpenId open, Handle& stream) override;
    void abandonOpen(OpenId open) override;
    Handle streamCreateFile(DecoderKind kind, const std::string& utf8Path) override;

    Handle mixerCreate(int frequency, int channels) override;
    bool mixerAddChannel(Handle mixer, Handle decoder) override;

    Handle setSync(Handle channel, SyncType type, SyncCallback onSync) override;
    bool setVolume(Handle channel, float volume) override;
    bool slideVolume(Handle channel, float volume, int durationMs) override;
    bool isSliding(Handle channel) override;
    bool play(Handle channel, bool restart) override;
    bool stop(Handle channel) override;
    bool setPosition(Handle channel, uint64_t bytePosition) override;
    bool streamFree(Handle channel) override;

    int fftData512(Handle channel, float* out) override;

    // Live channels (streams, decoders, mixers); for tests that watch for leaks.
    size_t channelCount() const;

private:
    struct Sync {
        Handle channel;
        SyncType type;
        SyncCallback callback;
    };

    // What releasing channels leaves to do once mutex_ is let go.
    struct Released {
        std::vector<std::shared_ptr<Channel>> channels;
        std::vector<std::function<void()>> freeSyncs;
    };

    // One openUrl() on its own thread.
    struct OpenJob {
        std::shared_ptr<CancelToken> cancel = std::make_shared<CancelToken>();
        std::mutex mutex;
        bool done = false;       // guarded by mutex
        bool abandoned = false;  // guarded by mutex
        Handle result = 0;       // guarded by mutex
        std::atomic<bool> finished{false};  // the thread has nothing left to do
        std::thread thread;
    };
    void runOpen(OpenJob& job, const std::string& url, const DownloadCallback& onDownload);
    // Cancels (when asked) and joins the open threads; `all`: also those still running.
    void reapOpens(bool all);

    template <class Open> Handle createSource(Open open, bool autoFree, std::shared_ptr<CancelToken> cancel = nullptr);
    Handle registerLocked(std::shared_ptr<Channel> channel);
    std::shared_ptr<Channel> findLocked(Handle h) const;
    std::shared_ptr<Channel> find(Handle h) const;  // takes the lock; the channel outlives it
    void releaseLocked(Handle h, Released& out);
    // No lock held: waits out the channels' running callbacks, runs their FREE syncs on this
    // thread, then leaves the channels to the housekeeping thread to destroy.
    void finishRelease(Released& r);
    void housekeeping();

    mutable std::mutex mutex_;
    // Guarded by mutex_:
    std::unique_ptr<OutputDevice> output_;
    std::map<Handle, std::shared_ptr<Channel>> channels_;
    std::map<Handle, Handle> mixerOf_;  // decoder -> the mixer it feeds
    std::map<Handle, Sync> syncs_;
    std::vector<std::shared_ptr<Channel>> graveyard_;     // released; destroyed by housekeeping
    std::vector<std::function<void()>> pendingCalls_;     // end syncs for the housekeeping thread
    unsigned plugins_ = 0;
    StreamSettings settings_;
    bool floatDsp_ = true;
    bool stopping_ = false;

    std::mutex opensMutex_;
    // Guarded by opensMutex_: opens in progress, and given-up ones still winding down.
    std::map<OpenId, std::shared_ptr<OpenJob>> opens_;
    std::vector<std::shared_ptr<OpenJob>> abandoned_;
    OpenId nextOpen_ = 0;

    // Started by the constructor, joined by the destructor; nothing else touches it.
    std::thread housekeeper_;
};

}  // namespace audio
