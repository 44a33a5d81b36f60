#pragma once
// A 44 100 Hz stereo mixer channel that sums its decoding sources, each at its own volume.
// It ends once a source has played to its end and no source is left playing; a source released
// by the engine before its end does not end the mixer.
//
// Threads: sources_ is guarded by the output device lock (OutputDevice::Lock): the engine edits
// it under that lock, the output thread renders under it. scratch_ and sawEnd_ belong to the
// output thread (render()).
#include "channel.h"

#include <memory>
#include <vector>

namespace audio {

class Mixer final : public Channel {
public:
    Mixer() : Channel(ChannelType::Mixer) { scratch_.resize(16384 * kChannels); }

    size_t render(float* out, size_t frames) override;

    // Under the output device lock.
    void addSource(std::shared_ptr<Channel> source);
    std::shared_ptr<Channel> removeSource(const Channel* source);
    std::vector<std::shared_ptr<Channel>> takeSources();
    bool hasSource(const Channel* source) const;

private:
    std::vector<std::shared_ptr<Channel>> sources_;  // under the output device lock
    // Output thread only (sized here before the mixer plays):
    std::vector<float> scratch_;
    bool sawEnd_ = false;
};

}  // namespace audio
