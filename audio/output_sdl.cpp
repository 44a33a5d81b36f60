#include "output_sdl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace audio {

namespace {

// 46 ms a block: the callback (and the decoder behind it) wakes about 22 times a second, well
// within the 500 ms playback buffer.
constexpr int kBlockFrames = 2048;

// SDL's disk driver writes one block per SDL_DISKAUDIODELAY ms when that is set: captures keep
// real-time pace only with a block of that length.
int blockFrames()
{
    const char* driver = SDL_GetCurrentAudioDriver();
    const char* delay = SDL_getenv("SDL_DISKAUDIODELAY");
    if (!driver || std::strcmp(driver, "disk") != 0 || !delay)
        return kBlockFrames;
    const long ms = std::strtol(delay, nullptr, 10);
    if (ms <= 0)
        return kBlockFrames;
    int frames = 256;
    while (frames < kBlockFrames && frames * 1000L < ms * kRate)
        frames *= 2;
    return frames;
}

}  // namespace

std::unique_ptr<OutputDevice> OutputDevice::open(int device, Error& err)
{
    std::unique_ptr<OutputDevice> d(new OutputDevice);
    // SDL would otherwise turn SIGINT and SIGTERM into quit events nobody reads, and a session
    // ending could no longer stop the player.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        err = Error::Driver;
        return nullptr;
    }
    d->subsystemUp_ = true;
    const char* name = nullptr;
    std::string chosen;
    if (device > 1) {
        const char* n = SDL_GetAudioDeviceName(device - 1, 0);
        if (!n) {
            err = Error::Driver;
            return nullptr;
        }
        chosen = n;
        name = chosen.c_str();
    }
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = AUDIO_F32SYS;
    want.channels = kChannels;
    want.samples = blockFrames();
    want.callback = &OutputDevice::callback;
    want.userdata = d.get();
    SDL_AudioSpec have{};
    d->id_ = SDL_OpenAudioDevice(name, 0, &want, &have, 0);  // SDL converts to what the device takes
    if (d->id_ == 0) {
        err = Error::Driver;
        return nullptr;
    }
    // Still paused: the callback cannot run yet.
    d->scratch_.resize(size_t(std::max<int>(have.samples, want.samples)) * 2 * kChannels);
    SDL_PauseAudioDevice(d->id_, 0);
    return d;
}

OutputDevice::~OutputDevice()
{
    if (id_ != 0)
        SDL_CloseAudioDevice(id_);  // waits for the callback to return
    if (subsystemUp_)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void OutputDevice::add(std::shared_ptr<Channel> channel)
{
    if (!contains(channel.get()))
        playing_.push_back(std::move(channel));
}

std::shared_ptr<Channel> OutputDevice::remove(const Channel* channel)
{
    auto it = std::find_if(playing_.begin(), playing_.end(), [&](const auto& c) { return c.get() == channel; });
    if (it == playing_.end())
        return nullptr;
    auto keep = std::move(*it);
    playing_.erase(it);
    return keep;
}

bool OutputDevice::contains(const Channel* channel) const
{
    return std::any_of(playing_.begin(), playing_.end(), [&](const auto& c) { return c.get() == channel; });
}

std::vector<std::shared_ptr<Channel>> OutputDevice::takeAll()
{
    return std::exchange(playing_, {});
}

void SDLCALL OutputDevice::callback(void* self, Uint8* stream, int len)
{
    // SDL holds the device lock while calling us.
    static_cast<OutputDevice*>(self)->mix(reinterpret_cast<float*>(stream), size_t(len) / (sizeof(float) * kChannels));
}

void OutputDevice::mix(float* out, size_t frames)
{
    std::fill_n(out, frames * kChannels, 0.0f);
    if (scratch_.size() < frames * kChannels)
        return;  // never allocate on this thread; the device was opened for this size
    const int64_t now = nowNs();
    for (const auto& ch : playing_) {
        if (ch->ended())
            continue;
        const size_t n = ch->render(scratch_.data(), frames);
        ch->history.push(scratch_.data(), n, now);
        applyVolume(scratch_.data(), n, ch->volume, now);
        for (size_t i = 0; i < n * kChannels; ++i)
            out[i] += scratch_[i];
    }
}

}  // namespace audio
