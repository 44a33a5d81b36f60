// The player's temporary files: their names, their life, and the start's sweep of what a kill
// left, which takes those and nothing of the station's.
#include "temp_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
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
        {"ZorvoStreamingPlayer.ini.zorvo-tmp-abcdef", false},
        {"ZorvoStreamingPlayer.ini", false},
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

    const platform::TempSweepCount swept = platform::sweepTempLeftovers(app.path());
    EXPECT_EQ(swept.files, 4);
    EXPECT_EQ(swept.folders, 1);
    EXPECT_EQ(everything(app.path()), expected);
    EXPECT_EQ(everything(outside.path()), QStringList{"precious.mp3"}) << "nothing is followed out";
    live.discard();
    EXPECT_FALSE(everything(app.path()).join(' ').contains("live.mp3"));
}

// The start's sweep runs beside the start, and a start with no folders yet is no error.
TEST(TempFiles, TheSweepRunsOnAThreadOfItsOwn)
{
    QTemporaryDir app;
    put(app.filePath("Comerciais/1_a.mp3.zorvo-tmp-abcdef"));
    platform::TempLeftoverSweep sweep(app.path());
    EXPECT_EQ(sweep.wait().files, 1);
    EXPECT_EQ(everything(app.path()), QStringList{"Comerciais/"});
    QTemporaryDir empty;
    EXPECT_EQ(platform::sweepTempLeftovers(empty.filePath("missing")).files, 0);
}

}  // namespace
