// The time-check package and the first load against the local test server: download, unpack,
// delete, then the contingency list; and the unpacking on its own.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <stdexcept>

#include "contingency_play_fixture.h"
#include "http_client.h"
#include "server_root.h"
#include "transfer_pump.h"

namespace {

enum class Package { Ok, Missing, Damaged };

struct FirstLoadCase {
    const char* what;
    bool horasHasFile;
    bool horasHasOnlySubfolder;
    bool audiosHasFile;
    Package package;
    bool packageRequested;
    bool unpacked;
    bool listFetched;
};

void PrintTo(const FirstLoadCase& c, std::ostream* os) { *os << c.what; }

}  // namespace

// The window with the network's server on a port of its own.
class FirstLoadServer : public ContingencyFixture {
protected:
    void SetUp() override
    {
        ContingencyFixture::SetUp();
        ASSERT_TRUE(www.dir.isValid());
        ASSERT_TRUE(www.write("RecuperaContingencia.json", ServerRoot::contingencyList(2)));
        ASSERT_TRUE(www.write("musicas/ID1_song1.mp3", "one"));
        ASSERT_TRUE(www.write("musicas/ID2_song2.mp3", "two"));
        ASSERT_TRUE(server.start(www.dir.path().toStdString()));
    }

    TfrmPrincipal& startWithServer()
    {
        writeSettings(settingsWith({QStringLiteral("Rádio Um|%1|S|N").arg(QString::fromStdString(server.url("/live.mp3")))}));
        TfrmPrincipal& w = build();
        w.TimerInicio.setEnabled(false);
        // The server root is formed from the host alone (port 80); the test server has its own port.
        w.UrlServidor = QString::fromStdString(server.base());
        return w;
    }

    bool exists(const QString& relative) const { return QFileInfo::exists(appFolder() + relative); }

    ServerRoot www;
    TestServer server;
};

class FirstLoad : public FirstLoadServer, public ::testing::WithParamInterface<FirstLoadCase> {};

TEST_P(FirstLoad, DownloadsUnpacksAndFetchesTheList)
{
    const FirstLoadCase& c = GetParam();
    switch (c.package) {
    case Package::Ok:
        ASSERT_TRUE(www.zip("horas/horas.zip", {{"H09M00.mp3", "stored"},
                                                {"H09M01.mp3", "deflated"},
                                                {"sub/H10M00.mp3", "deflated"},
                                                {"../H11M00.mp3", "stored"},
                                                {"/H12M00.mp3", "stored"}}));
        break;
    case Package::Damaged:
        ASSERT_TRUE(www.write("horas/horas.zip", QByteArray("PK\x03\x04 this is no archive", 24)));
        break;
    case Package::Missing:
        break;
    }
    if (c.horasHasFile) {
        ASSERT_TRUE(QDir(appFolder()).mkpath("Horas"));
        touch(appFolder() + "Horas/leia-me.txt");
    }
    if (c.horasHasOnlySubfolder) {
        ASSERT_TRUE(QDir(appFolder()).mkpath("Horas/vazia"));
    }
    if (c.audiosHasFile) {
        ASSERT_TRUE(QDir(appFolder()).mkpath("Audios"));
        touch(appFolder() + "Audios/antigo.mp3");
    }

    TfrmPrincipal& w = startWithServer();
    w.BaixarPrimeiraCargaDeHoraCertaEContingencia();
    EXPECT_FALSE(w.blnPrimeiraCarga) << "the work is deferred";
    ASSERT_TRUE(pumpTransfers(w));

    EXPECT_TRUE(w.blnPrimeiraCarga);
    EXPECT_TRUE(exists("Horas")) << "the folder is created when missing";
    EXPECT_EQ(requestsFor(server, "/horas/horas.zip"), c.packageRequested ? 1 : 0);
    EXPECT_FALSE(exists("Horas/Horas.zip")) << "the package never stays";
    EXPECT_EQ(exists("Horas/H09M00.mp3"), c.unpacked);
    EXPECT_EQ(exists("Horas/H09M01.mp3"), c.unpacked);
    EXPECT_EQ(exists("Horas/sub/H10M00.mp3"), c.unpacked);
    EXPECT_FALSE(exists("H11M00.mp3")) << "an entry leaving the folder is not written";
    EXPECT_FALSE(QFileInfo::exists("/H12M00.mp3"));

    EXPECT_EQ(requestsFor(server, "/RecuperaContingencia.aspx"), c.listFetched ? 1 : 0);
    EXPECT_EQ(w.cdsContingencia->RecordCount(), c.listFetched ? 2 : 0);
    if (c.listFetched) {
        EXPECT_TRUE(exists("Audios/ID1_song1.mp3")) << "the list's files are downloaded too";
        EXPECT_TRUE(exists("Audios/ID2_song2.mp3"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstLoad,
    ::testing::Values(
        FirstLoadCase{"nothing on disk", false, false, false, Package::Ok, true, true, true},
        FirstLoadCase{"Horas holds a file", true, false, false, Package::Ok, false, false, true},
        FirstLoadCase{"Horas holds only a subfolder", false, true, false, Package::Ok, true, true, true},
        FirstLoadCase{"Audios holds a file", false, false, true, Package::Ok, true, true, false},
        FirstLoadCase{"package missing on the server", false, false, false, Package::Missing, true, false, false},
        FirstLoadCase{"package damaged", false, false, false, Package::Damaged, true, false, false}),
    [](const auto& info) { return std::to_string(info.index); });

// Ticked while a file check downloads: the package waits for the download client, and the
// first load goes on when the check has ended.
TEST_F(FirstLoadServer, StartedDuringAFileCheckWaitsForItsDownloads)
{
    ASSERT_TRUE(www.zip("horas/horas.zip", {{"H09M00.mp3", "stored"}}));
    ASSERT_TRUE(www.write("musicas/ID1_song1.mp3", QByteArray(64 * 1024, 's')));
    server.get("/_net/fault?path=/musicas/ID1_song1.mp3&mode=stall");
    TfrmPrincipal& w = startWithServer();
    fill(w, {{"1", "M", false}, {"2", "M", false}});

    w.AnalisaAudios(false);
    ASSERT_TRUE(pumpUntil([&] { return !w.LStatus->text().isEmpty(); })) << "the stalled file is under way";
    w.RunFirstLoadNow();
    EXPECT_TRUE(w.blnPrimeiraCarga);
    vtime::settle();
    EXPECT_EQ(requestsFor(server, "/horas/horas.zip"), 0) << "not while the check downloads";

    w.IdHTTP1->disconnect();  // the stalled file fails; the second one follows, then the package
    ASSERT_TRUE(pumpTransfers(w));
    EXPECT_TRUE(exists("Audios/ID2_song2.mp3"));
    EXPECT_FALSE(exists("Audios/ID1_song1.mp3"));
    EXPECT_EQ(requestsFor(server, "/horas/horas.zip"), 1);
    EXPECT_TRUE(exists("Horas/H09M00.mp3"));
    EXPECT_FALSE(exists("Horas/Horas.zip"));
}

class Unpack : public ContingencyFixture {
protected:
    void SetUp() override
    {
        ContingencyFixture::SetUp();
        ASSERT_TRUE(www.dir.isValid());
    }
    // Lays the package as the download would leave it.
    void lay(const std::vector<std::pair<QString, QString>>& entries)
    {
        ASSERT_TRUE(www.zip("p.zip", entries));
        QDir(appFolder()).mkpath("Horas");
        ASSERT_TRUE(QFile::copy(www.path("p.zip"), appFolder() + "Horas/Horas.zip"));
    }
    ServerRoot www;
};

TEST_F(Unpack, ReplacesExistingFilesAndDeletesThePackage)
{
    TfrmPrincipal& w = start();
    QDir(appFolder()).mkpath("Horas");
    touch(appFolder() + "Horas/H09M00.mp3");  // one byte, replaced by the package's copy
    lay({{"H09M00.mp3", "stored"}, {"H09M01.mp3", "deflated"}});
    EXPECT_NO_THROW(w.DescompactarPacoteHoraCerta());
    EXPECT_GT(QFileInfo(appFolder() + "Horas/H09M00.mp3").size(), 1);
    EXPECT_TRUE(QFileInfo::exists(appFolder() + "Horas/H09M01.mp3"));
    EXPECT_FALSE(QFileInfo::exists(appFolder() + "Horas/Horas.zip"));
}

TEST_F(Unpack, UnsupportedMethodIsAnErrorAfterTheEntriesBeforeIt)
{
    TfrmPrincipal& w = start();
    lay({{"H09M00.mp3", "stored"}, {"H09M01.mp3", "bzip2"}, {"H09M02.mp3", "stored"}});
    EXPECT_THROW(w.DescompactarPacoteHoraCerta(), std::runtime_error);
    EXPECT_TRUE(QFileInfo::exists(appFolder() + "Horas/H09M00.mp3"));
    EXPECT_FALSE(QFileInfo::exists(appFolder() + "Horas/H09M01.mp3"));
    EXPECT_FALSE(QFileInfo::exists(appFolder() + "Horas/H09M02.mp3"));
    EXPECT_FALSE(QFileInfo::exists(appFolder() + "Horas/Horas.zip"));
}

TEST_F(Unpack, MissingPackageIsAnError)
{
    TfrmPrincipal& w = start();
    EXPECT_THROW(w.DescompactarPacoteHoraCerta(), std::runtime_error);
}
