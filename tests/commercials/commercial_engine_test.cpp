// End to end on real time: the real audio engine (SDL dummy output), the real HTTP client and the
// local test server. The list comes from the server, its files are downloaded, and the block at
// the next minute plays them in order, then the stream comes back.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "clock.h"
#include "connectivity.h"
#include "defer.h"
#include "dialogs.h"
#include "memtable.h"
#include "principal.h"
#include "test_server_fixture.h"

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

}  // namespace

TEST(CommercialEngine, BlockAtTheNextMinutePlaysDownloadedCommercialsInOrderAndGivesTheStreamBack)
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

    // The block at the next minute, or the one after when too little is left for the downloads.
    QDateTime agora = platform::now();
    QDateTime bloco = agora.addSecs(60 - agora.time().second());
    bloco.setTime(QTime(bloco.time().hour(), bloco.time().minute()));
    if (agora.secsTo(bloco) < 15)
        bloco = bloco.addSecs(60);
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
    const std::string host = "127.0.8.2";
    ASSERT_TRUE(server.start(root.path().toStdString(), host, 80));
    {
        QFile f(app.path() + "/ZorvoStreamingPlayer.ini");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Configuracao]\niConfOpen=0\niTimerContingencia=60\nsAutoPlay=S\nsMinimized=N\n"
                "sCreditos=Zorvo - teste\nsURLCreditos=https://example.org/\niPlayerAtual=0\nsIdFilial=42\n"
                "[URL]\nnoStreaming=1\nsDescricao0=Teste\nsUrl0=http://127.0.8.2:80/live.mp3\n"
                "sContingencia0=\nsComerciais0=S\n");
    }

    std::unique_ptr<audio::AudioLibrary> engine = audio::createAudioEngine();
    ScriptedDialogs dialogs;
    FakeConnectivity connectivity{true};
    PlayerServices services{*engine, dialogs, connectivity, app.path() + "/", app.path() + "/ZorvoStreamingPlayer.ini",
                            app.path(), [](int) {}, [] {}, {}};
    auto w = std::make_unique<TfrmPrincipal>(std::move(services));
    ASSERT_FALSE(w->startupFailed);
    w->show();

    // Start-up plays the stream and fetches the list; the download pass fetches both files.
    ASSERT_TRUE(runUntil(
        10000,
        [&] {
            return blnStreaming && QFile::exists(app.path() + "/Comerciais/A2_dois.mp3") && !w->carregandoComerciais;
        },
        [] {}));
    ASSERT_EQ(w->cdsBloco->RecordCount(), 1);

    // The block: which commercial each new channel played, and when the first one started.
    QStringList tocados;
    audio::Handle ultimo = w->hCanal;
    QDateTime primeiro;
    const int esperaMs = int(platform::now().msecsTo(bloco)) + 15000;
    const bool voltou = runUntil(
        esperaMs,
        [&] { return tocados.size() == 2 && !blnComercial && blnStreaming; },
        [&] {
            if (blnComercial && w->hCanal != ultimo) {
                ultimo = w->hCanal;
                tocados << w->cdsComerciais->value("ComNome");
                if (!primeiro.isValid())
                    primeiro = platform::now();
            }
        });
    EXPECT_TRUE(voltou) << "the stream came back after the block";
    EXPECT_EQ(tocados, QStringList({"Um", "Dois"}));
    ASSERT_TRUE(primeiro.isValid());
    const qint64 atraso = bloco.msecsTo(primeiro);
    EXPECT_GE(atraso, 0);
    EXPECT_LE(atraso, 1500) << "the block started " << atraso << " ms into its minute";
    EXPECT_EQ(dialogs.shown().size(), 0u);

    w.reset();
    processMessages();
}
