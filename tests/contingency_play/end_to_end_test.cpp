// One run with the real engine (SDL's dummy output) and the local test server, on real time with
// short timers: the stream plays, the server drops it, after the delay the contingency list plays
// from files the player downloaded itself, the stream returns and fades in, and the next loss
// resumes the list after the item it left.
#include <QDir>
#include <QThread>
#include <chrono>

#include "defer.h"
#include "memtable.h"
#include "player_fixture.h"
#include "server_root.h"

class EndToEnd : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        vtime::disable();  // the engine's threads run on the wall clock
        ASSERT_TRUE(www.dir.isValid());
        ASSERT_TRUE(www.tone("live_source.mp3", 5.0, 330)) << "ffmpeg could not make the live source";
        ASSERT_TRUE(www.write("RecuperaContingencia.json", ServerRoot::contingencyList(kItems)));
        // The first item is short, so that its end leads to the next one; the others outlast a
        // reconnect attempt.
        for (int i = 1; i <= kItems; ++i)
            ASSERT_TRUE(www.tone(QStringLiteral("musicas/ID%1_song%1.mp3").arg(i), i == 1 ? 1.0 : 6.0, 440 + 100 * i));
        ASSERT_TRUE(server.start(www.dir.path().toStdString()));
    }

    void TearDown() override
    {
        window.reset();
        engine.reset();
        vtime::enable();
        PlayerFixture::TearDown();
    }

    TfrmPrincipal& buildWithEngine()
    {
        writeSettings(settingsWith({QStringLiteral("Ao vivo|%1|S|N").arg(QString::fromStdString(server.url("/live.mp3?burst=65536")))}));
        engine = audio::createAudioEngine();
        PlayerServices services{*engine, dialogs, connectivity, appFolder(), settingsPath(), folder.path(),
                                [this](int code) { endProcessCodes.push_back(code); }, [this] { ++quitRequests; }, {}};
        window = std::make_unique<TfrmPrincipal>(std::move(services));
        window->show();
        TfrmPrincipal& w = *window;
        // The server root is formed from the host alone (port 80); the test server has its own port.
        w.UrlServidor = QString::fromStdString(server.base());
        w.TimerVerifica.setInterval(1000);
        w.iTimerContingenciaTemp = 2;
        w.TimerContingencia.setInterval(2000);
        return w;
    }

    // Lets the window run until cond holds; false when the bound passes first.
    static bool runUntil(const std::function<bool()>& cond, int boundMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            processMessages();
            QThread::msleep(5);
        }
        return true;
    }

    void dropStream() const
    {
        ASSERT_TRUE(server.control("fail=/live.mp3"));  // reconnect attempts fail at once
        ASSERT_TRUE(server.control("close=1"));         // the stream playing is cut
    }

    static constexpr int kItems = 4;
    ServerRoot www;
    TestServer server;
    std::unique_ptr<audio::AudioLibrary> engine;
};

TEST_F(EndToEnd, LossPlaysTheListAndTheNextLossResumesAfterTheItemLeft)
{
    TfrmPrincipal& w = buildWithEngine();
    ASSERT_TRUE(endProcessCodes.empty());

    // Start-up fetches the list and downloads its files.
    ASSERT_TRUE(runUntil(
        [&] { return QDir(appFolder() + "Audios").entryList(QDir::Files).size() == kItems; }, 30000));
    ASSERT_EQ(w.cdsContingencia->RecordCount(), kItems);

    w.RunEvent([&] { w.BAtivarClick(); });
    ASSERT_TRUE(runUntil([] { return blnStreaming.load(); }, 20000));

    // Loss: after the delay the first item plays, and at its end the second.
    dropStream();
    ASSERT_TRUE(runUntil([] { return blnContingencia.load(); }, 20000));
    EXPECT_EQ(w.cdsContingencia->RecNo(), 1);
    EXPECT_TRUE(w.PlaybackOn());
    ASSERT_TRUE(runUntil([&] { return blnContingencia && w.cdsContingencia->RecNo() == 2; }, 20000));

    // The stream returns and fades in; the item it interrupted is kept.
    ASSERT_TRUE(server.control("reset=1"));
    ASSERT_TRUE(runUntil([] { return blnStreaming.load(); }, 20000));
    EXPECT_TRUE(engine->isSliding(w.hCanal)) << "the stream fades in";
    EXPECT_FALSE(blnContingencia);
    const int ordem = w.OrdemContingencia;
    EXPECT_EQ(ordem, 3) << "row 2 was kept as it started and seen again when stopped";

    // The next loss resumes after the kept item.
    dropStream();
    ASSERT_TRUE(runUntil([] { return blnContingencia.load(); }, 20000));
    EXPECT_EQ(w.cdsContingencia->RecNo(), ordem % kItems + 1);
    EXPECT_EQ(w.FCont, 0);

    w.RunEvent([&] { w.BDesativarClick(); });
    EXPECT_FALSE(blnContingencia);
}

TEST_F(EndToEnd, FileTheEngineCannotOpenIsSkipped)
{
    TfrmPrincipal& w = buildWithEngine();
    w.TimerInicio.setEnabled(false);
    // Row 1 holds an error page saved as audio, row 2 a real tone.
    QDir(appFolder()).mkpath("Audios");
    ASSERT_TRUE(QFile::copy(www.path("musicas/ID2_song2.mp3"), appFolder() + "Audios/ID2_song2.mp3"));
    {
        QFile pagina(appFolder() + "Audios/ID1_song1.mp3");
        ASSERT_TRUE(pagina.open(QIODevice::WriteOnly));
        pagina.write("<html><body>404 Not Found</body></html>\n");
    }
    for (int i = 1; i <= 2; ++i) {
        w.cdsContingencia->Append();
        w.cdsContingencia->setValue("PreID", QStringLiteral("ID%1").arg(i));
        w.cdsContingencia->setValue("PreIteArquivo", QStringLiteral("song%1.mp3").arg(i));
        w.cdsContingencia->setValue("PreIteOrdem", QString::number(i));
        w.cdsContingencia->setValue("PreIteTipo", "M");
        w.cdsContingencia->Post();
    }
    w.FCont = 1;  // a wrap already counted: the skip must not need another one here
    w.RunEvent([&] { w.TimerContingenciaTimer(); });
    EXPECT_TRUE(blnContingencia);
    EXPECT_EQ(w.cdsContingencia->RecNo(), 2);
    EXPECT_EQ(w.FCont, 0);
    w.RunEvent([&] { w.BDesativarClick(); });
}
