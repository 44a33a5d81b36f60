/*
 * Implements the scripted audio library. Each call appends one text line to calls, and channels
 * live in a map keyed by handles counted up from 1. Releasing a channel only marks it freed, so
 * tests can still inspect it. Calls that act on a channel go through live(), which records a
 * handle error and refuses unknown or released channels. Network opens either go to the base
 * library at once or, when openDelayMs is set, are held until their due time on the platform clock
 * and then create a URL stream, falling back to HLS. Volume slides are stored as endpoints and
 * times and read back by interpolation.
 */
#include "fake_audio.h"

#include <algorithm>

#include "clock.h"

using audio::Handle;

namespace {
// Formats a call record as operation and handle, e.g. ("play", 3) gives "play 3"; tests match
// these lines by prefix through count().
std::string line(const char* op, Handle h) { return std::string(op) + " " + std::to_string(h); }
}

// Plain lookup: unlike live(), it accepts released channels and sets no error, so tests can look
// at freed ones.
FakeAudio::Channel* FakeAudio::channel(Handle h)
{
    auto it = channels.find(h);
    return it == channels.end() ? nullptr : &it->second;
}

// Gate for every library call that acts on a channel. An unknown handle, including 0 (add() never
// hands it out because next_ starts at 1), or a released one records the handle error that
// errorCode() reports and answers null.
FakeAudio::Channel* FakeAudio::live(Handle h)
{
    Channel* c = channel(h);
    if (!c || c->freed) {
        fail(audio::Error::Handle);
        return nullptr;
    }
    return c;
}

// Handles are never reused: next_ only grows and released channels stay in the map, so a stale
// handle still finds its freed channel.
Handle FakeAudio::add(Channel c)
{
    const Handle h = next_++;
    channels.emplace(h, std::move(c));
    return h;
}

// std::map iterates in ascending handle order, so the last match is the newest channel of that
// kind, released or not.
Handle FakeAudio::lastOf(Kind kind) const
{
    Handle found = 0;
    for (const auto& [h, c] : channels)
        if (c.kind == kind)
            found = h;
    return found;
}

std::vector<Handle> FakeAudio::liveMixers() const
{
    std::vector<Handle> out;
    // Mixers in handle order; released ones are left out, so tests can check that a switch leaves
    // only one.
    for (const auto& [h, c] : channels)
        if (c.kind == Kind::Mixer && !c.freed)
            out.push_back(h);
    return out;
}

float FakeAudio::currentVolume(Handle h) const
{
    auto it = channels.find(h);
    if (it == channels.end())
        return 0;
    const Channel& c = it->second;
    const int64_t now = platform::monotonicMs();
    // After setVolume both times are 0, so this answers the stored value at once; after a slide
    // has run out it answers the target.
    if (now >= c.slideEnd || c.slideEnd == c.slideStart)
        return c.volume;
    // Linear interpolation: a slide from 0 to 1 over 1000 ms, asked 500 ms in, gives 0 + 1 × 0.5 =
    // 0.5.
    const double f = double(now - c.slideStart) / double(c.slideEnd - c.slideStart);
    return float(c.slideFrom + (c.slideTo - c.slideFrom) * f);
}

int FakeAudio::count(const std::string& prefix) const
{
    // rfind with position 0 only matches at the start, so this counts call lines beginning with
    // the prefix, e.g. "play" counts every play whatever its handle.
    return int(std::count_if(calls.begin(), calls.end(),
                             [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
}

void FakeAudio::fireDownload(Handle stream, uint32_t length)
{
    Channel* c = channel(stream);
    // Length 0 passes a null pointer, the end-of-download signal; any other length passes a
    // pointer to a static buffer of zero bytes.
    if (c && c->onDownload) {
        static const char data[4] = {};
        c->onDownload(length ? data : nullptr, length);
    }
}

void FakeAudio::fireSync(Handle ch, audio::SyncType type)
{
    Channel* c = channel(ch);
    if (!c)
        return;
    // Marked before the callbacks run, so the callback and AirWatch already see the channel as no
    // longer heard.
    if (type == audio::SyncType::MixTimeEnd)
        c->ended = true;
    // Sync handles are numbered from 1000 in the order setSync added them, so each callback
    // receives the handle setSync returned for it.
    Handle sync = 1000;
    for (auto& [t, fn] : c->syncs) {
        if (t == type && fn)
            fn(sync, ch);
        ++sync;
    }
}

// Marks every channel released without firing FREE syncs, unlike streamFree, and records one
// "free" line; tests use its position in calls to see when the station fell silent.
bool FakeAudio::free()
{
    calls.push_back("free");
    for (auto& [h, c] : channels)
        c.freed = true;
    return true;
}

bool FakeAudio::init(int device, int frequency)
{
    calls.push_back("init " + std::to_string(device) + " " + std::to_string(frequency));
    // initResult scripts the outcome; a refusal also sets the driver error.
    if (!initResult)
        fail(audio::Error::Driver);
    return initResult;
}

bool FakeAudio::pluginLoad(const std::string& name)
{
    calls.push_back("pluginLoad " + name);
    // A name in refusedPlugins fails with the file-open error; the attempt is still recorded.
    if (refusedPlugins.count(name)) {
        fail(audio::Error::FileOpen);
        return false;
    }
    return true;
}

bool FakeAudio::setConfig(audio::ConfigOption option, int value)
{
    calls.push_back("setConfig " + std::to_string(int(option)) + " " + std::to_string(value));
    return true;
}

Handle FakeAudio::streamCreateUrl(const std::string& url, audio::DownloadCallback onDownload)
{
    calls.push_back("streamCreateUrl " + url);
    return openNetwork(Kind::Url, refuseUrl, url, std::move(onDownload));
}

Handle FakeAudio::hlsStreamCreateUrl(const std::string& url, audio::DownloadCallback onDownload)
{
    calls.push_back("hlsStreamCreateUrl " + url);
    return openNetwork(Kind::Hls, refuseHls, url, std::move(onDownload));
}

audio::OpenId FakeAudio::openUrl(const std::string& url, audio::DownloadCallback onDownload)
{
    // Without openDelayMs the call is handed to AudioLibrary::openUrl and not recorded here.
    if (!openDelayMs)
        return AudioLibrary::openUrl(url, std::move(onDownload));
    calls.push_back("openUrl " + url);
    const int64_t delay = openDelayMs(url);
    const audio::OpenId id = nextHeldOpen_++;
    // The due time is now plus the delay; a negative delay stores -1, an open that is never
    // answered. Ids come from nextHeldOpen_, which starts at 1 << 30.
    heldOpens_[id] = HeldOpen{url, std::move(onDownload), delay < 0 ? -1 : platform::monotonicMs() + delay};
    return id;
}

bool FakeAudio::openResult(audio::OpenId open, Handle& stream)
{
    auto it = heldOpens_.find(open);
    // Ids not held here go to the base class.
    if (it == heldOpens_.end())
        return AudioLibrary::openResult(open, stream);
    // Not ready until the due time: an open made at 0 with a 200 ms delay answers false at 150 and
    // creates its stream at 200.
    if (it->second.dueMs < 0 || platform::monotonicMs() < it->second.dueMs)
        return false;
    HeldOpen held = std::move(it->second);
    heldOpens_.erase(it);
    // Resolved as streamCreateUrl, then as HLS if that is refused; true with stream 0 means both
    // creations failed. Both go through the recording creators, so the calls list shows them.
    stream = streamCreateUrl(held.url, held.onDownload);
    if (stream == 0)
        stream = hlsStreamCreateUrl(held.url, held.onDownload);
    return true;
}

void FakeAudio::abandonOpen(audio::OpenId open)
{
    // Only an abandoned held open is recorded; other ids go to the base class.
    if (heldOpens_.erase(open) == 0)
        AudioLibrary::abandonOpen(open);
    else
        calls.push_back("abandonOpen");
}

Handle FakeAudio::openNetwork(Kind kind, bool refuse, const std::string& url, audio::DownloadCallback onDownload)
{
    // refuse is the script flag for that kind: refusal sets the file-open error and adds no
    // channel.
    if (refuse) {
        fail(audio::Error::FileOpen);
        return 0;
    }
    Channel c;
    c.kind = kind;
    c.source = url;
    c.onDownload = std::move(onDownload);
    // Runs before the channel is stored, so a test can shape it, e.g. download 0 to stall the
    // pre-buffer.
    if (onStreamCreated)
        onStreamCreated(c);
    return add(std::move(c));
}

int64_t FakeAudio::streamSilentMs(Handle stream)
{
    const Channel* c = live(stream);
    return c ? c->silentMs : 0;
}

uint64_t FakeAudio::streamFilePosition(Handle stream, audio::FilePos which)
{
    Channel* c = live(stream);
    if (!c)
        return audio::kPositionError;
    // Runs before the answer, so each query can advance the download: +25 per query takes a
    // 1000-byte stream past 750 after 31 queries.
    if (onPositionQuery)
        onPositionQuery(*c);
    switch (which) {
    case audio::FilePos::End: return c->end;
    case audio::FilePos::Download: return c->download;
    case audio::FilePos::Current: return c->current;
    }
    return audio::kPositionError;
}

Handle FakeAudio::streamCreateFile(audio::DecoderKind kind, const std::string& utf8Path)
{
    // The decoder kind is recorded as its integer, so tests can check the choice even when
    // refuseFiles makes creation fail.
    calls.push_back("streamCreateFile " + std::to_string(int(kind)) + " " + utf8Path);
    if (refuseFiles) {
        fail(audio::Error::FileOpen);
        return 0;
    }
    Channel c;
    c.kind = Kind::File;
    c.source = utf8Path;
    c.decoder = kind;
    return add(std::move(c));
}

Handle FakeAudio::mixerCreate(int frequency, int chans)
{
    // Frequency and channel count are only recorded.
    calls.push_back("mixerCreate " + std::to_string(frequency) + " " + std::to_string(chans));
    if (refuseMixer) {
        fail(audio::Error::Create);
        return 0;
    }
    Channel c;
    c.kind = Kind::Mixer;
    return add(std::move(c));
}

bool FakeAudio::mixerAddChannel(Handle mixer, Handle decoder)
{
    calls.push_back("mixerAddChannel " + std::to_string(mixer) + " " + std::to_string(decoder));
    // Both ends must be live. The link goes both ways: the mixer lists the decoder, and the
    // decoder remembers its mixer. AirWatch treats a mixer as heard while one of these decoders is
    // unreleased.
    Channel* m = live(mixer);
    Channel* d = live(decoder);
    if (!m || !d)
        return false;
    m->sources.push_back(decoder);
    d->mixer = mixer;
    return true;
}

Handle FakeAudio::setSync(Handle ch, audio::SyncType type, audio::SyncCallback onSync)
{
    // The call line says "setSync free" for FREE and "setSync mixend" for any other type.
    calls.push_back(line(type == audio::SyncType::Free ? "setSync free" : "setSync mixend", ch));
    Channel* c = live(ch);
    if (!c)
        return 0;
    c->syncs.emplace_back(type, std::move(onSync));
    // 1000 plus the index on this channel: first sync 1000, second 1001, matching fireSync and
    // streamFree.
    return Handle(1000 + c->syncs.size() - 1);
}

bool FakeAudio::setVolume(Handle ch, float volume)
{
    calls.push_back(line("setVolume", ch) + " " + std::to_string(volume));
    Channel* c = live(ch);
    if (!c)
        return false;
    c->volume = volume;
    // Zeroing both times cancels a running slide, so currentVolume answers the new value at once.
    c->slideEnd = c->slideStart = 0;
    return true;
}

bool FakeAudio::slideVolume(Handle ch, float volume, int durationMs)
{
    calls.push_back(line("slideVolume", ch) + " " + std::to_string(volume) + " " + std::to_string(durationMs));
    Channel* c = live(ch);
    if (!c)
        return false;
    // Starts from the volume heard now, so a slide interrupted at 0.4 goes on from 0.4 instead of
    // jumping.
    c->slideFrom = currentVolume(ch);
    c->slideTo = volume;
    c->slideStart = platform::monotonicMs();
    c->slideEnd = c->slideStart + durationMs;
    // Stores the target at once, so reads after slideEnd answer it.
    c->volume = volume;
    return true;
}

bool FakeAudio::isSliding(Handle ch)
{
    Channel* c = live(ch);
    if (!c)
        return false;
    // slidesNeverEnd keeps this true, so tests can check that the player's wait for a fade is
    // bounded.
    return slidesNeverEnd || platform::monotonicMs() < c->slideEnd;
}

bool FakeAudio::play(Handle ch, bool restart)
{
    // restart is only recorded.
    calls.push_back(line("play", ch) + (restart ? " restart" : ""));
    Channel* c = live(ch);
    if (!c)
        return false;
    c->playing = true;
    return true;
}

bool FakeAudio::stop(Handle ch)
{
    calls.push_back(line("stop", ch));
    Channel* c = live(ch);
    if (!c)
        return false;
    c->playing = false;
    return true;
}

bool FakeAudio::setPosition(Handle ch, uint64_t bytePosition)
{
    calls.push_back(line("setPosition", ch) + " " + std::to_string(bytePosition));
    // Position is not tracked: this records the call and succeeds for a live channel.
    return live(ch) != nullptr;
}

bool FakeAudio::streamFree(Handle ch)
{
    calls.push_back(line("streamFree", ch));
    Channel* c = live(ch);
    if (!c)
        return false;
    // Freed before the syncs run, so a FREE callback sees the channel released.
    c->freed = true;
    c->playing = false;
    // Released: the FREE syncs fire, as the library does.
    auto syncs = c->syncs;
    for (size_t i = 0; i < syncs.size(); ++i)
        if (syncs[i].first == audio::SyncType::Free && syncs[i].second)
            syncs[i].second(Handle(1000 + i), ch);
    return true;
}

int FakeAudio::fftData512(Handle ch, float* out)
{
    // Every request is logged, even for a released channel, so tests see which channel the
    // spectrum tried to read.
    fftChannels.push_back(ch);
    // Released or unknown: -1 with out untouched, so the previous data stays in the caller's
    // buffer.
    if (!live(ch))
        return -1;
    // Fills with the handle divided by 100 (handle 7 gives 0.07), so the buffer shows whose data
    // it holds.
    for (int i = 0; i < 256; ++i)
        out[i] = float(ch) / 100.0f;
    return 256 * int(sizeof(float));
}
