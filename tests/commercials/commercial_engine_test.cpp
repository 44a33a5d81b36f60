// End to end on real time: the real audio engine (SDL dummy output), the real HTTP client and the
// local test server. The list comes from the server, its files are downloaded, and the block at
// its minute plays them in order, then the stream comes back. Only the wait for the block's
// minute is skipped, on virtual time.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "connectivity.h"
#include "defer.h"
#include "funcoes.h"
#include "dialogs.h"
#include "memtable.h"
#include "principal.h"
#include "test_server_fixture.h"
#include "virtual_time.h"

namespace {

bool makeTone(const QString& path, int hz, double seconds)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-v", "error", "-y", "-f", "lavfi", "-i", QStringLiteral("sine=frequency=%1:duration=%2").arg(hz).arg(seconds),
             "-ac", "2", "-ar", "44100", "-b:a", "128k", path});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Runs the event loop until done() or the time-out; true when done() came.
template <class Pred, class Each>
bool runUntil(int timeoutMs, Pred done, Each each)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        processMessages();
        each();
        if (done())
            return true;
        QThread::msleep(5);
    }
    return false;
}

// The real player on the real engine, its one stream entry on host:80 flagged for commercials, with
// affiliate code 42; started and shown.
struct Station {
    Station(const QString& appFolder, const std::string& host)
    {
        QFile f(appFolder + "/ZorvoStreamingPlayer.ini");
        if (f.open(QIODevice::WriteOnly))
            f.write("[Configuracao]\niConfOpen=0\niTimerContingencia=60\nsAutoPlay=S\nsMinimized=N\n"
                    "sCreditos=Zorvo - teste\nsURLCreditos=https://example.org/\niPlayerAtual=0\nsIdFilial=42\n"
                    "[URL]\nnoStreaming=1\nsDescricao0=Teste\nsUrl0=http://" + QByteArray::fromStdString(host)
                    + ":80/live.mp3\nsContingencia0=\nsComerciais0=S\n");
        f.close();
        PlayerServices services{*engine, dialogs, connectivity, appFolder + "/", appFolder + "/ZorvoStreamingPlayer.ini",
                                appFolder, [](int) {}, [] {}, {}};
        w = std::make_unique<TfrmPrincipal>(std::move(services));
        w->show();
    }
    std::unique_ptr<audio::AudioLibrary> engine = audio::createAudioEngine();
    ScriptedDialogs dialogs;
    FakeConnectivity connectivity{true};
    std::unique_ptr<TfrmPrincipal> w;
};

}  // namespace

TEST(CommercialEngine, BlockAtItsMinutePlaysDownloadedCommercialsInOrderAndGivesTheStreamBack)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        GTEST_SKIP() << "ffmpeg is needed to make the test audio";
    QTemporaryDir root;
    QTemporaryDir app;
    ASSERT_TRUE(root.isValid() && app.isValid());
    ASSERT_TRUE(makeTone(root.path() + "/live_source.mp3", 330, 8));
    QDir(root.path()).mkpath("comerciais/9");
    ASSERT_TRUE(makeTone(root.path() + "/comerciais/9/A1_um.mp3", 660, 1.2));
    ASSERT_TRUE(makeTone(root.path() + "/comerciais/9/A2_dois.mp3", 880, 1.2));

    // A block time hours away from the real clock: only the virtual minute below reaches it.
    const QDateTime agora = QDateTime::currentDateTime();
    const QDateTime bloco(agora.date(), QTime((agora.time().hour() + 6) % 24, 30));
    const int minutos = bloco.time().hour() * 60 + bloco.time().minute();
    {
        QFile f(root.path() + "/RecuperaComerciais.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral(R"([{"BloBloco":%1,"ComArquivo":"um.mp3","ComNome":"Um","AnuID":"9","ComID":"A1"},)"
                               R"({"BloBloco":%1,"ComArquivo":"dois.mp3","ComNome":"Dois","AnuID":"9","ComID":"A2"}])")
                    .arg(minutos)
                    .toUtf8());
    }

    TestServer server;
    const std::string host = loopbackHostFor("CommercialEngine");
    ASSERT_TRUE(server.start(root.path().toStdString(), host, 80));
    Station station(app.path(), host);
    auto& w = station.w;
    ScriptedDialogs& dialogs = station.dialogs;
    ASSERT_FALSE(w->startupFailed);

    // Start-up plays the stream and fetches the list; the download pass fetches both files.
    ASSERT_TRUE(runUntil(
        10000,
        [&] {
            return blnStreaming && QFile::exists(app.path() + "/Comerciais/A2_dois.mp3") && !w->commercialRefreshRunning;
        },
        [] {}));
    ASSERT_EQ(w->cdsBloco->RecordCount(), 1);

    // The clock is moved to two seconds before the block's minute: the minute change and the
    // lookup run on virtual time, to the millisecond.
    vtime::enable(bloco.addMSecs(-2000));
    vtime::advance(1999);
    EXPECT_FALSE(w->TimerComercial.enabled()) << "nothing before the block's minute";
    vtime::advance(TfrmPrincipal::kClockTickMs);
    ASSERT_TRUE(w->TimerComercial.enabled()) << "the lookup found the block as its minute began";
    // The block itself on real time (the engine fades and plays in real time): the start's
    // second counts again from here. The real clock is far from the block's minute, so the
    // minute change this jump makes finds no block.
    QElapsedTimer armado;
    armado.start();
    vtime::disable();

    // Which commercial each new channel played, and when the first one started.
    QStringList tocados;
    audio::Handle ultimo = w->hCanal;
    qint64 primeiro = -1;
    const bool voltou = runUntil(
        20000,
        [&] { return tocados.size() == 2 && !blnComercial && blnStreaming; },
        [&] {
            if (blnComercial && w->hCanal != ultimo) {
                ultimo = w->hCanal;
                tocados << w->cdsComerciais->value("ComNome");
                if (primeiro < 0)
                    primeiro = armado.elapsed();
            }
        });
    EXPECT_TRUE(voltou) << "the stream came back after the block";
    EXPECT_EQ(tocados, QStringList({"Um", "Dois"}));
    ASSERT_GE(primeiro, 0);
    EXPECT_GE(primeiro, 1000) << "the block starts a second after the lookup";
    EXPECT_LE(primeiro, 1400) << "the block started " << primeiro << " ms after the lookup";
    EXPECT_EQ(dialogs.shown().size(), 0u);

    w.reset();
    processMessages();
}

// Two blocks a minute apart, the first still on air at the second's minute (the lookup is called
// as the minute step would call it): the commercial on air then plays whole, the rest of the
// first block is dropped, every commercial of the second plays whole, then the stream returns.
TEST(CommercialEngine, ABlockWhoseMinuteComesDuringAnotherPlaysWholeAfterTheCommercialOnAir)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        GTEST_SKIP() << "ffmpeg is needed to make the test audio";
    QTemporaryDir root;
    QTemporaryDir app;
    ASSERT_TRUE(root.isValid() && app.isValid());
    ASSERT_TRUE(makeTone(root.path() + "/live_source.mp3", 330, 8));
    QDir(root.path()).mkpath("comerciais/9");
    const double seconds = 1.5;
    const QStringList names = {"A1", "A2", "A3", "B1", "B2"};
    for (int i = 0; i < names.size(); ++i)
        ASSERT_TRUE(makeTone(root.path() + "/comerciais/9/" + names[i] + "_" + names[i] + ".mp3", 500 + 100 * i, seconds));
    // Block times hours away from the real clock: only the lookups below reach them.
    const QTime agora = QTime::currentTime();
    const int primeiro = ((agora.hour() + 6) % 24) * 60 + 30;
    {
        QString json = "[";
        for (int i = 0; i < names.size(); ++i)
            json += QStringLiteral(R"(%1{"BloBloco":%2,"ComArquivo":"%3.mp3","ComNome":"%3","AnuID":"9","ComID":"%3"})")
                        .arg(i ? "," : "")
                        .arg(primeiro + (names[i].startsWith('B') ? 1 : 0))
                        .arg(names[i]);
        QFile f(root.path() + "/RecuperaComerciais.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((json + "]").toUtf8());
    }
    TestServer server;
    const std::string host = loopbackHostFor("CommercialEngineTakeover");
    ASSERT_TRUE(server.start(root.path().toStdString(), host, 80));
    Station station(app.path(), host);
    auto& w = station.w;
    ScriptedDialogs& dialogs = station.dialogs;
    ASSERT_FALSE(w->startupFailed);
    ASSERT_TRUE(runUntil(
        15000,
        [&] { return blnStreaming && QFile::exists(app.path() + "/Comerciais/B2_B2.mp3") && !w->commercialRefreshRunning; },
        [] {}));
    ASSERT_EQ(w->cdsBloco->RecordCount(), 2);
    const QString horaA = MinutosParaHora(primeiro);
    const QString horaB = MinutosParaHora(primeiro + 1);

    // Each commercial that goes on air, and how long it stayed there.
    struct NoAr {
        QString name;
        qint64 from;
        qint64 to = -1;
    };
    std::vector<NoAr> tocados;
    QElapsedTimer relogio;
    relogio.start();
    audio::Handle ultimo = w->hCanal;
    auto segue = [&] {
        if (w->hCanal == ultimo)
            return;
        ultimo = w->hCanal;
        if (!tocados.empty() && tocados.back().to < 0)
            tocados.back().to = relogio.elapsed();
        if (blnComercial)
            tocados.push_back({w->cdsComerciais->value("ComNome"), relogio.elapsed()});
    };
    w->TocarBlocoComercial(horaA);
    ASSERT_TRUE(runUntil(10000, [&] { return tocados.size() == 2; }, segue)) << "A2 went on air";
    w->TocarBlocoComercial(horaB);  // B's minute, while A2 plays
    const bool voltou = runUntil(20000, [&] { return !blnComercial && blnStreaming; }, segue);
    segue();
    EXPECT_TRUE(voltou) << "the stream came back after the second block";
    QStringList ordem;
    for (const NoAr& n : tocados)
        ordem << n.name;
    EXPECT_EQ(ordem, QStringList({"A1", "A2", "B1", "B2"}));
    for (size_t i = 0; i < tocados.size(); ++i)
        EXPECT_GE(tocados[i].to - tocados[i].from, qint64(seconds * 1000) - 200)
            << tocados[i].name.toStdString() << " was cut";
    EXPECT_EQ(dialogs.shown().size(), 0u);
    w.reset();
    processMessages();
}
