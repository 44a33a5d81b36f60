// Contingency playback with the scripted audio library on virtual time: where the list resumes
// after a loss, the step to the next item, the skip of missing files with its wrap counter, the
// time-check file and the delay's save button.
#include <QLineEdit>
#include <QSpinBox>
#include <algorithm>

#include "clock.h"
#include "contingency_play_fixture.h"
#include "timer.h"

namespace {

std::vector<ContingencyFixture::Row> ordered(const std::vector<int>& ordens)
{
    std::vector<ContingencyFixture::Row> rows;
    for (int o : ordens)
        rows.push_back({QString::number(o)});
    return rows;
}

std::vector<int> range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

}  // namespace

class ContingencyPlay : public ContingencyFixture {};

TEST_F(ContingencyPlay, DelayResumesAfterTheKeptOrder)
{
    struct Case {
        const char* what;
        std::vector<int> ordens;
        int ordem;     // OrdemContingencia when the delay fires
        int expected;  // row (from 1) that plays
    };
    const Case cases[] = {
        {"no resume point", range(1, 60), 0, 1},
        {"negative resume point", range(1, 60), -3, 1},
        {"5 among 1..60", range(1, 60), 5, 6},
        {"first partial match is 50", {50, 51, 5}, 5, 2},
        {"no order begins with 7", {1, 2, 3}, 7, 2},
        {"one-row list, no match", {1}, 7, 1},
        {"the match is the last row", {1, 2, 3}, 3, 1},
    };
    TfrmPrincipal& w = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        blnContingencia = false;
        fill(w, ordered(c.ordens));
        w.OrdemContingencia = c.ordem;
        w.TimerContingencia.setEnabled(true);
        EXPECT_FALSE(runAsEvent(w, &TfrmPrincipal::TimerContingenciaTimer));
        EXPECT_EQ(lastPlayed(), QStringLiteral("Audios/") + fileOf(c.expected));
        EXPECT_EQ(w.cdsContingencia->RecNo(), c.expected);
        EXPECT_TRUE(blnContingencia);
        EXPECT_EQ(w.FCont, 0);
    }
}

TEST_F(ContingencyPlay, DelayDoesNothingWhileAnItemPlaysOrTheListIsEmpty)
{
    TfrmPrincipal& w = start();
    fill(w, ordered({1, 2}));
    blnContingencia = true;
    w.TimerContingencia.setEnabled(true);
    runAsEvent(w, &TfrmPrincipal::TimerContingenciaTimer);
    EXPECT_FALSE(w.TimerContingencia.enabled()) << "one shot";
    EXPECT_EQ(audio.count("streamCreateFile"), 0);

    blnContingencia = false;
    fill(w, {});
    runAsEvent(w, &TfrmPrincipal::TimerContingenciaTimer);
    EXPECT_EQ(audio.count("streamCreateFile"), 0);
    EXPECT_EQ(w.FCont, 0);
}

// Items follow each other, the list wraps, and each return of the stream keeps the point after
// which the next loss resumes.
TEST_F(ContingencyPlay, ItemsFollowAndTheStreamReturnKeepsTheResumePoint)
{
    TfrmPrincipal& w = start();
    fill(w, ordered(range(1, 10)));

    // A run from row 1; the stream returns during row 1.
    runAsEvent(w, &TfrmPrincipal::TimerContingenciaTimer);
    EXPECT_EQ(lastPlayed(), QStringLiteral("Audios/") + fileOf(1));
    w.PlayBASS("http://127.0.0.1:9/live");
    EXPECT_TRUE(blnStreaming);
    EXPECT_EQ(w.OrdemContingencia, 1);

    // The next loss starts at row 2; rows 3 follows at its end; the stream returns during row 3.
    runAsEvent(w, &TfrmPrincipal::TimerContingenciaTimer);
    EXPECT_EQ(lastPlayed(), QStringLiteral("Audios/") + fileOf(2));
    runAsEvent(w, &TfrmPrincipal::TimerMixaTimer);
    EXPECT_EQ(lastPlayed(), QStringLiteral("Audios/") + fileOf(3));
    EXPECT_EQ(audio.liveMixers().size(), 1u) << "one live mixer after two items";
    w.PlayBASS("http://127.0.0.1:9/live");
    EXPECT_EQ(w.OrdemContingencia, 4) << "3 was kept as row 3 started, then seen again";

    // The next loss starts at row 5.
    runAsEvent(w, &TfrmPrincipal::TimerContingenciaTimer);
    EXPECT_EQ(lastPlayed(), QStringLiteral("Audios/") + fileOf(5));

    // At the end of the last row the first follows, without counting as a skip.
    w.cdsContingencia->Last();
    runAsEvent(w, &TfrmPrincipal::TimerMixaTimer);
    EXPECT_EQ(lastPlayed(), QStringLiteral("Audios/") + fileOf(1));
    EXPECT_EQ(w.FCont, 0);
    EXPECT_FALSE(w.TimerMixa.enabled());
}

// The reconnect check's stream replaces a playing item while the list's own events keep coming:
// the item ends during the stream's pre-buffer wait, or the delay armed by the item's start
// comes due while the item fades out. Either way the stream ends on air alone, and the resume
// point is taken from the item it replaced.
TEST_F(ContingencyPlay, StreamReturnAmidTheListsOwnEvents)
{
    struct Case {
        const char* what;
        bool slowBuffer;   // the buffer fills by 0.1 % per query: the wait lasts about 2.5 s
        int itemEndsAt;    // ms into the switch when row 1 ends; 0: it does not end
        int delayDueAt;    // ms into the switch when the delay (9 s) comes due
        int rowsStarted;
        int ordem;         // resume point after the switch
    };
    const Case cases[] = {
        // Row 2 starts inside the wait: it keeps 2 as it starts and is seen again when stopped.
        {"row 1 ends during the wait", true, 300, 9000, 2, 3},
        // The item's flag is down during its fade: the delay must not start the list again in
        // the stream's place.
        {"the delay comes due during the fade", false, 0, 100, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TfrmPrincipal& w = start();
        fill(w, ordered(range(1, 4)));
        w.TimerContingencia.setInterval(9000);
        runAsEvent(w, &TfrmPrincipal::TimerContingenciaTimer);
        ASSERT_EQ(lastPlayed(), QStringLiteral("Audios/") + fileOf(1));
        ASSERT_TRUE(w.TimerContingencia.enabled());
        const audio::Handle mixer1 = w.hMixer;
        advance(9000 - c.delayDueAt);

        if (c.slowBuffer) {
            audio.onStreamCreated = [](FakeAudio::Channel& ch) { ch.download = 0; };
            audio.onPositionQuery = [](FakeAudio::Channel& ch) { ch.download += 1; };
        }
        Timer fim(std::max(c.itemEndsAt, 1), false);
        fim.onTimer = [&] {
            fim.setEnabled(false);
            audio.fireSync(mixer1, audio::SyncType::MixTimeEnd);
        };
        fim.setEnabled(c.itemEndsAt > 0);
        w.PlayBASS(QStringLiteral("http://127.0.0.1:9/live"), TfrmPrincipal::StartCause::Reconnect);
        finishStart();
        fim.setEnabled(false);

        EXPECT_TRUE(blnStreaming);
        EXPECT_FALSE(blnContingencia);
        ASSERT_NE(audio.channel(w.hCanal), nullptr);
        EXPECT_EQ(audio.channel(w.hCanal)->kind, FakeAudio::Kind::Url);
        EXPECT_TRUE(audio.channel(w.hCanal)->playing);
        for (const auto& [h, ch] : audio.channels) {
            if (ch.kind == FakeAudio::Kind::File) {
                EXPECT_TRUE(ch.freed) << ch.source << " is left playing";
            }
        }
        EXPECT_EQ(audio.count("streamCreateFile"), c.rowsStarted);
        EXPECT_EQ(w.OrdemContingencia, c.ordem);
        EXPECT_FALSE(w.TimerVerifica.enabled());
        EXPECT_FALSE(w.TimerContingencia.enabled());

        // The next loss resumes after that point.
        runAsEvent(w, &TfrmPrincipal::TimerContingenciaTimer);
        EXPECT_EQ(lastPlayed(), QStringLiteral("Audios/") + fileOf(c.ordem % 4 + 1));
        window.reset();
        audio = FakeAudio();
        vtime::settle();
    }
}

TEST_F(ContingencyPlay, MissingFilesAreSkippedUntilTheSecondWrap)
{
    struct Case {
        const char* what;
        std::vector<bool> presentes;
        bool recusa;       // the engine refuses every file that exists (damaged files)
        int inicio;        // current row before the step (from 1); TimerMixaTimer steps past it
        int fcontAntes;
        int tocada;        // row played (from 1), 0 when the event ends with nothing
        int fcontDepois;
        int linhaDepois;
    };
    const Case cases[] = {
        {"next row present", {true, true, true}, false, 1, 0, 2, 0, 2},
        {"skip to a present row past the end", {true, false, false}, false, 1, 0, 1, 0, 1},
        {"skip resets a counter left by an earlier stop", {false, false, true}, false, 1, 2, 3, 0, 3},
        // From row 2: rows 2, 3, 1, 2, 3 are tried, then the stop at the second wrap.
        {"nothing present", {false, false, false}, false, 1, 0, 0, 2, 1},
        // After such a stop the next attempt stops at its first wrap (rows 2 and 3).
        {"nothing present after a stop", {false, false, false}, false, 1, 2, 0, 3, 1},
        {"every file damaged", {true, true, true}, true, 1, 0, 0, 2, 1},
        {"empty list", {}, false, 1, 0, 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TfrmPrincipal& w = start();
        std::vector<Row> rows;
        for (size_t i = 0; i < c.presentes.size(); ++i)
            rows.push_back({QString::number(i + 1), QStringLiteral("M"), c.presentes[i]});
        fill(w, rows);
        w.cdsContingencia->setRecNo(c.inicio);
        w.FCont = c.fcontAntes;
        audio.refuseFiles = c.recusa;
        const int antes = audio.count("streamCreateFile");

        const bool aborted = runAsEvent(w, &TfrmPrincipal::TimerMixaTimer);

        EXPECT_EQ(aborted, c.tocada == 0);
        if (c.tocada != 0) {
            EXPECT_EQ(lastPlayed(), QStringLiteral("Audios/") + fileOf(c.tocada));
        } else if (!c.recusa) {
            EXPECT_EQ(audio.count("streamCreateFile"), antes);
        }
        EXPECT_EQ(w.FCont, c.fcontDepois);
        EXPECT_EQ(w.cdsContingencia->RecNo(), c.linhaDepois);
        if (c.recusa) {
            EXPECT_EQ(audio.count("streamCreateFile") - antes, 5) << "rows 2, 3, 1, 2, 3 offered to the engine";
        }
        window.reset();
        audio.refuseFiles = false;
        vtime::settle();
    }
}

TEST_F(ContingencyPlay, TimeCheckItemPlaysTheFileOfTheCurrentMinute)
{
    struct Case {
        const char* what;
        QString tipo;
        bool horaPresente;
        QString esperado;  // relative to the application folder
        bool cheio;        // full volume at once
    };
    const Case cases[] = {
        {"time check", "H", true, "Horas/H23M59.mp3", true},
        {"time-check file missing: the next row", "H", false, "Audios/" + fileOf(2), false},
        {"small h is an ordinary item", "h", true, "Audios/" + fileOf(1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vtime::disable();
        vtime::enable(QDateTime(QDate(2026, 1, 5), QTime(23, 59, 40)));
        TfrmPrincipal& w = start();
        QDir(appFolder()).mkpath(QStringLiteral("Horas"));
        if (c.horaPresente)
            touch(appFolder() + QStringLiteral("Horas/H23M59.mp3"));
        else
            QFile::remove(appFolder() + QStringLiteral("Horas/H23M59.mp3"));
        fill(w, {{"1", c.tipo, true}, {"2", "M", true}});

        EXPECT_FALSE(runAsEvent(w, &TfrmPrincipal::TimerContingenciaTimer));
        EXPECT_EQ(lastPlayed(), c.esperado);
        const audio::Handle h = audio.lastOf(FakeAudio::Kind::File);
        EXPECT_EQ(audio.currentVolume(h) == 1.0f, c.cheio);
        window.reset();
        vtime::settle();
    }
}

TEST_F(ContingencyPlay, SavedDelayRestartsTheRunningCountdown)
{
    TfrmPrincipal& w = start();
    fill(w, ordered({1}));
    w.TimerContingencia.setInterval(10 * 1000);
    w.TimerContingencia.setEnabled(true);
    advance(5000);

    w.UpContingencia->setValue(25);
    runAsEvent(w, &TfrmPrincipal::BSalvaContingenciaClick);
    EXPECT_EQ(w.iTimerContingenciaTemp, 25);
    EXPECT_EQ(w.TimerContingencia.interval(), 25000);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, QStringLiteral("Configuração salva com sucesso."));
    EXPECT_EQ(dialogs.shown()[0].caption, ApplicationTitle());
    EXPECT_EQ(dialogs.shown()[0].icon, DialogIcon::Information);

    advance(24000);
    EXPECT_EQ(audio.count("streamCreateFile"), 0) << "the old countdown was dropped";
    advance(1000);
    EXPECT_EQ(lastPlayed(), QStringLiteral("Audios/") + fileOf(1));
}

TEST_F(ContingencyPlay, TypedDelayOutsideTheRangeIsClamped)
{
    TfrmPrincipal& w = start();
    w.EdTimerContingencia->setText(QStringLiteral("5000"));
    runAsEvent(w, &TfrmPrincipal::BSalvaContingenciaClick);
    EXPECT_GE(w.iTimerContingenciaTemp, 10);
    EXPECT_LE(w.iTimerContingenciaTemp, 3600);
    EXPECT_EQ(w.TimerContingencia.interval(), w.iTimerContingenciaTemp * 1000);
}
