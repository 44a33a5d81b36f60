// Where a stream start meets the rest of the player, with the real engine against the local test
// server: an outage whose reconnect attempts are all held, a block that begins during a start,
// and quick switches over slow servers.
#include <QFrame>

#include "clock.h"
#include "live_fixture.h"
#include "memtable.h"
#include "pngbutton.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// Runs virtual time for about ms (in step with real time).
void driveFor(int64_t ms)
{
    const int64_t until = platform::monotonicMs() + ms;
    drive([&] { return platform::monotonicMs() >= until; }, std::chrono::milliseconds(ms * 3 + 2000));
}

}  // namespace

class LiveMeetings : public LiveStream {};

class HeldReconnects : public LiveMeetings, public ::testing::WithParamInterface<const char*> {};

// The stream is lost; the delay and the reconnect check (both 10 s) come due in the same tick,
// and from then on every reconnect attempt is held by the server. Two minutes of contingency
// follow without a silence over 1.5 s.
TEST_P(HeldReconnects, ContingencyPlaysThroughTheOutage)
{
    const QString url = QString::fromStdString(server.url("/live.mp3?burst=65536"));
    TfrmPrincipal& w = buildReal(settingsWith({"Ao vivo|" + url + "|S|N"}));
    w.TimerInicio.setEnabled(false);  // no list refresh from a server here
    contingencyItems(w, 1.5);
    ASSERT_EQ(w.TimerContingencia.interval(), 10000);

    emit w.BAtivar->clicked();
    ASSERT_TRUE(drive([&] { return bool(blnStreaming); }, 8000ms));
    ASSERT_TRUE(server.control("close=1"));
    ASSERT_TRUE(drive([&] { return w.TimerVerifica.enabled(); }, 15000ms)) << "no loss notice";
    ASSERT_TRUE(server.control(std::string("close=0&") + GetParam() + "=1"));
    ASSERT_TRUE(drive([&] { return bool(blnContingencia); }, 15000ms)) << "contingency after the delay";
    const auto from = Clock::now();
    const size_t opensBefore = paced->opens.size();

    drive([] { return false; }, 120s);
    const auto to = Clock::now();
    EXPECT_TRUE(blnContingencia);
    EXPECT_GE(paced->opens.size() - opensBefore, 5u) << "the reconnect check went on trying";
    emit w.BDesativar->clicked();
    vtime::settle();

    std::lock_guard lock(paced->timesMutex);
    int ends = 0;
    int64_t worst = 0;
    for (const auto& e : paced->mixerEnds) {
        if (e < from || e > to - 3s)  // the last one may have ended into the stop
            continue;
        ++ends;
        auto next = std::upper_bound(paced->mixerPlays.begin(), paced->mixerPlays.end(), e);
        ASSERT_NE(next, paced->mixerPlays.end()) << "nothing played after an item's end";
        worst = std::max(worst, msBetween(e, *next));
    }
    std::printf("  %d item ends, the next item after %lld ms at worst\n", ends, (long long)worst);
    EXPECT_GE(ends, 50);
    EXPECT_LT(worst, 1500);
}

// A switch to a server that holds the new connection: the delay counts from the silence that the
// switch left and runs alongside the held start, so contingency is on air by the delay, and the
// stream takes over once the server answers again.
TEST_F(LiveMeetings, AHeldStartAfterASwitchRunsAlongsideTheDelay)
{
    const QString url = QString::fromStdString(server.url("/live.mp3?burst=65536"));
    TfrmPrincipal& w = buildReal(settingsWith({"Ao vivo|" + url + "|S|N"}));
    w.TimerInicio.setEnabled(false);  // no list refresh from a server here
    contingencyItems(w, 3);
    ASSERT_EQ(w.TimerContingencia.interval(), 10000);

    emit w.BAtivar->clicked();
    ASSERT_TRUE(drive([&] { return bool(blnStreaming); }, 8000ms));
    driveFor(1000);
    ASSERT_TRUE(server.control("hold=1"));
    const auto switched = Clock::now();
    w.AtualizarNavegacao();
    ASSERT_TRUE(drive([&] { return bool(blnContingencia); }, 15000ms)) << "contingency by the delay";
    const int64_t toItem = msBetween(switched, Clock::now());
    // The delay, the held start's handover wait, and the switch's fade with real time's pace.
    EXPECT_LE(toItem, 10000 + 1500 + 1000);
    ASSERT_TRUE(server.control("hold=0"));
    EXPECT_TRUE(drive([&] { return bool(blnStreaming); }, 25000ms)) << "the stream once the server answers";
    std::printf("  contingency %lld ms after the switch\n", (long long)toItem);
    emit w.BDesativar->clicked();
    vtime::settle();
}

INSTANTIATE_TEST_SUITE_P(Server, HeldReconnects, ::testing::Values("hold", "stall"),
                         [](const auto& info) {
                             return std::string(info.param) == "hold" ? "AcceptsThenNothing" : "HeadersThenNothing";
                         });

class BlockDuringAStart : public LiveMeetings, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        LiveMeetings::SetUp();
        vtime::disable();  // a few seconds before the 09:01 block
        vtime::enable(QDateTime(QDate(2026, 1, 5), QTime(9, 0, 45)));
    }
};

// A switch asked for just before a block's minute is still starting when the block begins (a
// 32 kbps stream's pre-buffer wait, or a server that answers 8 s later): every commercial plays
// whole, then the stream comes back.
TEST_P(BlockDuringAStart, EveryCommercialWholeThenTheStream)
{
    // A source encoded at 32 kbps, so that its buffer takes seconds to fill at real-time pace.
    ASSERT_TRUE(makeMp3Tone((root + QStringLiteral("/source32.mp3")).toStdString(), 6, 440, 32));
    const QString url = QString::fromStdString(server.url(GetParam()));
    TfrmPrincipal& w = buildReal(settingsWith({"Ao vivo|" + url + "||S"}));
    w.TimerInicio.setEnabled(false);
    QString reply = QStringLiteral("[");
    for (int n = 1; n <= 3; ++n) {
        makeTone(appFolder() + QStringLiteral("Comerciais/IDC%1_C%1.mp3").arg(n), 3.0, 500 + 100 * n);
        reply += QStringLiteral("%1{\"BloBloco\":541,\"DisComCodigo\":7,\"ComArquivo\":\"C%2.mp3\",\"ComNome\":\"C%2\","
                                "\"ComDuracaoSegundos\":3,\"ComDuracaoTexto\":\"00:03\",\"DisComOrdem\":%2,"
                                "\"AnuID\":\"9\",\"ComID\":\"IDC%2\"}")
                     .arg(n == 1 ? "" : ",")
                     .arg(n);
    }
    w.sIdFilial = QStringLiteral("42");
    w.RebuildCommercials(reply + QStringLiteral("]"));
    driveFor(200);
    ASSERT_EQ(w.cdsBloco->RecordCount(), 1);

    emit w.BAtivar->clicked();
    ASSERT_TRUE(drive([&] { return bool(blnStreaming); }, 15000ms));
    // The switch, 0.9 s before the minute; the block starts one second after it.
    const QDateTime minute(QDate(2026, 1, 5), QTime(9, 1, 0));
    ASSERT_TRUE(drive([&] { return platform::now().msecsTo(minute) <= 900; }, 20000ms));
    w.AtualizarNavegacao();
    ASSERT_TRUE(drive([&] { return bool(blnComercial); }, 5000ms)) << "the block started";

    bool streamDuringBlock = false;
    ASSERT_TRUE(drive(
        [&] {
            if (blnComercial && !paced->streamsOnAir.empty())
                streamDuringBlock = true;
            return !blnComercial;
        },
        20000ms));
    EXPECT_FALSE(streamDuringBlock);
    {
        std::lock_guard lock(paced->timesMutex);
        ASSERT_EQ(paced->mixerPlays.size(), 3u) << "three commercials";
        ASSERT_EQ(paced->mixerEnds.size(), 3u) << "each to its end";
        for (size_t i = 0; i < 3; ++i)
            EXPECT_GE(msBetween(paced->mixerPlays[i], paced->mixerEnds[i]), 2800) << "commercial " << i + 1;
    }
    EXPECT_TRUE(drive([&] { return bool(blnStreaming); }, 15000ms)) << "the stream after the block";
    emit w.BDesativar->clicked();
    vtime::settle();
}

INSTANTIATE_TEST_SUITE_P(Start, BlockDuringAStart,
                         ::testing::Values("/stream.mp3?src=source32.mp3&kbps=32",
                                           "/live.mp3?burst=65536&answer_after=8000"),
                         [](const auto& info) {
                             return info.index == 0 ? "PreBufferAt32Kbps" : "OpenAnsweredLate";
                         });

// Twenty next/previous clicks in 5 s over three entries whose servers answer after 3 s: from 1 s
// after the last click only the entry selected last is ever on air.
TEST_F(LiveMeetings, OnlyTheLastSelectedEntryIsHeardAfterASwitchStorm)
{
    QStringList entries;
    for (int n = 1; n <= 3; ++n)
        entries << QStringLiteral("Entrada %1|").arg(n)
                       + QString::fromStdString(server.url("/live.mp3?burst=65536&answer_after=3000&entry=" +
                                                           std::to_string(n)))
                       + QStringLiteral("||");
    TfrmPrincipal& w = buildReal(settingsWith(entries));
    w.TimerInicio.setEnabled(false);
    emit w.BAtivar->clicked();
    ASSERT_TRUE(drive([&] { return bool(blnStreaming); }, 10000ms));

    for (const char* k = "NNPNPPNNPNNPPNPNNPPN"; *k; ++k) {
        emit(*k == 'N' ? w.BAvancarStreaming : w.BVoltarStreaming)->clicked();
        driveFor(250);
    }
    driveFor(1000);
    const std::string selected = w.cdsListaUrl->value(QStringLiteral("Caminho")).toStdString();
    std::string wrong;
    drive(
        [&] {
            for (audio::Handle h : paced->streamsOnAir)
                if (paced->streamUrls[h] != selected)
                    wrong = paced->streamUrls[h];
            return !wrong.empty();
        },
        8000ms);
    EXPECT_EQ(wrong, "") << "another entry on air";
    ASSERT_EQ(paced->streamsOnAir.size(), 1u);
    EXPECT_EQ(paced->streamUrls[*paced->streamsOnAir.begin()], selected);
    EXPECT_EQ(w.iPlayerAtual, w.cdsListaUrl->RecNo() - 1);
    EXPECT_TRUE(blnStreaming);
    emit w.BDesativar->clicked();
    vtime::settle();
}
