// A package installed as a folder: bounded while it inflates, whole or not at all, off the
// caller's thread, and whole or old after a kill in the middle.
#include "package_install.h"

#include "defer.h"
#include "temp_files.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include "qt_print.h"
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

QString minuteName(int m)
{
    return QStringLiteral("H%1M%2.mp3").arg(m / 60, 2, 10, QLatin1Char('0')).arg(m % 60, 2, 10, QLatin1Char('0'));
}

bool isMinuteName(const QString& name)
{
    return name.size() == 10 && name.startsWith(u'H') && name.endsWith(QLatin1String(".mp3"));
}

bool makeZip(const QString& out, const QByteArray& instructions)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(ZORVO_PYTHON3), {QStringLiteral(ZORVO_NET_FIXTURES "/make_zip.py"), out});
    if (!p.waitForStarted(10'000))
        return false;
    p.write(instructions);
    p.closeWriteChannel();
    return p.waitForFinished(60'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The whole day's set, each file `bytes` long and telling its minute and the set's mark.
QByteArray wholeSet(char mark, int bytes = 4)
{
    QByteArray script;
    for (int m = 0; m < 24 * 60; ++m) {
        QByteArray data = QByteArray(1, mark) + QByteArray::number(m);
        data += QByteArray(std::max(0, bytes - int(data.size())), char('a' + m % 26));
        script += "entry\t" + minuteName(m).toUtf8() + "\tdeflated\t" + data.toHex() + '\n';
    }
    return script;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every path under root with its first byte: a picture of a set to compare.
QStringList picture(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out << QDir(root).relativeFilePath(path) + u':' + QString::fromLatin1(readFile(path).left(1));
    }
    out.sort();
    return out;
}

ZipReader::Limits testLimits()
{
    ZipReader::Limits limits;
    limits.maxEntryBytes = uint64_t(8) << 20;
    limits.maxTotalBytes = uint64_t(64) << 20;
    limits.maxEntries = 4096;
    return limits;
}

class PackageInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        folder = tmp.filePath("Horas");
        package = folder + "/Horas.zip";
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    void write(const QString& relative, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(folder + '/' + relative).path());
        QFile f(folder + '/' + relative);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    void layOldSet()
    {
        for (int m = 0; m < 24 * 60; ++m)
            write(minuteName(m), "old");
    }
    // What the next start does with the app folder (tmp).
    void sweepAsTheNextStart()
    {
        platform::sweepTempLeftovers(platform::TempSweepPlaces{tmp.path(), {}, [](const QString& f) {
            return QDir(f).entryList({"H??M??.mp3"}, QDir::Files).size() == 24 * 60;
        }});
    }
    QStringList leftovers() const
    {
        return QDir(tmp.path()).entryList({"*.zorvo-tmp-*"}, QDir::AllEntries | QDir::Hidden);
    }
    static PackageInstallResult install(const QString& package, const QString& folder,
                                        const ZipReader::Limits& limits = testLimits())
    {
        return installPackage(package, folder, isMinuteName, limits);
    }

    QTemporaryDir tmp;
    QString folder;
    QString package;
};

struct BoundCase {
    const char* what;
    QByteArray instructions;
    uint64_t maxBytesWritten;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.what; }

class PackageBounds : public PackageInstall, public ::testing::WithParamInterface<BoundCase> {};

// A package that breaks a bound is refused whole: the old set stays as it was, and the disk
// never took more than the bound while it was inflated.
TEST_P(PackageBounds, RefusesThePackageWholeWithinTheBound)
{
    const BoundCase& c = GetParam();
    layOldSet();
    write("leia-me.txt", "station's own");
    const QStringList before = picture(folder);
    ASSERT_TRUE(makeZip(package, c.instructions));

    QElapsedTimer took;
    took.start();
    const PackageInstallResult r = install(package, folder);
    EXPECT_EQ(r.outcome, PackageInstallResult::Outcome::Refused) << r.error.toStdString();
    EXPECT_LE(r.bytesWritten, c.maxBytesWritten);
    EXPECT_LT(took.elapsed(), 20'000);
    QStringList after = before;
    after.removeAll("Horas.zip:P");
    EXPECT_EQ(picture(folder), after) << "the old set as it was, the package gone";
    EXPECT_EQ(leftovers(), QStringList());
}

QByteArray manyEntries(int count, int mb)
{
    QByteArray script;
    for (int i = 0; i < count; ++i)
        script += "bomb\t" + minuteName(i).toUtf8() + '\t' + QByteArray::number(mb) + '\n';
    return script;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageBounds,
    ::testing::Values(
        BoundCase{"an entry inflating to 2 GiB", "bomb\tH00M00.mp3\t2048\n", 8u << 20},
        BoundCase{"a zip64 entry of 4.1 GiB", "bomb\tH00M00.mp3\t4200\tzip64\n", 8u << 20},
        BoundCase{"the whole set, then 2 GiB", wholeSet('n') + "bomb\tH12M00.mp3\t2048\n", (8u << 20) + 4 * 1440},
        BoundCase{"100 000 entries", "many\t100000\n", 0},
        BoundCase{"past the total: 20 entries of 4 MiB", manyEntries(20, 4), 64u << 20}),
    [](const auto& info) { return std::to_string(info.index); });

// The whole set, with the entries for the hours' first minutes made `mode` (octal, as a Unix
// archiver records a file's type), holding `data`.
QByteArray setWithHours(const QByteArray& mode, const QByteArray& data)
{
    QByteArray script;
    for (int m = 0; m < 24 * 60; ++m) {
        script += "entry\t" + minuteName(m).toUtf8() + "\tstored\t";
        script += m % 60 == 0 ? data.toHex() + '\t' + mode + '\n' : QByteArray("6e6577\t100644\n");
    }
    return script;
}

// An entry that is not a regular file (a link, a device, a pipe, a folder under a minute's
// name) would put something other than audio in the set: the package is refused whole.
INSTANTIATE_TEST_SUITE_P(
    NotRegularFiles, PackageBounds,
    ::testing::Values(
        BoundCase{"the hours as symbolic links", setWithHours("120777", "../../../../../../etc/passwd"), 0},
        BoundCase{"the hours as devices", setWithHours("020644", ""), 0},
        BoundCase{"the hours as pipes", setWithHours("010644", ""), 0},
        BoundCase{"a folder under a minute's name",
                  "entry\tH00M00.mp3/\tstored\t\n" + wholeSet('n').mid(wholeSet('n').indexOf('\n') + 1), 0},
        BoundCase{"a minute recorded as a folder", setWithHours("040755", ""), 0},
        BoundCase{"a link among the set, under another name",
                  setWithHours("100644", "new") + "entry\tleia-me\tstored\t2f\t120777\n", 0}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(PackageInstall, AHeaderThatUnderstatesTheSizeWritesNoMoreThanItSays)
{
    layOldSet();
    const QStringList before = picture(folder);
    ASSERT_TRUE(makeZip(package, "bomb\tH00M00.mp3\t2048\tlie\n"));
    const PackageInstallResult r = install(package, folder);
    EXPECT_FALSE(r.ok());
    EXPECT_LE(r.bytesWritten, 1u << 20);
    QStringList after = before;
    after.removeAll("Horas.zip:P");
    EXPECT_EQ(picture(folder), after);
}

TEST_F(PackageInstall, AFreeSpaceReserveTheDiskCannotKeepRefusesThePackage)
{
    layOldSet();
    ASSERT_TRUE(makeZip(package, wholeSet('n')));
    struct statvfs st {};
    ASSERT_EQ(statvfs(QFile::encodeName(folder).constData(), &st), 0);
    ZipReader::Limits limits = testLimits();
    limits.freeSpaceReserve = uint64_t(st.f_bavail) * st.f_frsize + (uint64_t(1) << 30);
    const PackageInstallResult r = install(package, folder, limits);
    EXPECT_EQ(r.outcome, PackageInstallResult::Outcome::Refused);
    EXPECT_EQ(r.bytesWritten, 0u);
    EXPECT_EQ(readFile(folder + "/H00M00.mp3"), "old");
}

// The package's minute files replace theirs; everything else the folder held stays, the
// names the package holds outside the filter are not written, and the folder keeps its mode.
TEST_F(PackageInstall, InstallsTheTakenNamesAndKeepsTheRest)
{
    write("H00M00.mp3", "old");
    write("H23M59.mp3", "old, not in the package");
    write("leia-me.txt", "station's own");
    write("sub/notes.txt", "kept");
    ASSERT_TRUE(QFile::link("leia-me.txt", folder + "/link.txt"));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0750), 0);
    struct stat keptBefore {};
    ASSERT_EQ(::stat(QFile::encodeName(folder + "/leia-me.txt").constData(), &keptBefore), 0);
    ASSERT_TRUE(makeZip(package, "entry\tH00M00.mp3\tdeflated\t6e6577\n"
                                 "entry\tH00M01.mp3\tstored\t78\n"
                                 "entry\tH00M01.mp3\tstored\t6e6577\n"
                                 "entry\tother.txt\tstored\t78\n"
                                 "entry\tsub/H00M02.mp3\tstored\t78\n"
                                 "entry\t../H00M03.mp3\tstored\t78\n"));
    const PackageInstallResult r = install(package, folder);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.files, 3) << "a name held twice is written twice, the later one kept";
    EXPECT_EQ(picture(folder), QStringList({"H00M00.mp3:n", "H00M01.mp3:n", "H23M59.mp3:o", "leia-me.txt:s",
                                            "link.txt:s", "sub/notes.txt:k", "sub:<"}));
    EXPECT_TRUE(QFileInfo(folder + "/link.txt").isSymLink());
    struct stat keptAfter {};
    ASSERT_EQ(::stat(QFile::encodeName(folder + "/leia-me.txt").constData(), &keptAfter), 0);
    EXPECT_EQ(keptAfter.st_ino, keptBefore.st_ino) << "carried over as a link, not a copy";
    struct stat dir {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &dir), 0);
    EXPECT_EQ(dir.st_mode & 07777, 0750u);
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("H00M03.mp3")));
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(PackageInstall, AFolderBehindALinkIsReplacedWhereTheLinkLeads)
{
    const QString real = tmp.filePath("real/Horas");
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QFile::link(real, folder));
    write("H00M00.mp3", "old");
    ASSERT_TRUE(makeZip(package, "entry\tH00M00.mp3\tdeflated\t6e6577\n"));
    const PackageInstallResult r = install(package, folder);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_TRUE(QFileInfo(folder).isSymLink());
    EXPECT_EQ(readFile(real + "/H00M00.mp3"), "new");
    EXPECT_FALSE(QFileInfo::exists(real + "/Horas.zip"));
    EXPECT_EQ(QDir(tmp.filePath("real")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"Horas"}));
}

TEST_F(PackageInstall, MissingOrUselessPackagesChangeNothing)
{
    layOldSet();
    EXPECT_EQ(install(package, folder).outcome, PackageInstallResult::Outcome::Failed);
    ASSERT_TRUE(makeZip(package, "entry\tsub/H00M00.mp3\tstored\t6e6577\n"));
    EXPECT_EQ(install(package, folder).outcome, PackageInstallResult::Outcome::Failed);
    ASSERT_TRUE(makeZip(package, wholeSet('n') + "corrupt\t700\n"));
    EXPECT_EQ(install(package, folder).outcome, PackageInstallResult::Outcome::Failed);
    EXPECT_EQ(readFile(folder + "/H00M00.mp3"), "old");
    EXPECT_EQ(readFile(folder + "/H23M59.mp3"), "old");
    EXPECT_FALSE(QFileInfo::exists(package));
    EXPECT_EQ(leftovers(), QStringList());
}

// The normal package, 1440 files of 40 KB that barely compress.
QByteArray normalPackage(char mark)
{
    return wholeSet(mark, 40 * 1024);
}

// True when every minute file of folder starts with the same mark (returned), and nothing else
// but `extra` lies there.
char setMark(const QString& folder, const QStringList& extra = {})
{
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (names.size() != 1440 + extra.size())
        return '?';
    char mark = 0;
    for (int m = 0; m < 1440; ++m) {
        const QByteArray head = readFile(folder + '/' + minuteName(m)).left(1);
        if (head.isEmpty() || (mark && head[0] != mark))
            return '?';
        mark = head[0];
    }
    return mark;
}

int filesIn(const QString& dir)
{
    return int(QDir(dir).entryList(QDir::Files).size());
}

// The install in a process of its own, killed at several points of its run: the folder holds
// the old set or the whole new one, never a part, and a later run puts the new set in place.
TEST_F(PackageInstall, AKillInTheMiddleLeavesTheOldSetOrTheNewOne)
{
    for (int m = 0; m < 24 * 60; ++m)
        write(minuteName(m), "o" + QByteArray::number(m));
    const QString source = tmp.filePath("source.zip");
    ASSERT_TRUE(makeZip(source, normalPackage('n')));
    auto runChild = [&](QProcess& child) {
        child.start(QStringLiteral(ZORVO_INSTALL_CHILD), {package, folder});
        return child.waitForStarted(10'000);
    };

    // Killed once a part of the new set's bytes has reached the disk, wherever it was written.
    const qint64 newSetBytes = qint64(1440) * 40 * 1024;
    auto bytesWritten = [&] {
        qint64 total = 0;
        QDirIterator it(tmp.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (!it.fileName().endsWith(QLatin1String(".zip")))
                total += it.fileInfo().size();
        }
        return total;
    };
    const qint64 before = bytesWritten();
    int killedBeforeTheEnd = 0;
    for (const double part : {0.1, 0.5, 0.9}) {
        QFile::remove(package);
        ASSERT_TRUE(QFile::copy(source, package));
        QProcess child;
        ASSERT_TRUE(runChild(child));
        QElapsedTimer waited;
        waited.start();
        while (child.state() == QProcess::Running && bytesWritten() - before < qint64(part * double(newSetBytes))
               && waited.elapsed() < 60'000)
            QThread::usleep(500);
        const bool running = child.state() == QProcess::Running;
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(10'000);

        const char mark = setMark(folder, QFileInfo::exists(package) ? QStringList{"Horas.zip"} : QStringList{});
        EXPECT_TRUE(mark == 'o' || mark == 'n') << "killed at " << part << " of the new set: "
                                                << filesIn(folder) << " files, not a whole set";
        killedBeforeTheEnd += running && mark == 'o';
        if (mark != 'o')
            break;
        // What a later start sweeps.
        for (const QString& t : leftovers())
            QDir(tmp.filePath(t)).removeRecursively();
    }
    EXPECT_GE(killedBeforeTheEnd, 1) << "no kill landed in the middle of a run";

    // A later run completes it.
    if (!QFileInfo::exists(package)) {
        ASSERT_TRUE(QFile::copy(source, package));
    }
    for (const QString& t : leftovers())
        QDir(tmp.filePath(t)).removeRecursively();
    QProcess child;
    ASSERT_TRUE(runChild(child));
    ASSERT_TRUE(child.waitForFinished(60'000));
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(setMark(folder), 'n');
    EXPECT_FALSE(QFileInfo::exists(package));
    EXPECT_EQ(leftovers(), QStringList());
}

// Whether the process is stopped (by a signal) or gone.
bool stoppedOrGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype paren = line.lastIndexOf(')');
    return paren < 0 || paren + 2 >= line.size() || line[paren + 2] == 'T' || line[paren + 2] == 'Z';
}

// Where the disk has no exchange rename, the new set takes the old one's place by renames one
// after the other. Killed before each of them, and after the last, the install leaves what the
// next start's sweep turns into a whole set in "Horas": the old one before the first rename,
// the new one after it.
TEST_F(PackageInstall, AKillAtEachStepOfASwapWithoutExchangeLeavesAWholeSetForTheNextStart)
{
    const QString source = tmp.filePath("source.zip");
    ASSERT_TRUE(makeZip(source, wholeSet('n')));
    for (int step = 1; step <= 4; ++step) {
        SCOPED_TRACE(step);
        for (const QString& name : QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (name != "source.zip")
                QDir(tmp.filePath(name)).removeRecursively();
        }
        for (int m = 0; m < 24 * 60; ++m)
            write(minuteName(m), "o");
        ASSERT_TRUE(QFile::copy(source, package));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", ZORVO_NO_EXCHANGE_SHIM);
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        env.insert("ZORVO_STOP_BEFORE_RENAME", QString::number(step));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QStringLiteral(ZORVO_INSTALL_CHILD), {package, folder});
        ASSERT_TRUE(child.waitForStarted(10'000));
        QElapsedTimer waited;
        waited.start();
        while (!stoppedOrGone(child.processId()) && waited.elapsed() < 60'000)
            QThread::msleep(2);
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(10'000);

        sweepAsTheNextStart();
        const char expected = step == 1 ? 'o' : 'n';
        EXPECT_EQ(setMark(folder), expected) << filesIn(folder) << " files in Horas; beside it: "
                                             << leftovers().join(' ').toStdString();
        EXPECT_EQ(leftovers(), QStringList());
    }
}

// The job runs on a thread of its own; stop() ends it within its bound, and its result never
// comes after that.
TEST_F(PackageInstall, AJobIsStoppedWithinItsBoundAndNeverAnswersAfter)
{
    layOldSet();
    ASSERT_TRUE(makeZip(package, normalPackage('n')));
    PackageInstallJob job;
    bool answered = false;
    ASSERT_TRUE(job.start(package, folder, isMinuteName, testLimits(),
                          [&](const PackageInstallResult&) { answered = true; }));
    EXPECT_TRUE(job.busy());
    EXPECT_FALSE(job.start(package, folder, isMinuteName, testLimits(), nullptr)) << "one at a time";
    QElapsedTimer waited;
    waited.start();
    while (leftovers().isEmpty() && waited.elapsed() < 20'000)
        QThread::usleep(200);
    QElapsedTimer stopping;
    stopping.start();
    job.stop();
    EXPECT_LT(stopping.elapsed(), PackageInstallJob::kStopWaitMs + 100);
    EXPECT_FALSE(job.busy());
    for (int i = 0; i < 50; ++i) {
        processMessages();
        QThread::msleep(2);
    }
    EXPECT_FALSE(answered);
    const char mark = setMark(folder, QFileInfo::exists(package) ? QStringList{"Horas.zip"} : QStringList{});
    EXPECT_TRUE(mark == 'o' || mark == 'n');

    // A job that runs to its end answers on this thread, once.
    ASSERT_TRUE(makeZip(package, wholeSet('z')));
    std::optional<PackageInstallResult> result;
    ASSERT_TRUE(job.start(package, folder, isMinuteName, testLimits(),
                          [&](const PackageInstallResult& r) { result = r; }));
    waited.restart();
    while (!result && waited.elapsed() < 60'000) {
        processMessages();
        QThread::msleep(1);
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->ok()) << result->error.toStdString();
    EXPECT_FALSE(job.busy());
    EXPECT_EQ(setMark(folder), 'z');
}

}  // namespace
