// Transfers never hold the air: list requests and downloads run while the window goes on
// handling item ends, the exit and a stream's start. Virtual time for the player, the local
// network server (real HTTP, real time) for the transfers.
#include <QElapsedTimer>
#include <QLabel>
#include <thread>

#include "http_client.h"
#include "network_fixture.h"

namespace {

class Transfers : public NetworkFixture {
protected:
    // Rows a, b, c (files on disk) and d (on the server only, its download stalls).
    void contingencyWithStalledFile(const char* mode = "stall")
    {
        for (const char* n : {"a", "b", "c"}) {
            addItem(QStringLiteral("P"), QStringLiteral("%1.mp3").arg(QLatin1String(n)), QStringLiteral("M"));
            QDir().mkpath(audiosDir());
            QFile f(audiosDir() + QStringLiteral("/P_%1.mp3").arg(QLatin1String(n)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        addItem(QStringLiteral("P"), QStringLiteral("d.mp3"), QStringLiteral("M"));
        writeServerFile(QStringLiteral("musicas/P_d.mp3"), QByteArray(64 * 1024, 'd'));
        fault(QStringLiteral("/musicas/P_d.mp3"), mode);
    }

    // The local file of the newest decoder, e.g. "P_a.mp3"; empty when none.
    QString playing() const
    {
        const audio::Handle h = audio.lastOf(FakeAudio::Kind::File);
        return h == 0 ? QString() : QFileInfo(QString::fromStdString(audio.channels.at(h).source)).fileName();
    }

    void startContingency()
    {
        window->RunEvent([&] { window->TimerContingenciaTimer(); });
        vtime::settle();
        ASSERT_EQ(playing(), QStringLiteral("P_a.mp3"));
    }

    // The item on air reaches its end; the next one starts 50 ms later.
    void endItem()
    {
        audio.fireSync(window->hMixer, audio::SyncType::MixTimeEnd);
        advance(60);
    }

    // Waits until the download pass is fetching (its progress line shows).
    void untilDownloading()
    {
        ASSERT_TRUE(pumpUntil([&] { return window->IdHTTP1->connected() && !window->LStatus->text().isEmpty(); }));
    }
};

TEST_F(Transfers, ItemEndDuringAContingencyPassPlaysTheNextRow)
{
    startServer();
    buildOnServer();
    contingencyWithStalledFile();
    startContingency();

    window->AnalisaAudios(false);
    untilDownloading();
    endItem();
    EXPECT_EQ(playing(), QStringLiteral("P_b.mp3")) << "the pass does not move the list";

    // The stalled file fails; the pass ends; the list goes on from where it is.
    window->IdHTTP1->disconnect();
    ASSERT_TRUE(pumpTransfers(*window));
    endItem();
    EXPECT_EQ(playing(), QStringLiteral("P_c.mp3"));
}

TEST_F(Transfers, ItemEndWhileAListRequestStallsIsHandledWithin100ms)
{
    const struct {
        const char* what;
        const char* route;
        std::function<void(TfrmPrincipal&)> request;
    } cases[] = {
        {"contingency refresh", "/RecuperaContingencia.aspx", [](TfrmPrincipal& w) { w.RefreshContingencyListNow(); }},
        {"commercial refresh", "/RecuperaComerciais.aspx",
         [](TfrmPrincipal& w) {
             w.sIdFilial = QStringLiteral("42");
             w.CarregaComerciaisFilial();
         }},
        {"affiliate box", "/RecuperaFiliais.aspx",
         [](TfrmPrincipal& w) {
             w.RunEvent([&] { w.grdCadCaminhosDadosComerciaisPropertiesEditValueChanged(QStringLiteral("S")); });
         }},
    };
    startServer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window.reset();
        control("/_net/reset");
        setList(QString::fromLatin1(c.route + 1).chopped(5), "[]");
        fault(QString::fromLatin1(c.route), "stall");
        QDir(audiosDir()).removeRecursively();
        buildOnServer();
        contingencyWithStalledFile();
        startContingency();

        c.request(*window);
        ASSERT_TRUE(pumpUntil([&] { return requestedPaths().contains(QString::fromLatin1(c.route)); }));
        QElapsedTimer t;
        t.start();
        endItem();
        const qint64 ms = t.elapsed();
        EXPECT_EQ(playing(), QStringLiteral("P_b.mp3"));
        EXPECT_LT(ms, 100);
        EXPECT_FALSE(window->TransfersIdle()) << "the request still waits";
    }
}

TEST_F(Transfers, ExitDuringAStalledTransferEndsAtOnceAndLeavesNoPartialFile)
{
    const struct {
        const char* what;
        const char* mode;  // how the file's server misbehaves
        bool tray;         // the tray's close rather than "Sair"
    } cases[] = {
        {"stalled download, Sair", "stall", false},
        {"trickling download, tray close", "trickle", true},
    };
    startServer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window.reset();
        control("/_net/reset");
        QDir(audiosDir()).removeRecursively();
        buildOnServer();
        window->show();
        contingencyWithStalledFile(c.mode);
        const int quitsBefore = quitRequests;

        window->AnalisaAudios(false);
        untilDownloading();
        QElapsedTimer t;
        t.start();
        window->RunEvent([&] { c.tray ? window->Fechar1Click() : window->BSairClick(); });
        EXPECT_TRUE(window->TransfersIdle()) << "the pass is cancelled with its transfer";
        EXPECT_EQ(quitRequests, quitsBefore + 1);
        vtime::settle();
        window.reset();  // what follows the message loop's end
        EXPECT_LT(t.elapsed(), 2000);
        EXPECT_EQ(filesIn(audiosDir()),
                  (QStringList{QStringLiteral("P_a.mp3"), QStringLiteral("P_b.mp3"), QStringLiteral("P_c.mp3")}));
    }
}

TEST_F(Transfers, ATricklingDownloadIsDroppedWithinItsBoundAndTheNextRefreshRuns)
{
    startServer();
    setList(QStringLiteral("RecuperaContingencia"),
            R"([{"PreID":"P","PreIteArquivo":"d.mp3","PreIteTipo":"M","PreIteNome":"d"}])");
    writeServerFile(QStringLiteral("musicas/P_d.mp3"), QByteArray(64 * 1024, 'd'));
    fault(QStringLiteral("/musicas/P_d.mp3"), "trickle");
    buildOnServer();
    // The bound is settable so the test does not wait minutes: 1 000 bytes/s over 1 s.
    window->IdHTTP1->setSpeedLimits(1000, 1, 4000);

    QElapsedTimer t;
    t.start();
    refreshNow();
    EXPECT_LT(t.elapsed(), 8000);
    EXPECT_TRUE(filesIn(audiosDir()).isEmpty());
    EXPECT_EQ(requestedPaths(), (QStringList{QStringLiteral("/RecuperaContingencia.aspx"), QStringLiteral("/musicas/P_d.mp3")}));

    // The next refresh is not held by it, and fetches the file once the server behaves.
    control("/_net/reset");
    refreshNow();
    EXPECT_EQ(requestedPaths(), (QStringList{QStringLiteral("/RecuperaContingencia.aspx"), QStringLiteral("/musicas/P_d.mp3")}));
    EXPECT_EQ(filesIn(audiosDir()), QStringList{QStringLiteral("P_d.mp3")});
}

TEST_F(Transfers, AStreamStartsWhenItsBufferIsReadyNotWhenTheDownloadPassEnds)
{
    // Automatic play: the start timer's play request runs first, and the list refresh it defers
    // comes due inside the stream's pre-buffer wait; so does the file check its reply starts.
    startServer();
    setList(QStringLiteral("RecuperaContingencia"),
            R"([{"PreID":"P","PreIteArquivo":"d.mp3","PreIteTipo":"M","PreIteNome":"d"}])");
    writeServerFile(QStringLiteral("musicas/P_d.mp3"), QByteArray(64 * 1024, 'd'));
    fault(QStringLiteral("/musicas/P_d.mp3"), "stall");
    writeSettings(settingsWith({QStringLiteral("Rede|http://%1:8000/live|S|N").arg(hostQ())}, 0, "S"));

    bool passDuringWait = false;
    audio.onStreamCreated = [](FakeAudio::Channel& c) { c.download = 0; };
    // The buffer fills once the pass's download is under way (real time passes meanwhile, so
    // the request and its reply can arrive); within the wait's bound either way.
    audio.onPositionQuery = [&](FakeAudio::Channel& c) {
        if (window && window->IdHTTP1->connected()) {
            passDuringWait = true;
            c.download = c.end;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    build(false);
    advance(1500);

    ASSERT_TRUE(passDuringWait) << "the refresh and its pass came due during the wait";
    EXPECT_TRUE(blnStreaming);
    const audio::Handle stream = audio.lastOf(FakeAudio::Kind::Url);
    ASSERT_NE(stream, 0u);
    EXPECT_TRUE(audio.channels.at(stream).playing);
    EXPECT_TRUE(window->IdHTTP1->connected()) << "the pass is still downloading";
    EXPECT_EQ(window->hCanal, stream);
}

// A refresh asked before the loss answers while an item of its list plays: the new list is taken
// without cutting the item, and the list goes on after that item in the new order.
TEST_F(Transfers, AnHourlyReplyThatComesDuringAnItemKeepsItsPlace)
{
    startServer();
    setList(QStringLiteral("RecuperaContingencia"),
            R"([{"PreID":"P","PreIteArquivo":"a.mp3","PreIteOrdem":1,"PreIteTipo":"M"},)"
            R"({"PreID":"P","PreIteArquivo":"c.mp3","PreIteOrdem":3},{"PreID":"P","PreIteArquivo":"b.mp3","PreIteOrdem":2}])");
    buildOnServer();
    contingencyWithStalledFile();
    MemTable& t = *window->cdsContingencia;
    for (int row = 1; row <= t.RecordCount(); ++row) {
        t.setRecNo(row);
        t.Edit();
        t.setValue(QStringLiteral("PreIteOrdem"), QString::number(row));
        t.Post();
    }
    startContingency();
    const audio::Handle item = window->hCanal;
    blnContingencia = false;  // as if the loss came while the request waited
    window->TimerAtualizaContigenciaTimer();
    vtime::settle();
    blnContingencia = true;
    ASSERT_TRUE(pumpTransfers(*window));
    EXPECT_EQ(requestedPaths(), QStringList{QStringLiteral("/RecuperaContingencia.aspx")});
    EXPECT_EQ(rows({QStringLiteral("PreIteArquivo")}),
              (QStringList{QStringLiteral("a.mp3"), QStringLiteral("c.mp3"), QStringLiteral("b.mp3")}));
    EXPECT_EQ(window->hCanal, item) << "the item on air is not cut";
    EXPECT_EQ(t.value(QStringLiteral("PreIteArquivo")), QStringLiteral("a.mp3"));
    endItem();
    EXPECT_EQ(playing(), QStringLiteral("P_c.mp3"));
}

}  // namespace
