// The player's temporary files: their names, their life, and the start's sweep of what a kill
// left, which takes those and nothing of the station's.
#include "temp_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <vector>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

void put(const QString& path, const QByteArray& bytes = "x")
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Everything under root, links not followed, as sorted relative paths (folders end in "/").
QStringList everything(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QFileInfo info = it.fileInfo();
        out << QDir(root).relativeFilePath(p) + (info.isDir() && !info.isSymLink() ? "/" : "");
    }
    out.sort();
    return out;
}

TEST(TempFiles, ThePlayersPatternAndNoOther)
{
    const struct {
        const char* name;
        bool ours;
    } cases[] = {
        {"A1_song.mp3.zorvo-tmp-aB3xY9", true},
        {"Horas.zip.zorvo-tmp-000000", true},
        {"Horas.zorvo-tmp-QwErTy", true},
        {".zorvo-tmp-abcdef", false},              // no final name
        {"A1_song.mp3.zorvo-tmp-abcde", false},    // five
        {"A1_song.mp3.zorvo-tmp-abcdefg", false},  // seven
        {"A1_song.mp3.zorvo-tmp-abc-ef", false},
        {"A1_song.mp3.zorvo-tmp-abcdef.mp3", false},
        {"A1_song.mp3.AbC123", false},             // another program's pattern
        {"A1_song.mp3", false},
        {"a/b.zorvo-tmp-abcdef", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::isTempFileName(QString::fromLatin1(c.name)), c.ours) << c.name;
}

// A temporary file is named only where it cannot be unnamed; it takes its final name whole,
// with the mode a new file gets, and leaves nothing when it is given up.
TEST(TempFiles, AFileTakesItsNameWholeOrLeavesNothing)
{
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        platform::setUnnamedTempFilesAllowed(unnamed);
        QTemporaryDir dir;
        const QString target = dir.filePath("A1_song.mp3");
        put(target, "old");
        {
            platform::TempFile f(target);
            ASSERT_TRUE(f.open()) << f.errorString().toStdString();
            ASSERT_TRUE(f.write("new bytes", 9));
            const QStringList during = everything(dir.path());
            ASSERT_EQ(during.size(), unnamed ? 1 : 2) << during.join(' ').toStdString();
            if (!unnamed) {
                EXPECT_TRUE(platform::isTempFileName(during[1])) << during[1].toStdString();
            }
            ASSERT_TRUE(f.commit()) << f.errorString().toStdString();
        }
        QFile read(target);
        ASSERT_TRUE(read.open(QIODevice::ReadOnly));
        EXPECT_EQ(read.readAll(), "new bytes");
        const mode_t mask = ::umask(0);
        ::umask(mask);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
        {
            platform::TempFile f(target);
            ASSERT_TRUE(f.open());
            ASSERT_TRUE(f.write("dropped", 7));
        }
        EXPECT_EQ(everything(dir.path()), QStringList{"A1_song.mp3"});
    }
    platform::setUnnamedTempFilesAllowed(true);
}

// What the start finds beside the station's own files: the leftovers of killed downloads in the
// three folders and of a killed unpack beside "Horas" go; every other file, folder and link
// stays, and so does what a link points at, and a temporary file that a live run still holds.
TEST(TempFiles, TheSweepTakesThePlayersLeftoversAndNothingElse)
{
    QTemporaryDir app;
    QTemporaryDir outside;
    const QString a = app.path() + "/";
    put(outside.filePath("precious.mp3"));
    const struct {
        const char* path;
        bool swept;
    } files[] = {
        {"Audios/5150_musica_big.mp3.zorvo-tmp-Ab12Cd", true},
        {"Audios/5150_musica_big.mp3.zorvo-tmp-xY98zW", true},
        {"Comerciais/99_spot.mp3.zorvo-tmp-000aaa", true},
        {"Horas/Horas.zip.zorvo-tmp-QQQQQQ", true},
        {"Horas.zorvo-tmp-Zz09Yy/H00M00.mp3", true},
        {"Horas.zorvo-tmp-Zz09Yy/sub/H00M01.mp3", true},
        {"Audios/5150_musica_big.mp3", false},
        {"Audios/5150_musica_big.mp3.AbC123", false},
        {"Audios/notas.zorvo-tmp-abc", false},
        {"Audios/sub/deep.mp3.zorvo-tmp-abcdef", false},  // only the folders themselves
        {"Comerciais/99_spot.mp3", false},
        {"Horas/H00M00.mp3", false},
        {"Horas.zorvo-tmp-abc/H00M00.mp3", false},        // not the pattern
        {"Outra.zorvo-tmp-abcdef/x.mp3", false},          // not the unpack's folder
        {"Musicas/a.mp3.zorvo-tmp-abcdef", false},        // not one of the player's folders
        {"ZorvoStreamingPlayer.ini.zorvo-tmp-abcdef", true},  // a killed save's
        {"ZorvoStreamingPlayer.ini", false},
        {"Outro.ini.zorvo-tmp-abcdef", false},              // not the settings file's
        {"Horas/Horas.zip", true},                           // a killed unpack's package
        {"Horas/horas.zip", false},
        {"Audios/Horas.zip", false},
    };
    for (const auto& f : files)
        put(a + f.path);
    // Folders and links of the pattern.
    ASSERT_TRUE(QDir().mkpath(a + "Audios/folder.zorvo-tmp-abcdef"));
    ASSERT_TRUE(QFile::link(outside.filePath("precious.mp3"), a + "Audios/link.mp3.zorvo-tmp-abcdef"));
    ASSERT_TRUE(QFile::link(outside.path(), a + "Horas.zorvo-tmp-LinkLk"));
    ASSERT_TRUE(QFile::link(outside.filePath("precious.mp3"), a + "Horas.zorvo-tmp-Zz09Yy/link.mp3"));
    ASSERT_TRUE(QFile::link(outside.path(), a + "Horas.zorvo-tmp-Zz09Yy/linked-folder"));
    // A download of a run that still lives.
    platform::setUnnamedTempFilesAllowed(false);
    platform::TempFile live(a + "Audios/live.mp3");
    ASSERT_TRUE(live.open());
    platform::setUnnamedTempFilesAllowed(true);

    QStringList expected;
    for (const auto& f : files) {
        if (f.swept)
            continue;
        QString p = QString::fromLatin1(f.path);
        expected << p;
        for (qsizetype slash = p.lastIndexOf('/'); slash > 0; slash = p.lastIndexOf('/', slash - 1))
            expected << p.left(slash + 1);
    }
    expected << "Audios/folder.zorvo-tmp-abcdef/" << "Audios/link.mp3.zorvo-tmp-abcdef" << "Horas.zorvo-tmp-LinkLk"
             << "Horas/";
    const QStringList before = everything(app.path());
    for (const QString& p : before)
        if (p.startsWith("Audios/live.mp3.zorvo-tmp-"))
            expected << p;
    expected.removeDuplicates();
    expected.sort();

    const platform::TempSweepCount swept =
        platform::sweepTempLeftovers(platform::TempSweepPlaces{app.path(), a + "ZorvoStreamingPlayer.ini", {}});
    EXPECT_EQ(swept.files, 6);
    EXPECT_EQ(swept.folders, 1);
    EXPECT_EQ(everything(app.path()), expected);
    EXPECT_EQ(everything(outside.path()), QStringList{"precious.mp3"}) << "nothing is followed out";
    live.discard();
    EXPECT_FALSE(everything(app.path()).join(' ').contains("live.mp3"));
}

// Folders behind links are swept where the player writes: an unpack's folder beside the set
// that "Horas" leads to (named after it), a save's temporary file beside the settings file that
// its link leads to.
TEST(TempFiles, TheSweepLooksWhereTheLinksLead)
{
    QTemporaryDir app;
    QTemporaryDir other;
    const QString o = other.path() + "/";
    const struct {
        const char* path;
        bool swept;
    } files[] = {
        {"disk/Dia/H00M00.mp3", false},
        {"disk/Dia/Horas.zip", true},
        {"disk/Dia/Horas.zip.zorvo-tmp-QQQQQQ", true},
        {"disk/Dia.zorvo-tmp-Ab12Cd/H00M00.mp3", true},
        {"disk/Dia.zorvo-tmp-Ab12Cd/H00M01.mp3", true},
        {"disk/Horas.zorvo-tmp-Ab12Cd/H00M00.mp3", false},  // not the name the unpack gives
        {"disk/Outra.zorvo-tmp-abcdef/x.mp3", false},
        {"conf/zorvo.ini", false},
        {"conf/zorvo.ini.zorvo-tmp-abcdef", true},
        {"conf/other.ini.zorvo-tmp-abcdef", false},
    };
    for (const auto& f : files)
        put(o + f.path);
    // A relative link, and a chain of two.
    ASSERT_TRUE(QFile::link(o + "disk/Dia", o + "disk/link-to-dia"));
    ASSERT_EQ(::symlink(QFile::encodeName(o + "disk/link-to-dia").constData(),
                        QFile::encodeName(app.filePath("Horas")).constData()), 0);
    ASSERT_TRUE(QFile::link(o + "conf/zorvo.ini", app.filePath("ZorvoStreamingPlayer.ini")));

    QStringList expected;
    for (const auto& f : files) {
        if (!f.swept)
            expected << QString::fromLatin1(f.path);
    }
    expected << "conf/" << "disk/" << "disk/Dia/" << "disk/Horas.zorvo-tmp-Ab12Cd/" << "disk/Outra.zorvo-tmp-abcdef/"
             << "disk/link-to-dia";
    expected.sort();
    const platform::TempSweepCount swept = platform::sweepTempLeftovers(
        platform::TempSweepPlaces{app.path(), app.filePath("ZorvoStreamingPlayer.ini"), {}});
    EXPECT_EQ(everything(other.path()), expected);
    EXPECT_EQ(swept.folders, 1);
    EXPECT_EQ(swept.files, 3);
}

// With "Horas" missing, the newest leftover folder that holds a whole set is put back as
// "Horas" and the rest go; with "Horas" there, every unlocked leftover goes. A folder a live
// unpack holds locked is never touched.
TEST(TempFiles, AWholeSetWhoseHorasIsMissingIsPutBack)
{
    struct Leftover {
        const char* name;
        bool whole;
        int age;      // seconds in the past of its last change
        bool locked;
    };
    const struct {
        const char* what;
        bool horasThere;
        std::vector<Leftover> leftovers;
        const char* horasFrom;       // the leftover that ends as "Horas" (nullptr: "Horas" as it was, or none)
        QStringList left;            // leftovers still there
    } cases[] = {
        {"the old set and the new one", false,
         {{"Horas.zorvo-tmp-OLDset", true, 3600, false}, {"Horas.zorvo-tmp-NEWset", true, 5, false}},
         "Horas.zorvo-tmp-NEWset", {}},
        {"a whole set and a part", false,
         {{"Horas.zorvo-tmp-WHOLE1", true, 3600, false}, {"Horas.zorvo-tmp-PART01", false, 5, false}},
         "Horas.zorvo-tmp-WHOLE1", {}},
        {"only a part", false, {{"Horas.zorvo-tmp-PART01", false, 5, false}}, nullptr, {}},
        {"Horas there", true, {{"Horas.zorvo-tmp-WHOLE1", true, 5, false}}, nullptr, {}},
        {"a live unpack's", false,
         {{"Horas.zorvo-tmp-LIVE01", true, 5, true}, {"Horas.zorvo-tmp-OLDset", true, 3600, false}},
         "Horas.zorvo-tmp-OLDset", {"Horas.zorvo-tmp-LIVE01"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir app;
        if (c.horasThere)
            put(app.filePath("Horas/H00M00.mp3"), "there");
        std::vector<int> locks;
        for (const Leftover& l : c.leftovers) {
            const QString dir = app.filePath(QString::fromLatin1(l.name));
            put(dir + "/H00M00.mp3", l.name);
            if (l.whole)
                put(dir + "/whole");
            const timespec times[2] = {{::time(nullptr) - l.age, 0}, {::time(nullptr) - l.age, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir).constData(), times, 0), 0);
            if (l.locked) {
                locks.push_back(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY));
                ASSERT_EQ(::flock(locks.back(), LOCK_EX | LOCK_NB), 0);
            }
        }
        const platform::TempSweepCount swept = platform::sweepTempLeftovers(platform::TempSweepPlaces{
            app.path(), {}, [](const QString& folder) { return QFileInfo::exists(folder + "/whole"); }});
        QFile horas(app.filePath("Horas/H00M00.mp3"));
        const QByteArray in = horas.open(QIODevice::ReadOnly) ? horas.readAll() : QByteArray("<none>");
        const QByteArray expected = c.horasFrom ? QByteArray(c.horasFrom) : QByteArray(c.horasThere ? "there" : "<none>");
        EXPECT_EQ(in, expected);
        EXPECT_EQ(swept.restored, c.horasFrom ? 1 : 0);
        EXPECT_EQ(QDir(app.path()).entryList({"Horas.zorvo-tmp-*"}, QDir::AllEntries | QDir::Hidden), c.left);
        for (int fd : locks)
            ::close(fd);
    }
}

// The start's sweep runs beside the start, and a start with no folders yet is no error.
TEST(TempFiles, TheSweepRunsOnAThreadOfItsOwn)
{
    QTemporaryDir app;
    put(app.filePath("Comerciais/1_a.mp3.zorvo-tmp-abcdef"));
    platform::TempLeftoverSweep sweep(platform::TempSweepPlaces{app.path(), {}, {}});
    EXPECT_EQ(sweep.wait().files, 1);
    EXPECT_EQ(everything(app.path()), QStringList{"Comerciais/"});
    QTemporaryDir empty;
    EXPECT_EQ(platform::sweepTempLeftovers(empty.filePath("missing")).files, 0);
}

// A file being made is never swept: the start's sweep runs beside the run's first downloads,
// and whatever the timing, a download keeps its file until it takes its final name.
TEST(TempFiles, ASweepRacingFileCreationNeverTakesAFileBeingMade)
{
    QTemporaryDir app;
    put(app.filePath("Audios/keep.mp3"));
    platform::setUnnamedTempFilesAllowed(false);
    std::atomic<bool> making{true};
    std::atomic<int> sweeps{0};
    std::thread sweeper([&] {
        while (making.load()) {
            platform::sweepTempLeftovers(app.path());
            ++sweeps;
        }
    });
    constexpr int kFiles = 20'000;
    int failed = 0;
    QString firstError;
    for (int i = 0; i < kFiles; ++i) {
        platform::TempFile f(app.filePath("Audios/%1.mp3").arg(i % 8));
        if (!f.open() || !f.write("bytes", 5) || !f.commit()) {
            if (failed++ == 0)
                firstError = f.errorString();
        }
    }
    making.store(false);
    sweeper.join();
    platform::setUnnamedTempFilesAllowed(true);
    EXPECT_EQ(failed, 0) << "first failure: " << firstError.toStdString();
    EXPECT_GT(sweeps.load(), 10) << "the sweep ran alongside";
    QStringList expected{"Audios/", "Audios/keep.mp3"};
    for (int i = 0; i < 8; ++i)
        expected << QStringLiteral("Audios/%1.mp3").arg(i);
    expected.sort();
    EXPECT_EQ(everything(app.path()), expected);
}

}  // namespace
