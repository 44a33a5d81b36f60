#pragma once
// The stream's server as the scripted audio library sees it: up, down (holding each new
// connection, or refusing it) until a given moment, and a buffer that takes a while to fill once
// the server has answered. Virtual time.
#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "clock.h"
#include "fake_audio.h"
#include "timer.h"

class ScriptedServer {
public:
    enum class Down { Holds, Refuses };

    // fillMs: how long an answered stream takes to pass its pre-buffer threshold.
    ScriptedServer(FakeAudio& audio, int64_t fillMs) : audio_(audio), fillMs_(fillMs) {}

    // Every stream opened from now on fills in fillMs.
    void slowFill()
    {
        audio_.onStreamCreated = [](FakeAudio::Channel& ch) { ch.download = 0; };
        auto firstLook = std::make_shared<std::map<const void*, int64_t>>();
        audio_.onPositionQuery = [firstLook, fill = fillMs_](FakeAudio::Channel& ch) {
            const int64_t now = platform::monotonicMs();
            const int64_t since = firstLook->emplace(&ch, now).first->second;
            ch.download = now - since >= fill ? ch.end : 0;
        };
    }

    // From now on the server is down until back(): a held connection is answered once it is back;
    // a refused one fails at once.
    void down(Down how)
    {
        slowFill();
        backAt_ = INT64_MAX;
        audio_.openDelayMs = [this, how](const std::string&) {
            if (how == Down::Refuses)
                return int64_t(0);
            return backAt_ == INT64_MAX ? int64_t(-1) : std::max<int64_t>(0, backAt_ - platform::monotonicMs());
        };
        audio_.refuseUrl = audio_.refuseHls = how == Down::Refuses;
    }

    // The server is back at that moment (now, or later).
    void backAt(int64_t at)
    {
        backAt_ = at;
        timer_.setEnabled(false);
        if (at <= platform::monotonicMs()) {
            audio_.refuseUrl = audio_.refuseHls = false;
            return;
        }
        timer_.setInterval(int(at - platform::monotonicMs()));
        timer_.onTimer = [this] {
            timer_.setEnabled(false);
            audio_.refuseUrl = audio_.refuseHls = false;
        };
        timer_.setEnabled(true);
    }

    // Network opens asked for so far.
    int opens() const { return audio_.count("openUrl"); }

private:
    FakeAudio& audio_;
    int64_t fillMs_;
    int64_t backAt_ = INT64_MAX;
    Timer timer_{1, false};
};
