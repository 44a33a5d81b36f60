// The time-check package and the first load against the local test server: download, unpack,
// delete, then the contingency list; and the unpacking on its own.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "contingency_play_fixture.h"
#include "http_client.h"
#include "server_root.h"
#include "transfer_pump.h"

namespace {

enum class Package { Ok, Missing, Damaged };
enum class Horas { Missing, OneFile, OnlySubfolder, WholeSet, WholeSetAndPackage };

QString minuteName(int minuteOfDay)
{
    return QStringLiteral("H%1M%2.mp3").arg(minuteOfDay / 60, 2, 10, QLatin1Char('0'))
        .arg(minuteOfDay % 60, 2, 10, QLatin1Char('0'));
}

struct FirstLoadCase {
    const char* what;
    Horas horas;
    bool audiosHasFile;
    Package package;
    bool packageRequested;
    bool unpacked;
    bool listFetched;
};

void PrintTo(const FirstLoadCase& c, std::ostream* os) { *os << c.what; }

// Runs tests/net/make_zip.py with its instructions on stdin.
bool makeZip(const QString& out, const QByteArray& instructions)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(ZORVO_MAKE_ZIP), out});
    if (!p.waitForStarted(10'000))
        return false;
    p.write(instructions);
    p.closeWriteChannel();
    return p.waitForFinished(60'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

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

    void writeFile(const QString& relative, const QByteArray& data) const
    {
        QDir(appFolder()).mkpath(QFileInfo(appFolder() + relative).path());
        QFile f(appFolder() + relative);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << relative.toStdString();
        f.write(data);
    }

    void layWholeSet(const QByteArray& content) const
    {
        for (int m = 0; m < 24 * 60; ++m)
            writeFile("Horas/" + minuteName(m), content);
    }

    // Until the window's transfers and the package's unpack have ended (real time).
    static bool pumpFirstLoad(TfrmPrincipal& w)
    {
        return pumpUntil([&w] { return w.TransfersIdle() && !w.TimeCheckUnpackBusy(); });
    }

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
    switch (c.horas) {
    case Horas::Missing:
        break;
    case Horas::OneFile:
        writeFile("Horas/leia-me.txt", "x");
        break;
    case Horas::OnlySubfolder:
        ASSERT_TRUE(QDir(appFolder()).mkpath("Horas/vazia"));
        break;
    case Horas::WholeSet:
        layWholeSet("old");
        break;
    case Horas::WholeSetAndPackage:
        layWholeSet("old");
        writeFile("Horas/Horas.zip", "left by a run that was killed");
        break;
    }
    if (c.audiosHasFile) {
        ASSERT_TRUE(QDir(appFolder()).mkpath("Audios"));
        touch(appFolder() + "Audios/antigo.mp3");
    }

    TfrmPrincipal& w = startWithServer();
    w.BaixarPrimeiraCargaDeHoraCertaEContingencia();
    EXPECT_FALSE(w.blnPrimeiraCarga) << "the work is deferred";
    ASSERT_TRUE(pumpFirstLoad(w));

    EXPECT_TRUE(w.blnPrimeiraCarga);
    EXPECT_TRUE(exists("Horas")) << "the folder is created when missing";
    EXPECT_EQ(requestsFor(server, "/horas/horas.zip"), c.packageRequested ? 1 : 0);
    EXPECT_FALSE(exists("Horas/Horas.zip")) << "the package never stays";
    EXPECT_EQ(exists("Horas/H09M00.mp3"), c.unpacked || c.horas >= Horas::WholeSet);
    EXPECT_EQ(exists("Horas/H09M01.mp3"), c.unpacked || c.horas >= Horas::WholeSet);
    EXPECT_FALSE(exists("Horas/sub")) << "only the minute files at the top are taken";
    EXPECT_EQ(exists("Horas/leia-me.txt"), c.horas == Horas::OneFile) << "a file of the station's stays";
    EXPECT_EQ(exists("Horas/vazia"), c.horas == Horas::OnlySubfolder);
    EXPECT_TRUE(QDir(appFolder()).entryList({"*zorvo-tmp*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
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
        FirstLoadCase{"nothing on disk", Horas::Missing, false, Package::Ok, true, true, true},
        FirstLoadCase{"Horas holds a file that is no minute", Horas::OneFile, false, Package::Ok, true, true, true},
        FirstLoadCase{"Horas holds only a subfolder", Horas::OnlySubfolder, false, Package::Ok, true, true, true},
        FirstLoadCase{"Horas holds the whole set", Horas::WholeSet, false, Package::Ok, false, false, true},
        // The start removes the package a killed run left, so the whole set is not fetched again.
        FirstLoadCase{"a whole set and a package left behind", Horas::WholeSetAndPackage, false, Package::Ok, false, false, true},
        FirstLoadCase{"Audios holds a file", Horas::Missing, true, Package::Ok, true, true, false},
        FirstLoadCase{"package missing on the server", Horas::Missing, false, Package::Missing, true, false, false},
        FirstLoadCase{"package damaged", Horas::Missing, false, Package::Damaged, true, false, false}),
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
    ASSERT_TRUE(pumpFirstLoad(w));
    EXPECT_TRUE(exists("Audios/ID2_song2.mp3"));
    EXPECT_FALSE(exists("Audios/ID1_song1.mp3"));
    EXPECT_EQ(requestsFor(server, "/horas/horas.zip"), 1);
    EXPECT_TRUE(exists("Horas/H09M00.mp3"));
    EXPECT_FALSE(exists("Horas/Horas.zip"));
}

namespace {

// What the main loop did while the package was unpacked.
struct UnpackRun {
    std::optional<bool> unpacked;   // whenDone's word; none when it never came
    qint64 longestTurnMs = 0;       // the longest the window's thread was held by one turn
    int turnsWhileBusy = 0;         // turns of the loop that found the unpack under way
};

// Starts the unpack and turns the window's loop until it has answered.
UnpackRun unpackAndWait(TfrmPrincipal& w)
{
    UnpackRun run;
    QElapsedTimer turn;
    turn.start();
    w.DescompactarPacoteHoraCerta([&run](bool ok) { run.unpacked = ok; });
    run.longestTurnMs = turn.elapsed();
    QElapsedTimer limit;
    limit.start();
    while (!run.unpacked && limit.elapsed() < 120'000) {
        if (w.TimeCheckUnpackBusy())
            ++run.turnsWhileBusy;
        turn.restart();
        processMessages();
        run.longestTurnMs = std::max(run.longestTurnMs, turn.elapsed());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return run;
}

}  // namespace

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
    touch(appFolder() + "Horas/H23M59.mp3");  // not in the package: stays
    lay({{"H09M00.mp3", "stored"}, {"H09M01.mp3", "deflated"}});
    EXPECT_EQ(unpackAndWait(w).unpacked, true);
    EXPECT_GT(QFileInfo(appFolder() + "Horas/H09M00.mp3").size(), 1);
    EXPECT_TRUE(QFileInfo::exists(appFolder() + "Horas/H09M01.mp3"));
    EXPECT_EQ(QFileInfo(appFolder() + "Horas/H23M59.mp3").size(), 1);
    EXPECT_FALSE(QFileInfo::exists(appFolder() + "Horas/Horas.zip"));
}

// A package that cannot be used whole is not used at all: the old set stays.
TEST_F(Unpack, UnsupportedMethodLeavesTheOldSet)
{
    TfrmPrincipal& w = start();
    QDir(appFolder()).mkpath("Horas");
    touch(appFolder() + "Horas/H09M00.mp3");
    lay({{"H09M00.mp3", "stored"}, {"H09M01.mp3", "bzip2"}, {"H09M02.mp3", "stored"}});
    EXPECT_EQ(unpackAndWait(w).unpacked, false);
    EXPECT_EQ(QFileInfo(appFolder() + "Horas/H09M00.mp3").size(), 1);
    EXPECT_FALSE(QFileInfo::exists(appFolder() + "Horas/H09M01.mp3"));
    EXPECT_FALSE(QFileInfo::exists(appFolder() + "Horas/H09M02.mp3"));
    EXPECT_FALSE(QFileInfo::exists(appFolder() + "Horas/Horas.zip"));
}

TEST_F(Unpack, MissingPackageIsAnError)
{
    TfrmPrincipal& w = start();
    EXPECT_EQ(unpackAndWait(w).unpacked, false);
}

// The normal package, 1440 files of 40 KB: the unpack goes on while the window's loop turns.
TEST_F(Unpack, RunsWhileTheWindowsLoopTurns)
{
    QByteArray script;
    for (int m = 0; m < 24 * 60; ++m)
        script += "entry\t" + minuteName(m).toUtf8() + "\tdeflated\t"
            + QByteArray("ID3").append(QByteArray(40 * 1024, char(m))).toHex() + '\n';
    TfrmPrincipal& w = start();  // first: the start sweeps a package it finds as a killed run's
    QDir(appFolder()).mkpath("Horas");
    ASSERT_TRUE(makeZip(appFolder() + "Horas/Horas.zip", script));
    const UnpackRun run = unpackAndWait(w);
    EXPECT_EQ(run.unpacked, true);
    EXPECT_TRUE(w.TimeCheckSetWhole());
    EXPECT_GT(run.turnsWhileBusy, 0) << "the window's thread was free during the unpack";
    EXPECT_LT(run.longestTurnMs, 50);
    RecordProperty("longest_turn_ms", int(run.longestTurnMs));
    RecordProperty("turns_while_busy", run.turnsWhileBusy);
}

// Packages from a server that is wrong or hostile, against a station that already has a set:
// whatever the package holds, "Horas" ends as the old set or a whole new one, and the disk
// never takes more than a bounded amount.
namespace {

QByteArray wholeSet(const QByteArray& content)
{
    QByteArray script;
    for (int m = 0; m < 24 * 60; ++m)
        script += "entry\t" + minuteName(m).toUtf8() + "\tdeflated\t" + content.toHex() + '\n';
    return script;
}

// Bytes of every file under root, and the names at its top level.
qint64 bytesUnder(const QString& root)
{
    qint64 total = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

struct PackageCase {
    const char* what;
    QByteArray instructions;
    bool installed;    // the new set replaces the old one
};

void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.what; }

}  // namespace

class HostilePackage : public ContingencyFixture, public ::testing::WithParamInterface<PackageCase> {
protected:
    void SetUp() override
    {
        ContingencyFixture::SetUp();
        ASSERT_TRUE(QDir(appFolder()).mkpath("Horas"));
        for (int m = 0; m < 24 * 60; ++m)
            writeFile(appFolder() + "Horas/" + minuteName(m), "old");
    }
    static void writeFile(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(data);
    }
    QString horas() const { return appFolder() + "Horas"; }
    QStringList horasEntries() const
    {
        return QDir(horas()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                       QDir::Name);
    }
    QStringList appFolderLeftovers() const
    {
        return QDir(appFolder()).entryList({"*zorvo-tmp*"}, QDir::AllEntries | QDir::Hidden);
    }
};

TEST_P(HostilePackage, EndsWithTheOldSetOrAWholeNewOneOnABoundedDisk)
{
    const PackageCase& c = GetParam();
    TfrmPrincipal& w = start();  // first: the start sweeps a package it finds as a killed run's
    ASSERT_TRUE(makeZip(horas() + "/Horas.zip", c.instructions));
    const UnpackRun run = unpackAndWait(w);
    EXPECT_EQ(run.unpacked, c.installed);
    EXPECT_LT(run.longestTurnMs, 50) << "the window's thread is never held by the unpack";

    EXPECT_FALSE(QFileInfo::exists(horas() + "/Horas.zip")) << "the package never stays";
    EXPECT_TRUE(appFolderLeftovers().isEmpty()) << appFolderLeftovers().join(' ').toStdString();
    QStringList minutes;
    for (int m = 0; m < 24 * 60; ++m)
        minutes << minuteName(m);
    EXPECT_EQ(horasEntries().size(), minutes.size());
    EXPECT_EQ(horasEntries().join(' ').toStdString(), minutes.join(' ').toStdString())
        << "only the minute files, all of them";
    QFile first(horas() + "/H00M00.mp3");
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), c.installed ? QByteArray("new") : QByteArray("old"));
    QFile last(horas() + "/H23M59.mp3");
    ASSERT_TRUE(last.open(QIODevice::ReadOnly));
    EXPECT_EQ(last.readAll(), c.installed ? QByteArray("new") : QByteArray("old"));
    EXPECT_EQ(bytesUnder(horas()), 3 * 24 * 60);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostilePackage,
    ::testing::Values(
        PackageCase{"a whole set with names outside the minutes",
                    wholeSet("new") + "entry\tleia-me.txt\tstored\t41\nentry\tsub/H00M00.mp3\tstored\t41\n"
                        "entry\tH00M00.MP3\tstored\t41\nentry\tH24M00.mp3\tstored\t41\n",
                    true},
        PackageCase{"one entry inflating to 2 GiB", "bomb\tH00M00.mp3\t2048\n", false},
        PackageCase{"a zip64 entry of 4.1 GiB", "bomb\tH00M00.mp3\t4200\tzip64\n", false},
        PackageCase{"a whole set, then an entry of 2 GiB", wholeSet("new") + "bomb\tH12M00.mp3\t2048\n", false},
        PackageCase{"100 000 entries", "many\t100000\n", false},
        PackageCase{"a damaged entry after good ones", wholeSet("new") + "corrupt\t700\n", false}),
    [](const auto& info) { return std::to_string(info.index); });
