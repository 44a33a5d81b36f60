#include "output_sdl.h"

#include <algorithm>
#include <utility>
#include <string>

namespace audio {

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
    want.samples = 1024;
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
        ch->history.push(scratch_.data(), n);
        applyVolume(scratch_.data(), n, ch->volume, now);
        for (size_t i = 0; i < n * kChannels; ++i)
            out[i] += scratch_[i];
    }
}

}  // namespace audio
