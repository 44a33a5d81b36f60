#pragma once
// Watches what the scripted audio library has on air, every 10 ms of virtual time: the longest
// silence (no network stream and no local source playing), and each contingency item (a mixer
// fed from "Audios") with how long it was heard and whether it played to its end. Optionally
// ends each item after itemMs, as its file would.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "clock.h"
#include "fake_audio.h"
#include "timer.h"

class AirWatch {
public:
    struct Item {
        audio::Handle mixer = 0;
        int64_t onAt = 0;
        int64_t offAt = -1;  // -1: still on air
        bool toItsEnd = false;
    };

    explicit AirWatch(FakeAudio& audio, int64_t itemMs = 0) : audio_(audio), itemMs_(itemMs)
    {
        probe_.onTimer = [this] { look(); };
        probe_.setEnabled(true);
    }

    // Silence counts from here (the stream is expected on air now).
    void startMeasuring()
    {
        measuring_ = true;
        silentSince_ = -1;
        longest_ = 0;
    }
    int64_t longestSilenceMs() const { return longest_; }
    const std::vector<Item>& items() const { return items_; }

    // Items taken off the air before they had been heard for minMs, other than at their end.
    std::vector<Item> cutShort(int64_t minMs = 3000) const
    {
        std::vector<Item> out;
        for (const Item& i : items_)
            if (i.offAt >= 0 && !i.toItsEnd && i.offAt - i.onAt < minMs)
                out.push_back(i);
        return out;
    }

    // Whether an item is on air now.
    bool itemOnAir() const
    {
        return std::any_of(items_.begin(), items_.end(), [](const Item& i) { return i.offAt < 0; });
    }

private:
    // A mixer is heard while one of its decoders is: the player stops an item by its decoder.
    bool fed(const FakeAudio::Channel& mixer) const
    {
        for (audio::Handle d : mixer.sources) {
            auto it = audio_.channels.find(d);
            if (it != audio_.channels.end() && !it->second.freed)
                return true;
        }
        return false;
    }

    bool isItem(const FakeAudio::Channel& mixer) const
    {
        for (audio::Handle d : mixer.sources) {
            auto it = audio_.channels.find(d);
            if (it != audio_.channels.end() && it->second.source.find("/Audios/") != std::string::npos)
                return true;
        }
        return false;
    }

    void look()
    {
        const int64_t now = platform::monotonicMs();
        bool audible = false;
        for (auto& [h, ch] : audio_.channels) {
            bool heard = ch.playing && !ch.freed && !ch.ended;
            if (ch.kind == FakeAudio::Kind::Url || ch.kind == FakeAudio::Kind::Hls) {
                audible = audible || heard;
                continue;
            }
            if (ch.kind != FakeAudio::Kind::Mixer)
                continue;
            heard = heard && fed(ch);
            audible = audible || heard;
            auto it = open_.find(h);
            if (heard && it == open_.end() && isItem(ch)) {
                open_[h] = items_.size();
                items_.push_back(Item{h, now});
            } else if (it != open_.end() && !heard) {
                items_[it->second].offAt = now;
                items_[it->second].toItsEnd = ch.ended;
                open_.erase(it);
            } else if (it != open_.end() && itemMs_ > 0 && now - items_[it->second].onAt >= itemMs_) {
                audio_.fireSync(h, audio::SyncType::MixTimeEnd);
            }
        }
        if (!measuring_)
            return;
        if (audible) {
            silentSince_ = -1;
            return;
        }
        if (silentSince_ < 0)
            silentSince_ = now;
        longest_ = std::max(longest_, now - silentSince_ + kStepMs);
    }

    static constexpr int kStepMs = 10;
    FakeAudio& audio_;
    int64_t itemMs_;
    Timer probe_{kStepMs, false};
    std::map<audio::Handle, size_t> open_;  // items on air: index into items_
    std::vector<Item> items_;
    bool measuring_ = false;
    int64_t silentSince_ = -1;
    int64_t longest_ = 0;
};
