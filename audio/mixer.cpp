/*
 * Sums the sources' blocks into one output: each source not yet ended renders into a shared
 * scratch buffer, is pushed to its history, scaled by its volume and added in. The mixer ends
 * itself once a source has been seen ending and none still plays; until then it returns full
 * blocks.
 */
#include "mixer.h"

#include <algorithm>
#include <utility>

namespace audio {

size_t Mixer::render(float* out, size_t frames)
{
    if (ended())
        return 0;
    std::fill_n(out, frames * kChannels, 0.0f);
    if (scratch_.size() < frames * kChannels)
        scratch_.resize(frames * kChannels);  // only for an output block larger than any seen
    const int64_t now = nowNs();
    bool anyPlaying = false;
    size_t rendered = 0;  // frames that carry a source's samples
    for (const auto& src : sources_) {
        if (src->ended())
            continue;
        const size_t n = src->render(scratch_.data(), frames);
        src->history.push(scratch_.data(), n, now);
        applyVolume(scratch_.data(), n, src->volume, now);
        // A source that returns fewer frames leaves the rest at zero: 300 of 512 leaves frames 300
        // to 511 silent.
        for (size_t i = 0; i < n * kChannels; ++i)
            out[i] += scratch_[i];
        rendered = std::max(rendered, n);
        if (src->ended())
            sawEnd_ = true;
        else
            anyPlaying = true;
    }
    // sawEnd_ lasts across calls, so a block with no playing sources after an earlier end also
    // ends the mixer.
    if (sawEnd_ && !anyPlaying) {
        // The block where the last source ends still carries its final samples.
        markEnded();
        return rendered;
    }
    return frames;
}

void Mixer::addSource(std::shared_ptr<Channel> source)
{
    sources_.push_back(std::move(source));
}

std::shared_ptr<Channel> Mixer::removeSource(const Channel* source)
{
    auto it = std::find_if(sources_.begin(), sources_.end(), [&](const auto& s) { return s.get() == source; });
    if (it == sources_.end())
        return nullptr;
    auto keep = std::move(*it);
    sources_.erase(it);
    return keep;
}

std::vector<std::shared_ptr<Channel>> Mixer::takeSources()
{
    return std::exchange(sources_, {});
}

bool Mixer::hasSource(const Channel* source) const
{
    return std::any_of(sources_.begin(), sources_.end(), [&](const auto& s) { return s.get() == source; });
}

}  // namespace audio
