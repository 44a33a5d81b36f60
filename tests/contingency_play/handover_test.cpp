// The moment the stream comes back: a contingency item never goes on air for a fraction of a
// second before it. The delay and the reconnect check come due together (in either order), and a
// play pressed in an outage whose delay has already run out. Scripted audio library on virtual
// time; what is on air is watched every 10 ms.
#include <memory>

#include "air_watch.h"
#include "clock.h"
#include "contingency_play_fixture.h"
#include "pngbutton.h"
#include "scripted_server.h"

namespace {

constexpr int64_t kFillMs = 400;      // an answered stream fills its buffer in this long
constexpr int64_t kHandoverMs = 1500;  // what a start under way may add to the delay
constexpr int64_t kItemMinMs = 3000;  // no item is heard for less, unless it plays to its end

}  // namespace

class Handover : public ContingencyFixture {
protected:
    using Down = ScriptedServer::Down;

    TfrmPrincipal& startPlaying()
    {
        TfrmPrincipal& w = start();
        std::vector<Row> rows;
        for (int n = 1; n <= 4; ++n)
            rows.push_back(Row{QString::number(n)});
        fill(w, rows);
        emit w.BAtivar->clicked();
        advance(500);
        EXPECT_TRUE(blnStreaming);
        return w;
    }

    // The stream is lost while it plays, its audio dry for dryMs already: its download ends,
    // and once the loss is noticed it is released.
    void loseStream(TfrmPrincipal& w, int64_t dryMs = 0)
    {
        const audio::Handle stream = w.hCanal;
        audio.channel(stream)->silentMs = dryMs;
        audio.fireDownload(stream, 0);
        vtime::settle();
        audio.streamFree(stream);
    }

    void nextCase()
    {
        server.backAt(0);
        window.reset();
        audio = FakeAudio();
        vtime::settle();
    }

    ScriptedServer server{audio, kFillMs};
};

// The stream is lost, and the server is back just before, at, or just after the moment the delay
// runs out; the reconnect check comes due 0.3 s before the delay, with it, or 0.3 s after it. No
// contingency item is cut before 3 s, and the silence never passes the delay + 1.5 s; a server
// back by then plays with no item in between, and one still down gets contingency.
TEST_F(Handover, TheStreamBackAsTheDelayRunsOutHasNoFlashOfContingency)
{
    struct Order {
        const char* what;
        int delayMs;     // the delay's length: 10.3 s lets the check (every 10 s) come first
        int64_t dryMs;   // how long the audio had been dry at the loss notice
    };
    const Order orders[] = {
        {"the check 0.3 s before the delay", 10300, 0},
        {"the check and the delay together", 10000, 0},
        {"the check 0.3 s after the delay", 10000, 300},
    };
    for (const Order& o : orders) {
        for (const Down how : {Down::Holds, Down::Refuses}) {
            for (const int64_t backMs : {int64_t(-300), int64_t(0), int64_t(300)}) {
                SCOPED_TRACE(::testing::Message()
                             << o.what << (how == Down::Holds ? ", held" : ", refused")
                             << " until " << backMs << " ms from the delay's end");
                TfrmPrincipal& w = startPlaying();
                w.TimerContingencia.setInterval(o.delayMs);
                AirWatch watch(audio);
                server.down(how);
                advance(20);
                watch.startMeasuring();
                const int64_t lostAt = platform::monotonicMs();
                loseStream(w, o.dryMs);
                const int64_t delayEnd = lostAt + o.delayMs - o.dryMs;
                server.backAt(delayEnd + backMs);

                advance(delayEnd + 12000 - platform::monotonicMs());
                EXPECT_TRUE(blnStreaming) << "the stream once its server is back";
                EXPECT_TRUE(watch.cutShort(kItemMinMs).empty())
                    << "an item cut after " << (watch.cutShort().empty() ? 0 : watch.cutShort()[0].offAt
                                                                                      - watch.cutShort()[0].onAt)
                    << " ms";
                EXPECT_LE(watch.longestSilenceMs(), o.delayMs + kHandoverMs);
                // Back before the delay's end, or held until a moment after it: the start under
                // way plays and no item is heard. Still refusing after the delay's end:
                // contingency until the next check. (Back at the very moment: either.)
                if (backMs < 0 || how == Down::Holds) {
                    EXPECT_TRUE(watch.items().empty()) << "an item before the stream";
                } else if (backMs > 0) {
                    EXPECT_FALSE(watch.items().empty()) << "contingency while the server refused";
                }
                nextCase();
            }
        }
    }
}

// The stream is lost, the delay runs out and contingency plays; the operator presses stop, then
// play while the server is still down. The outage is known: contingency within 1.5 s of the
// play (as soon as the start fails, or after 1.5 s of a held start), never a new delay, and the
// stream is tried on until it is back, when it takes over.
TEST_F(Handover, PlayInAKnownOutageGoesToContingencyWithinTheHandover)
{
    for (const Down how : {Down::Refuses, Down::Holds}) {
        SCOPED_TRACE(how == Down::Holds ? "a held server" : "404");
        TfrmPrincipal& w = startPlaying();
        server.down(how);
        advance(20);
        loseStream(w);
        advance(10000 + 2000);
        ASSERT_TRUE(blnContingencia) << "the delay ran out";

        emit w.BDesativar->clicked();
        advance(2000);
        ASSERT_FALSE(blnContingencia);
        AirWatch watch(audio);
        watch.startMeasuring();  // the silence of the stop is the operator's
        const int64_t playAt = platform::monotonicMs();
        emit w.BAtivar->clicked();
        while (!watch.itemOnAir() && platform::monotonicMs() - playAt < 15000)
            advance(10);
        const int64_t toItem = platform::monotonicMs() - playAt;
        EXPECT_LE(toItem, kHandoverMs + 20) << "contingency after the play";
        EXPECT_TRUE(blnContingencia);

        // Tried on while contingency plays; back at last, the stream takes over.
        const int opensBefore = server.opens();
        advance(25000);
        EXPECT_GE(server.opens() - opensBefore, 2) << "the stream was tried on";
        EXPECT_TRUE(blnContingencia);
        server.backAt(platform::monotonicMs() + 1000);
        advance(12000);
        EXPECT_TRUE(blnStreaming) << "the stream once its server is back";
        EXPECT_TRUE(watch.cutShort(kItemMinMs).empty());
        EXPECT_LE(watch.longestSilenceMs(), kHandoverMs + 20);
        nextCase();
    }
}
