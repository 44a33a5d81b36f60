// A whole outage on virtual time: the stream is lost, the delay and the reconnect check come due
// in the same tick, and every reconnect attempt meets a server that holds it. Contingency must
// play on, item after item, whatever the attempts do.
#include <algorithm>
#include <map>
#include <set>

#include "clock.h"
#include "contingency_play_fixture.h"

namespace {

constexpr int64_t kItemMs = 2000;  // every item plays this long, then its mixer ends

// Watches what is on air every 10 ms: ends each item kItemMs after it began to play, and
// measures the longest stretch with nothing audible (no stream playing, no item whose end has
// not come yet).
class AirWatch {
public:
    AirWatch(TfrmPrincipal& w, FakeAudio& audio) : w_(w), audio_(audio)
    {
        probe_.onTimer = [this] { look(); };
        probe_.setEnabled(true);
    }

    void startMeasuring() { measuring_ = true; silentSince_ = -1; }
    int64_t longestSilenceMs() const { return longest_; }
    int itemsStarted() const { return int(startedAt_.size()); }

private:
    void look()
    {
        const int64_t now = platform::monotonicMs();
        bool audible = false;
        for (auto& [h, ch] : audio_.channels) {
            if (ch.freed || !ch.playing)
                continue;
            if (ch.kind == FakeAudio::Kind::Url) {
                audible = true;
            } else if (ch.kind == FakeAudio::Kind::Mixer && !ended_.count(h)) {
                auto [it, first] = startedAt_.emplace(h, now);
                if (now - it->second >= kItemMs) {
                    ended_.insert(h);
                    audio_.fireSync(h, audio::SyncType::MixTimeEnd);
                } else {
                    audible = true;
                }
            }
        }
        if (!measuring_)
            return;
        if (audible) {
            silentSince_ = -1;
        } else {
            if (silentSince_ < 0)
                silentSince_ = now;
            longest_ = std::max(longest_, now - silentSince_);
        }
    }

    TfrmPrincipal& w_;
    FakeAudio& audio_;
    Timer probe_{10, false};
    std::map<audio::Handle, int64_t> startedAt_;
    std::set<audio::Handle> ended_;
    bool measuring_ = false;
    int64_t silentSince_ = -1;
    int64_t longest_ = 0;
};

}  // namespace

class Outage : public ContingencyFixture {};

TEST_F(Outage, ContingencyPlaysOnWhileEveryReconnectAttemptIsHeld)
{
    struct Case {
        const char* server;
        int64_t openMs;    // how long an open takes; -1: never answered
        bool fills;        // an open stream's buffer fills
        bool refused;      // every open refused at once (the control)
    };
    const Case cases[] = {
        {"accepts, then sends nothing", -1, false, false},
        {"sends headers, then nothing", 300, false, false},
        {"answers 404 (control)", 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        TfrmPrincipal& w = start();
        std::vector<Row> rows;
        for (int n = 1; n <= 4; ++n)
            rows.push_back(Row{QString::number(n)});
        fill(w, rows);
        ASSERT_EQ(w.TimerContingencia.interval(), 10000);
        ASSERT_EQ(w.TimerVerifica.interval(), 10000);

        w.PlayBASS(QStringLiteral("http://127.0.0.1:9/live"));
        advance(2000);
        ASSERT_TRUE(blnStreaming);
        const audio::Handle stream = w.hCanal;

        // From now on the stream server misbehaves.
        audio.openDelayMs = [&c](const std::string&) { return c.openMs; };
        audio.refuseUrl = audio.refuseHls = c.refused;
        audio.onStreamCreated = [&c](FakeAudio::Channel& ch) {
            if (!c.fills)
                ch.download = 0;
        };
        AirWatch watch(w, audio);
        // The loss: the download ends, and the stream plays out what it held and is released
        // long before the delay is over. Delay and check are armed in the same tick.
        audio.fireDownload(stream, 0);
        audio.streamFree(stream);
        // An attempt under way as the delay runs out gets 1.5 s to play before the list starts.
        advance(10000 + 1500 + 200);
        ASSERT_TRUE(blnContingencia) << "the delay started the list";
        watch.startMeasuring();
        advance(120000);

        EXPECT_LE(watch.longestSilenceMs(), 1500);
        EXPECT_GE(watch.itemsStarted(), 50) << "about one item every 2 s";
        EXPECT_TRUE(blnContingencia);
        window.reset();
        audio = FakeAudio();
        vtime::settle();
    }
}

// A stream is called lost seconds after its audio ran dry; the station has been silent since
// then, so the delay counts from there, not from the notice.
TEST_F(Outage, TheDelayCountsFromWhenTheStreamsAudioRanDry)
{
    for (const int64_t dryMs : {int64_t(0), int64_t(3000)}) {
        SCOPED_TRACE(dryMs);
        TfrmPrincipal& w = start();
        fill(w, {Row{QStringLiteral("1")}, Row{QStringLiteral("2")}});
        w.PlayBASS(QStringLiteral("http://127.0.0.1:9/live"));
        advance(2000);
        ASSERT_TRUE(blnStreaming);
        const audio::Handle stream = w.hCanal;
        audio.refuseUrl = audio.refuseHls = true;
        audio.channel(stream)->silentMs = dryMs;
        audio.fireDownload(stream, 0);
        advance(100);
        audio.streamFree(stream);
        advance(10000 - dryMs - 400);
        EXPECT_FALSE(blnContingencia) << "the delay is not over";
        advance(600);
        EXPECT_TRUE(blnContingencia) << "the delay, counted from the dry audio, is over";
        window.reset();
        audio = FakeAudio();
        vtime::settle();
    }
}
