#pragma once
// The one SDL2 output device (44 100 Hz stereo float). Its callback renders every playing
// channel, records what each played for the FFT and applies its volume per block.
//
// Threads: the engine opens/closes it and edits the playing list; the SDL thread runs the
// callback. playing_ (and every mixer's source list) is guarded by the SDL device lock, taken
// through Lock; the callback takes no other lock and calls nothing outside the engine. scratch_
// belongs to the output thread once the device runs.
#include "audio_library.h"
#include "channel.h"

#include <SDL2/SDL.h>

#include <memory>
#include <vector>

namespace audio {

class OutputDevice {
public:
    // device -1 (or 1): the default output. Null with `err` set when nothing can be opened.
    static std::unique_ptr<OutputDevice> open(int device, Error& err);
    ~OutputDevice();
    OutputDevice(const OutputDevice&) = delete;
    OutputDevice& operator=(const OutputDevice&) = delete;

    class Lock {
    public:
        explicit Lock(OutputDevice& d) : id_(d.id_) { SDL_LockAudioDevice(id_); }
        ~Lock() { SDL_UnlockAudioDevice(id_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        SDL_AudioDeviceID id_;
    };

    // Under Lock.
    void add(std::shared_ptr<Channel> channel);
    std::shared_ptr<Channel> remove(const Channel* channel);
    bool contains(const Channel* channel) const;
    std::vector<std::shared_ptr<Channel>> takeAll();

private:
    OutputDevice() = default;
    static void SDLCALL callback(void* self, Uint8* stream, int len);
    void mix(float* out, size_t frames);

    SDL_AudioDeviceID id_ = 0;
    bool subsystemUp_ = false;
    std::vector<std::shared_ptr<Channel>> playing_;  // under the device lock
    std::vector<float> scratch_;  // sized by open() while paused; then the output thread's only
};

}  // namespace audio
