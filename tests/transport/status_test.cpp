// The status line, the connection check at the end of each pass and the reconnect check, with
// the scripted audio library on virtual time.
#include <QFrame>
#include <algorithm>

#include "clock.h"
#include "defer.h"
#include "led_label.h"
#include "memtable.h"
#include "player_fixture.h"
#include "pngbutton.h"

class StatusLine : public PlayerFixture {
protected:
    TfrmPrincipal& start(const QStringList& entries = {"Um|http://h1:8000/a||", "Dois|http://h2:8000/b||"})
    {
        writeSettings(settingsWith(entries));
        TfrmPrincipal& w = build();
        advance(1000);
        audio.calls.clear();
        passes = 0;
        QObject::connect(w.LabelStatus, &LedLabel::passEnded, [this] { ++passes; });
        return w;
    }
    void play(TfrmPrincipal& w)
    {
        emit w.BAtivar->clicked();
        vtime::settle();
    }
    int passes = 0;
};

TEST_F(StatusLine, TextsAreCapitalsWithoutAccentsAndScrollInFromTheRight)
{
    struct Case {
        QString input;
        bool scroll;
        QString shown;
    };
    const Case cases[] = {
        {"Rádio Nº 1 - Executando lista de contingência - Música Ação", true,
         QString(42, u' ') + "RADIO NO 1 - EXECUTANDO LISTA DE CONTINGENCIA - MUSICA ACAO"},
        {"è ñ ß ok 1-2", true, QString(42, u' ') + "è ñ ß OK 1-2"},
        {"", true, QString(42, u' ')},
        {"Centro ç", false, "CENTRO C"},
    };
    TfrmPrincipal& w = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        w.LabelStatus->setStep(5);
        w.ExibeStatus(c.input, c.scroll);
        EXPECT_EQ(w.LabelStatus->text(), c.shown);
        EXPECT_EQ(w.LabelStatus->step(), 0);
        EXPECT_EQ(w.LabelStatus->autoScroll(), c.scroll);
        EXPECT_EQ(w.LabelStatus->alignment(), c.scroll ? LedLabel::Alignment::Left : LedLabel::Alignment::Center);
    }
    EXPECT_EQ(cases[0].shown.size() - 42, 59);
}

TEST_F(StatusLine, ExibeStatusLetsPendingWorkRunBeforeItReturns)
{
    TfrmPrincipal& w = start();
    bool ran = false;
    defer([&] { ran = true; });
    w.ExibeStatus("x", true);
    EXPECT_TRUE(ran);
}

TEST_F(StatusLine, APassLastsTextLengthPlus43StepsAndANewTextRestartsIt)
{
    TfrmPrincipal& w = start();
    w.ExibeStatus("Rádio Nº 1 - Executando lista de contingência - Música Ação", true);
    advance(101 * 300);
    EXPECT_EQ(passes, 0);
    EXPECT_EQ(w.LabelStatus->step(), 101);
    advance(300);  // 102 steps, 30.6 s
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(w.LabelStatus->step(), 0);

    // A new text half-way restarts the pass at step 0 with the new text.
    advance(50 * 300);
    w.ExibeStatus("abc", true);
    EXPECT_EQ(w.LabelStatus->step(), 0);
    advance(45 * 300);
    EXPECT_EQ(passes, 1);
    advance(300);  // (3 + 43) steps after the new text
    EXPECT_EQ(passes, 2);
}

TEST_F(StatusLine, PassesWithoutConnectionLatchSemInternet)
{
    TfrmPrincipal& w = start();
    connectivity.setConnected(false);
    w.ExibeStatus("", true);  // 43 steps, 12.9 s a pass
    advance(12900);
    ASSERT_EQ(passes, 1);
    EXPECT_TRUE(w.SemInternet);
    EXPECT_TRUE(w.TimerVerifica.enabled());
    EXPECT_TRUE(w.TimerContingencia.enabled());

    // The second pass starts nothing, even once the stop command has switched both off.
    w.BDesativarClick();
    advance(12900);
    ASSERT_EQ(passes, 2);
    EXPECT_TRUE(w.SemInternet);
    EXPECT_FALSE(w.TimerVerifica.enabled());
    EXPECT_FALSE(w.TimerContingencia.enabled());

    // A pass with a connection starts nothing either, and leaves the latch.
    connectivity.setConnected(true);
    advance(12900);
    EXPECT_EQ(passes, 3);
    EXPECT_TRUE(w.SemInternet);
    EXPECT_FALSE(w.TimerVerifica.enabled());
    EXPECT_EQ(audio.count("streamCreateUrl"), 0);
}

TEST_F(StatusLine, NoPassEndsBeforeTheFirstSourceStarts)
{
    TfrmPrincipal& w = start();
    connectivity.setConnected(false);
    advance(60000);
    EXPECT_EQ(passes, 0);
    EXPECT_FALSE(w.SemInternet);
    EXPECT_FALSE(w.TimerVerifica.enabled());
}

TEST_F(StatusLine, ReconnectCheckPlaysTheEntryCurrentWhenItsBodyRuns)
{
    TfrmPrincipal& w = start();
    w.TimerVerificaTimer();  // the body is queued
    emit w.BAvancarStreaming->clicked();  // the list moves before the queued bodies run
    w.cdsListaUrl->Edit();
    w.cdsListaUrl->setValue("Caminho", QStringLiteral("\thttp://h2:8000/b2 "));
    w.cdsListaUrl->Post();
    vtime::settle();
    EXPECT_EQ(audio.count("streamCreateUrl http://h1:8000/a"), 0);
    EXPECT_EQ(audio.count("streamCreateUrl http://h2:8000/b2"), 2) << "the check and the switch";

    // Without a connection the check does nothing and the timer runs on.
    audio.calls.clear();
    connectivity.setConnected(false);
    w.TimerVerifica.setEnabled(true);
    advance(30000);
    EXPECT_EQ(audio.count("streamCreateUrl"), 0);
    EXPECT_TRUE(w.TimerVerifica.enabled());
}

TEST_F(StatusLine, LossWhileStreamingCountsTheDelayFromTheFirstNoticeAndReconnects)
{
    TfrmPrincipal& w = start();
    play(w);
    const audio::Handle first = w.hCanal;
    ASSERT_TRUE(blnStreaming);
    audio.calls.clear();
    std::vector<int64_t> delayFired, checks;
    QObject::connect(&w.TimerContingencia, &Timer::timeout, [&] { delayFired.push_back(platform::monotonicMs()); });
    QObject::connect(&w.TimerVerifica, &Timer::timeout, [&] { checks.push_back(platform::monotonicMs()); });

    advance(1000);
    connectivity.setConnected(false);
    const int64_t t0 = platform::monotonicMs();
    audio.fireDownload(first, 0);  // first notice: the download ended
    vtime::settle();
    ASSERT_TRUE(w.TimerVerifica.enabled());
    ASSERT_TRUE(w.TimerContingencia.enabled());

    // More notices meanwhile: another download end, and the end of a pass without connection.
    advance(4000);
    audio.fireDownload(first, 0);
    advance(40 * 1000);
    EXPECT_TRUE(w.SemInternet) << "a pass ended without connection";
    ASSERT_FALSE(delayFired.empty());
    EXPECT_EQ(delayFired[0] - t0, 10000) << "the delay counts from the first notice";
    ASSERT_GE(checks.size(), 4u);
    EXPECT_EQ(checks[0] - t0, 10000);
    EXPECT_EQ(audio.count("streamCreateUrl"), 0) << "no retry without connection";

    connectivity.setConnected(true);
    const int64_t back = platform::monotonicMs();
    advance(10000);
    ASSERT_EQ(audio.count("streamCreateUrl http://h1:8000/a"), 1);
    EXPECT_NE(w.hCanal, first);
    EXPECT_LE(checks.back() - back, 10000);
    EXPECT_TRUE(blnStreaming);
    EXPECT_FALSE(w.SemInternet);
    EXPECT_FALSE(w.TimerVerifica.enabled());
    EXPECT_FALSE(w.TimerContingencia.enabled());
    EXPECT_TRUE(w.PlaybackOn());
}

TEST_F(StatusLine, AfterAStopAPassWithoutConnectionStillArmsTheChecks)
{
    TfrmPrincipal& w = start();
    play(w);
    emit w.BDesativar->clicked();
    vtime::settle();
    ASSERT_FALSE(w.PlaybackOn());
    connectivity.setConnected(false);
    advance(31000);  // at most one pass of "UM - HTTP://H1:8000/A" (20 + 43 steps)
    EXPECT_TRUE(w.SemInternet);
    EXPECT_TRUE(w.TimerVerifica.enabled());
    connectivity.setConnected(true);
    advance(10000);
    EXPECT_EQ(audio.count("streamCreateUrl http://h1:8000/a"), 2);
    EXPECT_TRUE(w.PlaybackOn()) << "the reconnect check shows the stop button again";
}

TEST_F(StatusLine, ConnectionBackWhileTheStreamServerIsDownLeavesTheItemPlaying)
{
    TfrmPrincipal& w = start();
    w.PlayBASS("/musicas/item.mp3");  // a local item: the reconnect check runs
    const audio::Handle item = w.hCanal, mixer = w.hMixer;
    ASSERT_TRUE(blnContingencia);
    ASSERT_TRUE(w.TimerVerifica.enabled());
    audio.refuseUrl = audio.refuseHls = true;
    audio.calls.clear();

    advance(30000);
    EXPECT_EQ(audio.count("streamCreateUrl http://h1:8000/a"), 3) << "one try every 10 s";
    EXPECT_EQ(audio.count("slideVolume"), 0) << "nothing faded";
    EXPECT_EQ(w.hCanal, item);
    EXPECT_FALSE(audio.channel(mixer)->freed);
    EXPECT_TRUE(blnContingencia);
    EXPECT_TRUE(w.TimerVerifica.enabled());
}

// A check still waiting for its stream's buffer lets the ticks that come meanwhile pass, so
// checks do not pile up one inside another while a server accepts and then sends nothing.
TEST_F(StatusLine, ReconnectChecksDoNotPileUpWhileAStreamNeverFills)
{
    TfrmPrincipal& w = start();
    audio.onStreamCreated = [](FakeAudio::Channel& c) {
        c.download = 0;          // nothing ever arrives
        platform::sleepMs(50);   // connecting takes a moment
    };
    size_t mostOpen = 0;
    audio.onPositionQuery = [&](FakeAudio::Channel&) {
        size_t open = 0;
        for (const auto& [h, c] : audio.channels)
            open += c.kind == FakeAudio::Kind::Url && !c.freed;
        mostOpen = std::max(mostOpen, open);
    };
    w.TimerVerifica.setEnabled(true);
    advance(60000);

    EXPECT_EQ(mostOpen, 1u);
    EXPECT_GE(audio.count("streamCreateUrl"), 2) << "the checks go on";
    const audio::Handle trying = w.streamStart ? w.streamStart->stream : 0;
    for (const auto& [h, c] : audio.channels) {
        EXPECT_TRUE(c.kind != FakeAudio::Kind::Url || c.freed || h == trying) << "handle " << h;
    }
    EXPECT_TRUE(w.TimerVerifica.enabled());
    EXPECT_FALSE(blnStreaming);
}

// While a commercial block plays, the checks wait for its end: a pass without connection arms
// nothing and leaves the latch clear, and a reconnect body queued before the block starts no
// stream in its place. The block's end looks at the connection itself; passes after it check
// again.
TEST_F(StatusLine, ChecksWaitForTheEndOfACommercialBlock)
{
    TfrmPrincipal& w = start();
    blnComercial = true;
    w.PComercial->setEnabled(false);
    w.PlayBASS("/comerciais/spot.mp3");  // starts the status line with the block's text
    const audio::Handle spot = w.hCanal;
    connectivity.setConnected(false);
    advance(40000);
    ASSERT_GE(passes, 1);
    EXPECT_FALSE(w.SemInternet);
    EXPECT_FALSE(w.TimerVerifica.enabled());
    EXPECT_FALSE(w.TimerContingencia.enabled());

    connectivity.setConnected(true);
    w.TimerVerificaTimer();
    vtime::settle();
    EXPECT_EQ(audio.count("streamCreateUrl"), 0);
    EXPECT_TRUE(blnComercial);
    EXPECT_EQ(w.hCanal, spot);

    // The block ends without connection and with no contingency item to play: the next pass
    // arms both, so the stream is retried.
    connectivity.setConnected(false);
    w.RunEvent([&w] { w.EndCommercialBlock(); });
    ASSERT_FALSE(blnComercial);
    const int before = passes;
    for (int step = 0; step < 200 && passes == before; ++step)
        advance(300);
    ASSERT_GT(passes, before);
    EXPECT_TRUE(w.SemInternet);
    EXPECT_TRUE(w.TimerVerifica.enabled());
    EXPECT_TRUE(w.TimerContingencia.enabled());
    blnComercial = false;
}

// A stream-list entry that names a local file plays in the contingency role, which switches the
// reconnect check on; the check must not start that file again from its beginning every 10 s.
TEST_F(StatusLine, ReconnectCheckLeavesAPlayingLocalEntryAlone)
{
    TfrmPrincipal& w = start({"Local|/musicas/entrada.mp3||"});
    play(w);
    ASSERT_TRUE(blnContingencia);
    ASSERT_TRUE(w.TimerVerifica.enabled());
    const audio::Handle mixer = w.hMixer;
    advance(30000);
    EXPECT_EQ(audio.count("streamCreateFile"), 1);
    EXPECT_EQ(w.hMixer, mixer);
    EXPECT_FALSE(audio.channel(mixer)->freed);
}

// A reconnect check whose body was already queued when stop was pressed starts nothing: after a
// stop nothing starts by itself.
TEST_F(StatusLine, QueuedReconnectCheckStartsNothingAfterAStop)
{
    TfrmPrincipal& w = start();
    play(w);
    ASSERT_TRUE(blnStreaming);
    w.TimerVerificaTimer();  // its body is deferred
    emit w.BDesativar->clicked();
    advance(1000);
    EXPECT_EQ(audio.count("streamCreateUrl"), 1);
    EXPECT_FALSE(w.PlaybackOn());
    EXPECT_FALSE(blnStreaming);
}
