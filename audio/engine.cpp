/*
 * Keeps a handle-to-channel map under mutex_ and opens streams without that lock held. Releasing
 * happens in two phases: releaseLocked() unhooks a channel under the lock and gathers it with its
 * free-sync calls into Released. finishRelease() then quiesces those channels, runs the calls
 * without any lock and moves the channels into graveyard_. A housekeeping thread, woken through
 * channelEvents(), fires end syncs, frees ended auto-free channels and empties the graveyard, so
 * channel threads are joined there. openUrl() creates streams on their own threads; their results
 * are claimed by openResult() or dropped by abandonOpen() and reapOpens().
 */
#include "engine.h"

#include "ffmpeg_util.h"
#include "fft.h"
#include "formats.h"
#include "mixer.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace audio {

namespace {

// Per thread: errorCode() reports the outcome of the calling thread's own last call.
thread_local Error lastError = Error::Ok;
// Handles are unique for the whole run, across engine instances.
std::atomic<Handle> nextHandle{1};

// fail(), failHandle() and ok() record lastError and return the value a call returns, so each
// outcome takes one line.
bool fail(Error e)
{
    lastError = e;
    return false;
}
Handle failHandle(Error e)
{
    lastError = e;
    return 0;
}
bool ok()
{
    lastError = Error::Ok;
    return true;
}

}  // namespace

Engine::Engine()
{
    static std::once_flag curlOnce;
    // Runs once per process, whatever the number of engines.
    std::call_once(curlOnce, [] {
        // libcurl's global set-up also starts libssh2, and libssh2 starts OpenSSL: some 2 MB of
        // resident pages for a protocol our downloads never allow. libssh2 counts its starts, so
        // starting it first without its crypto makes curl's start cheap; OpenSSL would still
        // start itself on first use.
        if (auto ssh2Init = reinterpret_cast<int (*)(int)>(dlsym(RTLD_DEFAULT, "libssh2_init")))
            ssh2Init(1 /* LIBSSH2_INIT_NO_CRYPTO */);
        // Global curl set-up is done here, before any Download thread can start.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        av_log_set_level(AV_LOG_FATAL);  // damaged stream data is expected; nothing is logged
    });
    // Every stream's copy of settings_ shares this one SegmentMemory through the shared_ptr.
    settings_.segments = std::make_shared<SegmentMemory>();
    // Started last, once settings_ is ready.
    housekeeper_ = std::thread([this] { housekeeping(); });
}

Engine::~Engine()
{
    // Pending opens are cancelled and joined first, so none can register a stream while the
    // channels are released.
    reapOpens(true);
    Released released;
    {
        std::lock_guard lock(mutex_);
        // Always takes begin(), because releaseLocked() may also erase auto-free mixer sources and
        // would invalidate a held iterator.
        while (!channels_.empty())
            releaseLocked(channels_.begin()->first, released);
        output_.reset();
    }
    finishRelease(released);
    {
        std::lock_guard lock(mutex_);
        // Housekeeping returns only when it finds stopping_ with nothing left to do, so the
        // graveyard handed over above is emptied before the join.
        stopping_ = true;
        signalChannelEvent();
    }
    housekeeper_.join();
}

// ---- start-up ----

bool Engine::free()
{
    // Does the destructor's work but keeps the housekeeper running for a later init().
    reapOpens(true);
    Released released;
    {
        std::lock_guard lock(mutex_);
        if (!output_)
            return fail(Error::Init);
        while (!channels_.empty())
            releaseLocked(channels_.begin()->first, released);
        output_.reset();  // closes the device; its callback takes no engine lock
    }
    finishRelease(released);
    return ok();
}

uint32_t Engine::version() const
{
    // 2.4 exactly when the FFmpeg and SDL libraries loaded now are those we were built with.
    return runtimeLibrariesMatch() ? 0x02040100u : 0x00000000u;
}

bool Engine::init(int device, int frequency)
{
    // -1 is accepted as a device and passed on to OutputDevice::open().
    if (frequency <= 0 || device < -1)
        return fail(Error::IllegalParam);
    std::lock_guard lock(mutex_);
    if (output_)
        return fail(Error::Already);
    if (device == 0)
        return fail(Error::Driver);  // no "no sound" device here
    Error err = Error::Ok;
    output_ = OutputDevice::open(device, err);
    if (!output_)
        return fail(err);
    return ok();
}

int Engine::errorCode() const
{
    return static_cast<int>(lastError);
}

bool Engine::pluginLoad(const std::string& name)
{
    // Each family is a bit in plugins_, 0 meaning an unknown name. Loading a family twice fails
    // with Already.
    const unsigned family = pluginFamilyForName(name);
    if (family == 0)
        return fail(Error::FileOpen);
    if (!ffmpegSupportsFamily(family))
        return fail(Error::FileFormat);
    std::lock_guard lock(mutex_);
    if (plugins_ & family)
        return fail(Error::Already);
    plugins_ |= family;
    return ok();
}

bool Engine::setConfig(ConfigOption option, int value)
{
    std::lock_guard lock(mutex_);
    switch (option) {
    case ConfigOption::FloatDsp: floatDsp_ = value != 0; return ok();  // we always mix in float
    case ConfigOption::NetPlaylist: settings_.followPlaylists = value != 0; return ok();
    // For example, 2 becomes 10 and 9000 becomes 5000. Only streams created later see a change,
    // since createSource() copies settings_.
    case ConfigOption::BufferMs: settings_.bufferMs = std::clamp(value, 10, 5000); return ok();
    case ConfigOption::NetReadTimeoutMs:
        if (value <= 0)
            return fail(Error::IllegalParam);
        settings_.readTimeoutMs = value;
        return ok();
    }
    return fail(Error::IllegalType);
}

// ---- streams ----

template <class Open> Handle Engine::createSource(Open open, bool autoFree, std::shared_ptr<CancelToken> cancel)
{
    // Copies settings and plugins under the lock, then opens without it because the open blocks.
    // output_ is checked again afterwards, since free() may have run meanwhile.
    StreamSettings settings;
    unsigned plugins = 0;
    {
        std::lock_guard lock(mutex_);
        if (!output_)
            return failHandle(Error::Init);
        settings = settings_;
        plugins = plugins_;
    }
    settings.cancel = std::move(cancel);
    Error err = Error::Unknown;
    std::shared_ptr<SourceChannel> ch = open(settings, plugins, err);  // blocks; no lock held
    if (!ch)
        return failHandle(err);
    std::lock_guard lock(mutex_);
    if (!output_) {  // freed meanwhile
        // Such a channel is shut down and handed to the housekeeper, which destroys it off this
        // thread.
        ch->shutdown();
        graveyard_.push_back(std::move(ch));
        signalChannelEvent();
        return failHandle(Error::Init);
    }
    ch->autoFree = autoFree;
    const Handle h = registerLocked(ch);
    // Callbacks are armed only after the handle exists; data received before then is held back by
    // the Download.
    ch->armCallbacks();
    ok();
    return h;
}

Handle Engine::streamCreateUrl(const std::string& url, DownloadCallback onDownload)
{
    // Network streams free themselves when they end; file streams do not.
    return createSource(
        [&](const StreamSettings& s, unsigned, Error& err) { return openNetworkStream(url, s, onDownload, err); }, true);
}

Handle Engine::hlsStreamCreateUrl(const std::string& url, DownloadCallback onDownload)
{
    return createSource(
        [&](const StreamSettings& s, unsigned, Error& err) { return openHlsStream(url, s, onDownload, err); }, true);
}

Handle Engine::streamCreateFile(DecoderKind kind, const std::string& utf8Path)
{
    return createSource(
        [&](const StreamSettings& s, unsigned plugins, Error& err) {
            return openFileDecoder(kind, utf8Path, plugins, s.bufferMs, err);
        },
        false);
}

OpenId Engine::openUrl(const std::string& url, DownloadCallback onDownload)
{
    // Joins abandoned opens whose threads have finished before starting another.
    reapOpens(false);
    auto job = std::make_shared<OpenJob>();
    std::lock_guard lock(opensMutex_);
    const OpenId id = ++nextOpen_;
    opens_[id] = job;
    // The thread gets a raw pointer. opens_ or abandoned_ holds the shared_ptr until the thread is
    // joined, and finished is set only after runOpen() has returned.
    job->thread = std::thread([this, job = job.get(), url, onDownload = std::move(onDownload)] {
        runOpen(*job, url, onDownload);
        job->finished.store(true);
    });
    return id;
}

void Engine::runOpen(OpenJob& job, const std::string& url, const DownloadCallback& onDownload)
{
    // Cancellation is checked before each attempt and also passed into the settings. An exception
    // counts as a failed open.
    auto create = [&](auto openFn) -> Handle {
        if (job.cancel->cancelled())
            return 0;
        try {
            return createSource(
                [&](const StreamSettings& s, unsigned, Error& err) { return openFn(url, s, onDownload, err); }, true,
                job.cancel);
        } catch (...) {
            return 0;
        }
    };
    // A plain network stream is tried first, HLS only when that gives no handle.
    Handle h = create(openNetworkStream);
    if (h == 0)
        h = create(openHlsStream);
    {
        std::lock_guard lock(job.mutex);
        if (!job.abandoned) {
            job.result = h;
            job.done = true;
            return;
        }
    }
    // Not marked done, so neither openResult() nor reapOpens() will free the stream; it is freed
    // here.
    if (h != 0)
        streamFree(h);  // given up meanwhile: nobody will take it
}

bool Engine::openResult(OpenId open, Handle& stream)
{
    stream = 0;
    std::shared_ptr<OpenJob> job;
    {
        std::lock_guard lock(opensMutex_);
        auto it = opens_.find(open);
        // Returns true with stream 0 for an unknown or already claimed id; false means it is still
        // running.
        if (it == opens_.end())
            return true;  // unknown: nothing will come of it
        job = it->second;
        // Lock order is opensMutex_ then the job's mutex, the same as in reapOpens().
        std::lock_guard jobLock(job->mutex);
        if (!job->done)
            return false;
        stream = job->result;
        opens_.erase(it);
    }
    job->thread.join();  // it only has to return
    return true;
}

void Engine::abandonOpen(OpenId open)
{
    std::shared_ptr<OpenJob> job;
    {
        std::lock_guard lock(opensMutex_);
        auto it = opens_.find(open);
        if (it == opens_.end())
            return;
        job = it->second;
        opens_.erase(it);
        // Kept in abandoned_ so that reapOpens() joins its thread later.
        abandoned_.push_back(job);
    }
    Handle made = 0;
    {
        std::lock_guard jobLock(job->mutex);
        job->abandoned = true;
        if (job->done)
            made = std::exchange(job->result, 0);
    }
    // Cancelling lets a blocking open inside the thread return early.
    job->cancel->cancel();
    if (made != 0)
        streamFree(made);
    reapOpens(false);
}

void Engine::reapOpens(bool all)
{
    // Threads are joined after opensMutex_ is released, so other open calls are not held while a
    // thread ends.
    std::vector<std::shared_ptr<OpenJob>> joinable;
    {
        std::lock_guard lock(opensMutex_);
        if (all) {
            for (auto& [id, job] : opens_) {
                {
                    std::lock_guard jobLock(job->mutex);
                    job->abandoned = true;
                }
                abandoned_.push_back(job);
            }
            opens_.clear();
        }
        for (auto it = abandoned_.begin(); it != abandoned_.end();) {
            // Without all, only threads past runOpen() are joined, so the join does not block.
            if (all || (*it)->finished.load()) {
                joinable.push_back(std::move(*it));
                it = abandoned_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& job : joinable) {
        if (all)
            job->cancel->cancel();
        job->thread.join();
        // A stream an open had finished making before it was given up.
        std::lock_guard jobLock(job->mutex);
        // A stream finished and marked done before this pass abandoned the job; nobody else will
        // free it.
        if (job->done && job->result != 0)
            streamFree(std::exchange(job->result, 0));
    }
}

uint64_t Engine::streamFilePosition(Handle stream, FilePos which)
{
    const std::shared_ptr<Channel> ch = find(stream);
    // The comma expression records the error and returns the sentinel.
    if (!ch)
        return (fail(Error::Handle), kPositionError);
    if (ch->type() != ChannelType::Stream)
        return (fail(Error::NotAvailable), kPositionError);
    const uint64_t pos = ch->filePosition(which);
    if (pos == kPositionError)
        return (fail(Error::NotAvailable), kPositionError);
    ok();
    return pos;
}

uint64_t Engine::streamDeclaredLength(Handle stream)
{
    const std::shared_ptr<Channel> ch = find(stream);
    if (!ch)
        return (fail(Error::Handle), kPositionError);
    const uint64_t length = ch->declaredLength();
    if (length == kPositionError)
        return (fail(Error::NotAvailable), kPositionError);
    ok();
    return length;
}

int64_t Engine::streamSilentMs(Handle stream)
{
    const std::shared_ptr<Channel> ch = find(stream);
    if (!ch)
        return (fail(Error::Handle), 0);
    ok();
    return ch->silentMs();
}

// ---- mixer ----

Handle Engine::mixerCreate(int frequency, int channels)
{
    // The output runs at one fixed rate and layout; any other request fails with Format.
    if (frequency != kRate || channels != kChannels)
        return failHandle(Error::Format);  // the output runs at 44 100 Hz stereo
    std::lock_guard lock(mutex_);
    if (!output_)
        return failHandle(Error::Init);
    const Handle h = registerLocked(std::make_shared<Mixer>());
    ok();
    return h;
}

bool Engine::mixerAddChannel(Handle mixer, Handle decoder)
{
    std::lock_guard lock(mutex_);
    auto m = findLocked(mixer);
    auto d = findLocked(decoder);
    if (!m || !d)
        return fail(Error::Handle);
    if (m->type() != ChannelType::Mixer)
        return fail(Error::IllegalType);
    // Only decode-only channels can be mixed, and each belongs to at most one mixer through
    // mixerOf_.
    if (!d->isDecoding())
        return fail(Error::Decode);
    if (mixerOf_.count(decoder))
        return fail(Error::Already);
    // Auto-free, so that freeing the mixer frees this source too.
    d->autoFree = true;
    mixerOf_[decoder] = mixer;
    // The device lock keeps the output callback from seeing the source list half changed.
    OutputDevice::Lock device(*output_);
    static_cast<Mixer&>(*m).addSource(d);
    return ok();
}

// ---- channel control ----

Handle Engine::setSync(Handle channel, SyncType type, SyncCallback onSync)
{
    if (!onSync)
        return failHandle(Error::IllegalParam);
    std::lock_guard lock(mutex_);
    if (!findLocked(channel))
        return failHandle(Error::Handle);
    // Sync handles come from the same counter as channels, so the two never collide.
    const Handle h = nextHandle.fetch_add(1);
    syncs_[h] = Sync{channel, type, std::move(onSync)};
    ok();
    return h;
}

bool Engine::setVolume(Handle channel, float volume)
{
    // Written as a negated range test, so NaN fails too.
    if (!(volume >= 0.0f && volume <= 1.0f))
        return fail(Error::IllegalParam);
    std::lock_guard lock(mutex_);
    auto ch = findLocked(channel);
    if (!ch)
        return fail(Error::Handle);
    ch->volume.set(volume);
    return ok();
}

bool Engine::slideVolume(Handle channel, float volume, int durationMs)
{
    if (!(volume >= 0.0f && volume <= 1.0f) || durationMs < 0)
        return fail(Error::IllegalParam);
    std::lock_guard lock(mutex_);
    auto ch = findLocked(channel);
    if (!ch)
        return fail(Error::Handle);
    ch->volume.slide(volume, durationMs);
    return ok();
}

bool Engine::isSliding(Handle channel)
{
    std::lock_guard lock(mutex_);
    auto ch = findLocked(channel);
    if (!ch)
        return fail(Error::Handle);
    ok();
    return ch->volume.slidingAt(nowNs());
}

bool Engine::play(Handle channel, bool /*restart: live streams and mixers play on*/)
{
    std::lock_guard lock(mutex_);
    auto ch = findLocked(channel);
    if (!ch)
        return fail(Error::Handle);
    // A channel feeding a mixer is played only through that mixer.
    if (ch->isDecoding())
        return fail(Error::Decode);
    OutputDevice::Lock device(*output_);
    output_->add(ch);
    return ok();
}

bool Engine::stop(Handle channel)
{
    // Declared before the lock, so it is destroyed after the lock is released, which keeps channel
    // teardown out of mutex_.
    std::shared_ptr<Channel> removed;  // destroyed after the locks are let go
    std::lock_guard lock(mutex_);
    auto ch = findLocked(channel);
    if (!ch)
        return fail(Error::Handle);
    if (!ch->isDecoding()) {
        OutputDevice::Lock device(*output_);
        removed = output_->remove(ch.get());
    }
    return ok();
}

bool Engine::setPosition(Handle channel, uint64_t bytePosition)
{
    std::lock_guard lock(mutex_);
    auto ch = findLocked(channel);
    if (!ch)
        return fail(Error::Handle);
    // A mixer has no position of its own to seek; its start is where it is.
    if (ch->type() == ChannelType::Mixer && bytePosition == 0)
        return ok();
    // Only position 0 on a mixer succeeds; every other seek is refused.
    return fail(Error::NotAvailable);
}

bool Engine::streamFree(Handle channel)
{
    Released released;
    {
        std::lock_guard lock(mutex_);
        if (!findLocked(channel))
            return fail(Error::Handle);
        releaseLocked(channel, released);
    }
    finishRelease(released);
    return ok();
}

// ---- analysis ----

int Engine::fftData512(Handle channel, float* out)
{
    if (!out)
        return (fail(Error::IllegalParam), -1);
    const std::shared_ptr<Channel> ch = find(channel);
    if (!ch)
        return (fail(Error::Handle), -1);
    thread_local Spectrum512 spectrum;
    if (!spectrum.valid())
        return (fail(Error::NotAvailable), -1);
    float samples[Spectrum512::kSize];
    ch->history.last(samples, Spectrum512::kSize);
    spectrum.compute(samples, out);
    ok();
    // The result is the size in bytes of the half spectrum written to out.
    return int(Spectrum512::kSize / 2 * sizeof(float));
}

// ---- internals ----

Handle Engine::registerLocked(std::shared_ptr<Channel> channel)
{
    const Handle h = nextHandle.fetch_add(1);
    channels_[h] = std::move(channel);
    return h;
}

std::shared_ptr<Channel> Engine::find(Handle h) const
{
    std::lock_guard lock(mutex_);
    return findLocked(h);
}

std::shared_ptr<Channel> Engine::findLocked(Handle h) const
{
    auto it = channels_.find(h);
    return it == channels_.end() ? nullptr : it->second;
}

size_t Engine::channelCount() const
{
    std::lock_guard lock(mutex_);
    return channels_.size();
}

void Engine::releaseLocked(Handle h, Released& out)
{
    auto it = channels_.find(h);
    if (it == channels_.end())
        return;
    // Erased from the map first, so the recursive calls below and any find() no longer see it.
    std::shared_ptr<Channel> ch = std::move(it->second);
    channels_.erase(it);
    ch->shutdown();

    std::vector<std::shared_ptr<Channel>> sources;
    if (output_) {
        // Unhooked from the device and from its mixer under the device lock. A freed mixer hands
        // back its sources.
        OutputDevice::Lock device(*output_);
        output_->remove(ch.get());
        if (auto m = mixerOf_.find(h); m != mixerOf_.end()) {
            if (auto mixer = findLocked(m->second))
                static_cast<Mixer&>(*mixer).removeSource(ch.get());
        }
        if (ch->type() == ChannelType::Mixer)
            sources = static_cast<Mixer&>(*ch).takeSources();
    }
    mixerOf_.erase(h);

    for (auto s = syncs_.begin(); s != syncs_.end();) {
        if (s->second.channel != h) {
            ++s;
            continue;
        }
        // Free syncs are deferred into out to run without locks; every sync on the channel is
        // dropped.
        if (s->second.type == SyncType::Free)
            out.freeSyncs.push_back([cb = s->second.callback, sync = s->first, h] { cb(sync, h); });
        s = syncs_.erase(s);
    }
    out.channels.push_back(std::move(ch));

    // A mixer takes its auto-free sources with it.
    for (auto& src : sources) {
        for (auto& [handle, c] : channels_) {
            if (c == src) {
                // Auto-free sources go with the mixer. Others stay registered but lose their mixer
                // link, so they can be added again. Break follows at once because the recursion
                // changes channels_.
                if (c->autoFree) {
                    const Handle sh = handle;
                    releaseLocked(sh, out);
                } else {
                    mixerOf_.erase(handle);
                }
                break;
            }
        }
    }
}

void Engine::housekeeping()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // Taken before looking: an event after it ends the wait below at once.
        const uint32_t seen = channelEvents().load(std::memory_order_acquire);
        // Ended channels: fire their end syncs, free the auto-free ones.
        std::vector<Handle> toFree;
        for (auto& [h, ch] : channels_) {
            if (!ch->ended() || ch->endHandled)
                continue;
            // endHandled makes each channel's end fire its MixTimeEnd syncs and free it only once.
            ch->endHandled = true;
            for (auto& [sh, sync] : syncs_)
                if (sync.channel == h && sync.type == SyncType::MixTimeEnd)
                    pendingCalls_.push_back([cb = sync.callback, sync = sh, ch = h] { cb(sync, ch); });
            if (ch->autoFree)
                toFree.push_back(h);
        }
        Released released;
        for (Handle h : toFree)
            releaseLocked(h, released);

        auto calls = std::exchange(pendingCalls_, {});
        auto dead = std::exchange(graveyard_, {});
        // With nothing to do: return if stopping, otherwise sleep on the event counter without
        // mutex_.
        if (calls.empty() && dead.empty() && released.channels.empty()) {
            if (stopping_)
                return;
            lock.unlock();
            channelEvents().wait(seen, std::memory_order_acquire);
            lock.lock();
            continue;
        }
        lock.unlock();
        // Quiesced before any callback runs, and callbacks run without mutex_, so they may call
        // back into the engine.
        for (auto& ch : released.channels)
            ch->quiesce();
        for (auto& call : calls)
            call();
        for (auto& call : released.freeSyncs)
            call();
        released.channels.clear();
        dead.clear();  // joins the channels' threads, outside every lock
        lock.lock();
    }
}

void Engine::finishRelease(Released& r)
{
    // The order mirrors housekeeping: quiesce, then free syncs, then hand channels to the
    // housekeeper to destroy.
    for (auto& ch : r.channels)
        ch->quiesce();
    for (auto& call : r.freeSyncs)
        call();
    std::lock_guard lock(mutex_);
    for (auto& ch : r.channels)
        graveyard_.push_back(std::move(ch));
    signalChannelEvent();
}

std::unique_ptr<AudioLibrary> createAudioEngine()
{
    // The engine is returned through the AudioLibrary interface.
    return std::make_unique<Engine>();
}

}  // namespace audio
