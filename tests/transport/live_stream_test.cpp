// Loss and reconnection with the real audio engine against the local test server's live MP3
// stream (see live_fixture.h for how real and virtual time meet).
#include <QFrame>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "live_fixture.h"
#include "memtable.h"
#include "pngbutton.h"

TEST_F(LiveStream, ServerStopArmsTheChecksAndTheReconnectCheckBringsTheStreamBack)
{
    const QString url = QString::fromStdString(server.url("/live.mp3?burst=131072"));
    QByteArray settings = settingsWith({"Ao vivo|" + url + "||"});
    settings.replace("iTimerContingencia=10", "iTimerContingencia=30");
    TfrmPrincipal& w = buildReal(settings);
    ASSERT_FALSE(w.startupFailed);
    advance(1000);
    ASSERT_EQ(w.TimerContingencia.interval(), 30000);

    emit w.BAtivar->clicked();
    ASSERT_TRUE(drive([&] { return bool(blnStreaming); }, 8000ms)) << "the live stream opened";
    const audio::Handle first = w.hCanal;
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(blnStreaming);
    EXPECT_TRUE(w.PlaybackOn());
    EXPECT_TRUE(sawSlide(first, "1.000000 1000"));
    EXPECT_FALSE(w.TimerVerifica.enabled());

    // The server stops the stream: the download ends and its notice arms both timers.
    ASSERT_TRUE(server.control("close=1"));
    ASSERT_TRUE(waitReal([&] { return w.TimerVerifica.enabled(); }, 8000ms)) << "no loss notice";
    EXPECT_TRUE(w.TimerContingencia.enabled());

    // Still stopped at the first check: nothing new plays, the checks go on.
    advance(10000);
    EXPECT_TRUE(w.TimerVerifica.enabled());
    EXPECT_TRUE(w.TimerContingencia.enabled()) << "the 30 s delay is still counting";
    EXPECT_EQ(w.hCanal, first);

    // The server resumes: the next check brings the stream back, fading in.
    ASSERT_TRUE(server.control("close=0"));
    advance(10000);
    ASSERT_TRUE(drive([&] { return w.hCanal != first && blnStreaming; }, 8000ms));
    const audio::Handle back = w.hCanal;
    ASSERT_NE(back, first) << "the reconnect check started the stream again";
    EXPECT_TRUE(blnStreaming);
    EXPECT_TRUE(sawSlide(back, "1.000000 1000"));
    EXPECT_FALSE(w.TimerVerifica.enabled());
    EXPECT_FALSE(w.TimerContingencia.enabled());
    EXPECT_FALSE(w.SemInternet);

    // Audio flows: the output has played the stream (FFT data of what it played last).
    std::array<float, 512> fft{};
    EXPECT_TRUE(waitReal(
        [&] {
            if (engine->fftData512(back, fft.data()) <= 0)
                return false;
            return *std::max_element(fft.begin(), fft.begin() + 256) > 0.0f;
        },
        3000ms));

    emit w.BDesativar->clicked();
    vtime::settle();
    EXPECT_FALSE(w.PlaybackOn());
}

// The station's stream server goes dead in the worst way: it accepts connections and never
// answers. Contingency plays meanwhile; each reconnect check's open waits for that server for
// its whole bound, and every item that ends in the meantime must be followed at once, and a
// stop in the middle of an open must silence the player at once.
TEST_F(LiveStream, ItemEndsAreFollowedAndStopWinsWhileAnOpenWaitsOnASilentServer)
{
    using Clock = std::chrono::steady_clock;
    // The stream's address: bound but not yet listening, so the first tries are refused at once.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const QString url = QStringLiteral("http://127.0.0.1:%1/live.mp3").arg(ntohs(addr.sin_port));

    TfrmPrincipal& w = buildReal(settingsWith({"Ao vivo|" + url + "|S|N"}));
    ASSERT_FALSE(w.startupFailed);
    w.TimerInicio.setEnabled(false);  // no list refresh from a server here
    contingencyItems(w, 1.0);  // short items, so that many end inside each open

    emit w.BAtivar->clicked();
    vtime::settle();
    ASSERT_TRUE(drive([&] { return bool(blnContingencia); }, 15000ms)) << "contingency after the delay";
    ASSERT_EQ(listen(listener, 64), 0);  // from now on: accepted, never answered
    const size_t opensBefore = paced->opens.size();
    const auto listening = Clock::now();

    // Stop in the middle of the second open that finds the silent server, just after an item
    // started, so that the stop's own fades are over before that item could end.
    Clock::time_point stopAt{};
    paced->onOpenPass = [&] {
        if (stopAt != Clock::time_point{} || paced->opens.size() < opensBefore + 2 ||
            Clock::now() - paced->opens.back() < 1s)
            return;
        {
            std::lock_guard lock(paced->timesMutex);
            if (paced->mixerPlays.empty() || Clock::now() - paced->mixerPlays.back() > 100ms)
                return;
        }
        stopAt = Clock::now();
        QMetaObject::invokeMethod(
            w.BDesativar, [&w] { emit w.BDesativar->clicked(); }, Qt::QueuedConnection);
    };
    ASSERT_TRUE(drive([&] { return stopAt != Clock::time_point{} && paced->abandons.size() >= 2; }, 45000ms))
        << paced->opens.size() - opensBefore << " opens, " << paced->abandons.size() << " given up";
    vtime::settle();
    paced->onOpenPass = nullptr;

    // The stop took effect at once: its fade began at once, and the open was given up as soon
    // as the stop (two 250 ms fades) was through, not when the server might answer.
    auto fade = std::upper_bound(paced->fadeOuts.begin(), paced->fadeOuts.end(), stopAt);
    ASSERT_NE(fade, paced->fadeOuts.end());
    EXPECT_LT(*fade - stopAt, 100ms);
    EXPECT_LT(paced->abandons.back() - stopAt, 1000ms);
    EXPECT_FALSE(w.PlaybackOn());
    EXPECT_FALSE(blnContingencia);
    EXPECT_FALSE(blnStreaming);

    // Every item that ended before the stop was handled within 100 ms, also those that ended
    // while an open was waiting: the next item plays 50 ms (the step timer) after that.
    std::lock_guard lock(paced->timesMutex);
    int ended = 0, endedDuringOpen = 0;
    int64_t worstMs = 0;
    for (const auto& e : paced->mixerEnds) {
        if (e < listening || e >= stopAt)
            continue;
        ++ended;
        auto next = std::upper_bound(paced->mixerPlays.begin(), paced->mixerPlays.end(), e);
        ASSERT_NE(next, paced->mixerPlays.end());
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(*next - e).count();
        worstMs = std::max(worstMs, ms);
        EXPECT_LT(ms, 150) << "item end " << ended;
        // During an open to the silent server: after it began and before the first give-up after it.
        for (size_t i = opensBefore; i < paced->opens.size(); ++i) {
            if (paced->opens[i] < listening || e < paced->opens[i])
                continue;
            auto givenUp = std::upper_bound(paced->abandons.begin(), paced->abandons.end(), paced->opens[i]);
            if (givenUp == paced->abandons.end() || e < *givenUp)
                ++endedDuringOpen;
        }
    }
    std::printf("  %d item ends, %d during opens, the next item after %lld ms at worst\n", ended, endedDuringOpen,
                (long long)worstMs);
    EXPECT_GE(ended, 20);
    EXPECT_GE(endedDuringOpen, 8) << "items that ended while an open waited";
    close(listener);
}

// A stream-list address that serves a file of known length downloads long before it has
// played. A download that brought the whole length is no loss: the reconnect check stays off
// while the file plays (it would open it again from its start) and comes on at its playback end.
// A download cut short is a loss at once. Either way the notice is heard although the download
// ended during the pre-buffer wait, before the stream was the source.
TEST_F(LiveStream, FiniteAddressIsLostAtItsPlaybackEndOrWhenItsDownloadEndsShort)
{
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        const char* query;  // 0.09 MiB of the 128 kbps source: some 5.9 s, sent in a fraction of a second
        bool lostWhilePlaying;
    };
    const Case cases[] = {
        {"whole", "/sized.mp3?src=live_source.mp3&kbps=2000&mb=0.09", false},
        {"cut short", "/sized.mp3?src=live_source.mp3&kbps=2000&mb=0.09&cut=40000", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        paced->opens.clear();
        const QString url = QString::fromStdString(server.url(c.query));
        TfrmPrincipal& w = buildReal(settingsWith({"Arquivo|" + url + "||"}));
        w.TimerInicio.setEnabled(false);
        emit w.BAtivar->clicked();
        const auto started = Clock::now();
        if (c.lostWhilePlaying) {
            // Cut short: lost at once, whether the start saw the buffer full first (on air, then
            // the loss) or saw the download end first (never on air, the checks armed).
            EXPECT_TRUE(drive([&] { return w.TimerVerifica.enabled(); }, 2500ms));
            EXPECT_TRUE(drive([&] { return w.TimerContingencia.enabled(); }, 500ms));
        } else {
            ASSERT_TRUE(drive([&] { return bool(blnStreaming); }, 2500ms)) << "the file plays as the stream";
            // Playing: never lost and never opened again while it plays.
            EXPECT_FALSE(drive([&] { return w.TimerVerifica.enabled(); }, 2500ms));
            EXPECT_EQ(paced->opens.size(), 1u);
            // Its playback end is the loss.
            EXPECT_TRUE(drive([&] { return w.TimerVerifica.enabled(); }, 8000ms)) << "no loss at the playback end";
            EXPECT_GT(Clock::now() - started, 4s) << "the loss came before the file had played";
            EXPECT_TRUE(w.TimerContingencia.enabled());
        }
        emit w.BDesativar->clicked();
        vtime::settle();
    }
}

// A request for another address while an open waits on a silent server replaces that open at
// once: it is given up without waiting for the server, and the other address plays.
TEST_F(LiveStream, AnotherAddressReplacesAnOpenThatWaitsOnASilentServer)
{
    using Clock = std::chrono::steady_clock;
    const QString silent = QString::fromStdString(server.url("/silent"));
    const QString live = QString::fromStdString(server.url("/live.mp3?burst=65536"));
    TfrmPrincipal& w = buildReal(settingsWith({"Mudo|" + silent + "||", "Ao vivo|" + live + "||"}));
    w.TimerInicio.setEnabled(false);

    Clock::time_point nextAt{};
    paced->onOpenPass = [&] {
        if (nextAt != Clock::time_point{} || Clock::now() - paced->opens.back() < 1s)
            return;
        nextAt = Clock::now();
        QMetaObject::invokeMethod(
            w.BAvancarStreaming, [&w] { emit w.BAvancarStreaming->clicked(); }, Qt::QueuedConnection);
    };
    emit w.BAtivar->clicked();
    ASSERT_TRUE(drive([&] { return w.iPlayerAtual == 1 && bool(blnStreaming); }, 8000ms));
    paced->onOpenPass = nullptr;

    ASSERT_NE(nextAt, Clock::time_point{}) << "the silent server's open returned by itself";
    ASSERT_EQ(paced->abandons.size(), 1u);
    EXPECT_LT(paced->abandons.front() - nextAt, 100ms) << "the silent open was given up at once";
    EXPECT_EQ(paced->opens.size(), 2u);
    EXPECT_LT(Clock::now() - nextAt, 5s);
    EXPECT_TRUE(blnStreaming) << "the second address plays";
    EXPECT_NE(w.hCanal, 0u);
    EXPECT_EQ(w.iPlayerAtual, 1);
    emit w.BDesativar->clicked();
    vtime::settle();
}
