// Silence counted from when it began: a block that ends while the stream is down goes straight
// back to contingency, a start that a server holds after a block or a switch runs alongside the
// contingency delay, and a reconnect check that comes during a block's first fades never cuts
// its first commercial. Scripted audio library on virtual time.
#include <QDir>
#include <QFile>
#include <functional>

#include "air_watch.h"
#include "commercials_fixture.h"
#include "scripted_server.h"

namespace {

constexpr int64_t kDelayMs = 10000;       // the delay of the fixture's settings file
constexpr int64_t kReconnectMs = 10000;   // the reconnect check's period
constexpr int64_t kHandoverMs = 1500;     // what a start under way may add to the delay
constexpr int64_t kItemMinMs = 3000;      // no item is heard for less, unless it plays to its end

}  // namespace

class BlockOutage : public CommercialsFixture {
protected:
    // The window 45 s before the 10:00 block (so that a loss has its whole delay before it), with
    // the block's three commercials and a contingency list of four items on disk.
    TfrmPrincipal& startEarly()
    {
        vtime::disable();
        vtime::enable(QDateTime(QDate(2026, 1, 5), QTime(9, 59, 15)));
        TfrmPrincipal& w = start();
        loadList(w, {{600, "C1"}, {600, "C2"}, {600, "C3"}});
        QDir(appFolder() + QStringLiteral("Audios")).removeRecursively();
        QDir(appFolder()).mkpath(QStringLiteral("Audios"));
        w.TimerAtualizaContigencia.setEnabled(false);
        w.cdsContingencia->EmptyDataSet();
        for (int n = 1; n <= 4; ++n) {
            appendContingencyRow(w, n, QString::number(n));
            QFile f(appFolder() + QStringLiteral("Audios/ID%1_song%1.mp3").arg(n));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        return w;
    }

    void nextCase()
    {
        window.reset();
        audio = FakeAudio();
        vtime::settle();
    }

    // A contingency item (a decoder of "Audios") created after handle `after` plays.
    bool itemOnAirAfter(audio::Handle after)
    {
        for (const auto& [h, ch] : audio.channels) {
            if (h <= after || ch.kind != FakeAudio::Kind::File || ch.freed
                || ch.source.find("/Audios/") == std::string::npos)
                continue;
            const FakeAudio::Channel* mixer = audio.channel(ch.mixer);
            if (mixer && mixer->playing && !mixer->freed)
                return true;
        }
        return false;
    }

    // The stream is lost while it plays: its download ends and it is released at once.
    void loseStream(TfrmPrincipal& w)
    {
        const audio::Handle stream = w.hCanal;
        audio.fireDownload(stream, 0);
        audio.streamFree(stream);
    }

    // Runs the block from its start to the end of its last commercial; the time of that end.
    int64_t playBlockToItsEnd(TfrmPrincipal& w)
    {
        advance(msUntil(QTime(10, 0, 1)) + 1000);
        EXPECT_TRUE(blnComercial) << "the block started";
        endCurrent(w);
        endCurrent(w);
        EXPECT_EQ(playedFiles().mid(playedFiles().size() - 3), QStringList({"C1", "C2", "C3"}));
        const int64_t end = platform::monotonicMs();
        audio.fireSync(w.hMixer, audio::SyncType::MixTimeEnd);
        return end;
    }

    // From the block's start (10:00:01), each commercial heard for commercialMs; the time the
    // last one ended.
    int64_t playBlockOf(TfrmPrincipal& w, int64_t commercialMs)
    {
        advance(msUntil(QTime(10, 0, 1)) + 100);
        EXPECT_TRUE(blnComercial) << "the block started";
        advance(commercialMs - 100);
        for (int n = 1; n < 3; ++n) {
            endCurrent(w);
            advance(commercialMs - 100);
        }
        EXPECT_TRUE(blnComercial);
        EXPECT_EQ(playedFiles().mid(playedFiles().size() - 3), QStringList({"C1", "C2", "C3"}));
        const int64_t end = platform::monotonicMs();
        audio.fireSync(w.hMixer, audio::SyncType::MixTimeEnd);
        return end;
    }

    // Contingency items that went on air from that moment on.
    static int itemsFrom(const AirWatch& watch, int64_t from)
    {
        int n = 0;
        for (const AirWatch::Item& i : watch.items())
            n += i.onAt >= from ? 1 : 0;
        return n;
    }

    // Advances in 10 ms steps until done() or the bound; the time it took (the bound when never).
    int64_t timeUntil(const std::function<bool()>& done, int64_t boundMs)
    {
        const int64_t from = platform::monotonicMs();
        while (!done() && platform::monotonicMs() - from < boundMs)
            advance(10);
        return platform::monotonicMs() - from;
    }
};

// The stream is lost, the delay runs out and contingency plays; the block comes and ends while
// the server still refuses or holds every attempt. The block's end goes straight back to
// contingency while the stream is tried at once and then every reconnect period; a server back
// 1.4 s after the block's end is on air within one period.
TEST_F(BlockOutage, ABlockThatEndsInAnOutageGoesStraightBackToContingency)
{
    enum class Server { Refuses, Holds };
    struct Case {
        const char* what;
        Server server;
        bool backAfterBlock;
    };
    const Case cases[] = {
        {"404, the server stays down", Server::Refuses, false},
        {"a held server that stays held", Server::Holds, false},
        {"404, the server back 1.4 s after the block", Server::Refuses, true},
        {"a held server, back 1.4 s after the block", Server::Holds, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TfrmPrincipal& w = startEarly();
        playStream(w);
        if (c.server == Server::Refuses)
            audio.refuseUrl = audio.refuseHls = true;
        else
            audio.openDelayMs = [](const std::string&) { return int64_t(-1); };
        loseStream(w);
        // A held attempt under way as the delay runs out gets its handover wait first.
        advance(kDelayMs + kHandoverMs + 500);
        ASSERT_TRUE(blnContingencia) << "the delay ran out before the block";

        const int64_t blockEnd = playBlockToItsEnd(w);
        const audio::Handle lastCommercial = audio.channels.rbegin()->first;
        const int64_t toItem = timeUntil([&] { return itemOnAirAfter(lastCommercial); }, 30000);
        // 404: at once; a held attempt: its handover wait, after the end step and the last
        // commercial's fade (300 ms).
        EXPECT_LE(toItem, kHandoverMs + 300) << "silence after the block's end";
        EXPECT_TRUE(blnContingencia);
        EXPECT_FALSE(blnComercial);

        if (!c.backAfterBlock) {
            // Tried at once, then every period, while contingency plays on.
            const int opensBefore = audio.count("streamCreateUrl") + audio.count("openUrl");
            advance(3 * kReconnectMs + 100);
            EXPECT_GE(audio.count("streamCreateUrl") + audio.count("openUrl") - opensBefore, 3);
            EXPECT_TRUE(blnContingencia);
            nextCase();
            continue;
        }
        advance(blockEnd + 1400 - platform::monotonicMs());
        audio.refuseUrl = audio.refuseHls = false;
        audio.openDelayMs = {};  // new attempts answer at once; a held one stays held
        const int64_t back = platform::monotonicMs();
        const int64_t toStream = timeUntil([] { return blnStreaming.load(); }, 30000);
        EXPECT_LE(toStream, kReconnectMs + 300) << "the stream after the server came back";
        EXPECT_TRUE(blnStreaming);
        EXPECT_FALSE(blnContingencia);
        EXPECT_GE(platform::monotonicMs(), back);
        nextCase();
    }
}

// The stream plays before the block (or before a switch to the same entry), and then the server
// holds every new connection until a given moment. The contingency delay counts from when the
// station went silent and runs alongside the held start: contingency by the delay, and the stream
// takes over when it answers (before the delay: no contingency at all).
TEST_F(BlockOutage, AHeldStartRunsAlongsideTheDelayCountedFromTheSilence)
{
    enum class After { Block, Switch };
    struct Case {
        const char* what;
        After after;
        int64_t answersFromMs;  // the server answers from this long after the silence began
    };
    const Case cases[] = {
        {"after a block, the server answers from 15 s", After::Block, 15000},
        {"after a switch, the server answers from 15 s", After::Switch, 15000},
        {"after a block, the server answers from 6 s", After::Block, 6000},
        {"after a switch, the server answers from 6 s", After::Switch, 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TfrmPrincipal& w = startEarly();
        playStream(w);
        int64_t silenceAt = 0;
        int64_t answersAt = INT64_MAX;
        audio.openDelayMs = [&](const std::string&) {
            return std::max<int64_t>(0, answersAt - platform::monotonicMs());
        };
        if (c.after == After::Block) {
            answersAt = INT64_MAX / 2;  // held from now on
            silenceAt = playBlockToItsEnd(w);
            answersAt = silenceAt + c.answersFromMs;
        } else {
            // The switch fades the stream out (250 ms): the silence begins then.
            silenceAt = platform::monotonicMs() + 250;
            answersAt = silenceAt + c.answersFromMs;
            w.AtualizarNavegacao();
            vtime::settle();
            ASSERT_FALSE(blnStreaming) << "the switch faded the stream out";
        }
        const audio::Handle before = audio.channels.rbegin()->first;

        const int64_t toItem = timeUntil([&] { return itemOnAirAfter(before) || blnStreaming; }, 40000);
        if (c.answersFromMs < kDelayMs) {
            EXPECT_TRUE(blnStreaming) << "the stream answered within the delay";
            EXPECT_FALSE(itemOnAirAfter(before));
            EXPECT_GE(toItem, c.answersFromMs - 100);
            advance(kDelayMs);
            EXPECT_TRUE(blnStreaming);
            EXPECT_FALSE(itemOnAirAfter(before)) << "no contingency once the stream plays";
            nextCase();
            continue;
        }
        EXPECT_LE(toItem, kDelayMs + kHandoverMs + 300)
            << "contingency by the delay counted from the silence, and the held start's handover wait";
        EXPECT_TRUE(blnContingencia);
        const int64_t toStream = timeUntil([] { return blnStreaming.load(); }, 30000);
        EXPECT_LE(silenceAt + toItem + toStream, answersAt + kReconnectMs + 300)
            << "the stream takes over once it answers";
        EXPECT_TRUE(blnStreaming);
        nextCase();
    }
}

// The reconnect check comes due at every 50 ms of a block start's fades (the contingency item,
// then its mixer), while the server answers at once: the block's first commercial is never cut,
// the whole block plays, and the stream comes back after it.
TEST_F(BlockOutage, AReconnectCheckInsideTheBlockStartsFadesNeverCutsTheBlock)
{
    for (int offset = 10; offset <= 600; offset += 50) {
        SCOPED_TRACE(::testing::Message() << "the check " << offset << " ms into the fades");
        TfrmPrincipal& w = startEarly();
        playStream(w);
        connectivity.setConnected(false);  // the checks find no connection until the block starts
        loseStream(w);
        advance(kDelayMs + 500);
        ASSERT_TRUE(blnContingencia);

        advance(msUntil(QTime(10, 0, 0)) + 300);
        ASSERT_TRUE(w.TimerComercial.enabled()) << "the block is armed";
        w.TimerComercial.setEnabled(false);
        connectivity.setConnected(true);
        Timer check(offset, false);
        check.onTimer = [&] {
            check.setEnabled(false);
            w.RunEvent([&w] { w.TimerVerificaTimer(); });
        };
        check.setEnabled(true);
        w.RunEvent([&w] { w.TimerComercialTimer(); });
        ASSERT_TRUE(blnComercial);

        for (const char* name : {"C1", "C2", "C3"}) {
            SCOPED_TRACE(name);
            const audio::Handle mixer = w.hMixer;
            advance(3000);
            EXPECT_TRUE(blnComercial);
            EXPECT_EQ(w.hMixer, mixer) << "cut before its end";
            EXPECT_FALSE(audio.channel(mixer)->freed);
            for (const auto& [h, ch] : audio.channels) {
                if (ch.kind == FakeAudio::Kind::Url) {
                    EXPECT_FALSE(ch.playing && !ch.freed) << "a stream on air during the block";
                }
            }
            EXPECT_EQ(playedFiles().back(), name);
            endCurrent(w);
        }
        advance(2000);
        EXPECT_FALSE(blnComercial);
        EXPECT_TRUE(blnStreaming) << "the stream after the block";
        nextCase();
    }
}

using Down = ScriptedServer::Down;

// The stream is lost 9 s before the block's minute (the delay runs out as the block begins) or 9 s
// before its start (it runs out during the first commercial), and the server is back 2 s into the
// block or 1 s before its end, refusing or holding connections until then. After the last
// commercial the stream follows the block with no contingency item between them.
TEST_F(BlockOutage, TheStreamBackDuringTheBlockFollowsIt)
{
    struct Case {
        const char* what;
        int64_t lossBeforeStartMs;
        Down how;
        int64_t backIntoBlockMs;
    };
    const Case cases[] = {
        {"lost 9 s before the minute, 404 until 2 s into the block", 10000, Down::Refuses, 2000},
        {"lost 9 s before the minute, held until 1 s before the block's end", 10000, Down::Holds, 8000},
        {"lost 9 s before the start, 404 until 1 s before the block's end", 9000, Down::Refuses, 8000},
        {"lost 9 s before the start, held until 2 s into the block", 9000, Down::Holds, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TfrmPrincipal& w = startEarly();
        playStream(w);
        AirWatch watch(audio);
        ScriptedServer server(audio, 400);
        const int64_t blockStart = platform::monotonicMs() + msUntil(QTime(10, 0, 1));
        advance(blockStart - c.lossBeforeStartMs - platform::monotonicMs());
        server.down(c.how);
        watch.startMeasuring();
        loseStream(w);
        server.backAt(blockStart + c.backIntoBlockMs);

        const int64_t blockEnd = playBlockOf(w, 3000);
        const int64_t toStream = timeUntil([] { return blnStreaming.load(); }, 15000);
        EXPECT_LE(toStream, 1000) << "the stream after the block";
        EXPECT_TRUE(blnStreaming);
        EXPECT_EQ(watch.items().size(), 0u) << "contingency on air in the outage";
        EXPECT_EQ(itemsFrom(watch, blockEnd), 0) << "contingency between the block and the stream";
        EXPECT_LE(watch.longestSilenceMs(), kDelayMs + kHandoverMs);
        nextCase();
    }
}

// The operator switches 0.9 s before the block's minute to a stream that takes 3.75 s to fill, so
// the block gives the start up. That is no loss: after the block the start begins again and the
// stream follows the block with no contingency between them. A start that fails there (404), or
// that is held past the delay (which counts the silence, not the commercials), gets contingency.
TEST_F(BlockOutage, AStartThatTheBlockGaveUpIsNoLoss)
{
    enum class After { Up, Refuses, Holds };
    struct Case {
        const char* what;
        After after;
    };
    const Case cases[] = {
        {"the slow stream after the block", After::Up},
        {"404 from the block's end", After::Refuses},
        {"held from the block's end", After::Holds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TfrmPrincipal& w = startEarly();
        playStream(w);
        AirWatch watch(audio);
        ScriptedServer server(audio, 3750);
        server.slowFill();
        advance(msUntil(QTime(10, 0, 0)) - 900);
        watch.startMeasuring();
        w.AtualizarNavegacao();
        advance(100);
        ASSERT_FALSE(blnStreaming) << "the switch faded the stream out";
        ASSERT_TRUE(w.StreamStartPending());

        advance(msUntil(QTime(10, 0, 1)) - 1);
        if (c.after != After::Up)
            server.down(c.after == After::Refuses ? Down::Refuses : Down::Holds);
        playBlockOf(w, 4000);
        EXPECT_FALSE(watch.itemOnAir());
        if (c.after == After::Up) {
            const int64_t toStream = timeUntil([] { return blnStreaming.load(); }, 15000);
            EXPECT_LE(toStream, 3750 + 500) << "the stream after the block";
            EXPECT_TRUE(blnStreaming);
            EXPECT_EQ(watch.items().size(), 0u) << "contingency between the block and the stream";
            advance(kDelayMs + kHandoverMs);
            EXPECT_EQ(watch.items().size(), 0u);
        } else {
            const int64_t toItem = timeUntil([&] { return watch.itemOnAir(); }, 30000);
            // The silence before the block (the switch to the block's start, 1.65 s) counts; the
            // commercials do not.
            EXPECT_GE(toItem, kDelayMs - 2000) << "contingency without the delay";
            EXPECT_LE(toItem, kDelayMs + kHandoverMs) << "contingency by the delay";
            EXPECT_TRUE(blnContingencia);
        }
        EXPECT_LE(watch.longestSilenceMs(), kDelayMs + kHandoverMs);
        EXPECT_TRUE(watch.cutShort(kItemMinMs).empty());
        nextCase();
    }
}

// The stream is lost so that the delay runs out in the block's first second, between its minute
// and its start, or as it starts; the server refuses on. No contingency item sounds before the
// block, which plays whole, and contingency goes on at once after it while the stream is tried.
TEST_F(BlockOutage, ADelayThatRunsOutOnTheBlocksFirstSecondLeavesTheAirToTheBlock)
{
    for (const int64_t intoSecond : {int64_t(100), int64_t(500), int64_t(900), int64_t(1000)}) {
        SCOPED_TRACE(::testing::Message() << "the delay runs out " << intoSecond << " ms after the minute");
        TfrmPrincipal& w = startEarly();
        playStream(w);
        AirWatch watch(audio);
        ScriptedServer server(audio, 400);
        advance(msUntil(QTime(10, 0, 0)) + intoSecond - kDelayMs);
        server.down(Down::Refuses);
        watch.startMeasuring();
        loseStream(w);

        playBlockOf(w, 3000);
        EXPECT_EQ(watch.items().size(), 0u) << "contingency before the block";
        const int64_t toItem = timeUntil([&] { return watch.itemOnAir(); }, 15000);
        EXPECT_LE(toItem, kHandoverMs) << "contingency after the block";
        EXPECT_TRUE(blnContingencia);
        const int opensBefore = server.opens();
        advance(kReconnectMs + 100);
        EXPECT_GE(server.opens() - opensBefore, 1) << "the stream is tried on";
        EXPECT_TRUE(watch.cutShort(kItemMinMs).empty());
        EXPECT_LE(watch.longestSilenceMs(), kDelayMs + kHandoverMs);
        nextCase();
    }
}
