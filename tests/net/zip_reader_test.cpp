/*
 * Tests ZipReader against archives that a Python zipfile helper script builds. The tests list
 * entries, extract stored and deflated data into a target folder, stop on unsupported or damaged
 * entries while keeping earlier files, refuse truncated or non-zip input, and skip names that
 * would land outside the folder. Each fixture test gets a fresh temporary directory holding the
 * archive path and an output folder two levels down. The helper reads one tab-separated line per
 * entry, with the data in hex, then any post-processing lines. The name-cleaning rules are also
 * checked directly through safeRelativePath.
 */
#include "zip_reader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include "qt_print.h"
#include <gtest/gtest.h>

namespace {

// One archive member for makeZip: name is written as UTF-8, method picks the compression the
// helper applies, and data is sent hex-encoded so any bytes survive the line-based script.
struct Entry {
    QString name;
    const char* method;   // stored, deflated, bzip2
    QByteArray data;
};

// Runs a Python helper script from this folder; true when it exits with status 0.
bool runPythonFixture(const QString& script, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    // ForwardedChannels sends the helper's output to the test's own console, so a failing fixture
    // shows its messages without the test reading them.
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(ZORVO_PYTHON3),
            QStringList{QStringLiteral(ZORVO_NET_FIXTURES "/") + script} + args);
    // If the interpreter cannot start within 10 s the fixture counts as failed, and nothing is
    // written to it.
    if (!p.waitForStarted(10'000))
        return false;
    p.write(input);
    // Closing stdin marks the end of the script, so a helper that reads until end of input can
    // finish.
    p.closeWriteChannel();
    // A crash, or no finish within 30 s, reports false just like a nonzero exit code.
    return p.waitForFinished(30'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Builds an archive with Python's zipfile; post holds "corrupt\tN" / "truncate\tBYTES" lines.
bool makeZip(const QString& path, const QList<Entry>& entries, const QByteArray& post = {})
{
    QByteArray script;
    for (const Entry& e : entries)
        script += "entry\t" + e.name.toUtf8() + '\t' + e.method + '\t' + e.data.toHex() + '\n';
    // Post-processing lines follow all entry lines, so the helper applies them to the finished
    // archive.
    script += post;
    return runPythonFixture(QStringLiteral("make_zip.py"), {path}, script);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file yields the marker text instead of an empty array, so an empty
    // extracted file and an absent one compare differently.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file or link under root, relative, sorted.
QStringList listTree(const QString& root)
{
    QStringList out;
    // Hidden and System are included so dot files and broken symbolic links still show up; folders
    // are listed too, so an unexpected empty folder also fails a comparison.
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden
                              | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    // Sorting removes any dependence on the file system's iteration order.
    out.sort();
    return out;
}

// Each test gets its own temporary directory, removed with the fixture; SetUp does not create
// outDir, so tests that need it first call mkpath themselves.
class ZipReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        zipPath = tmp.filePath("in.zip");
        outDir = tmp.filePath("box/Horas");
    }
    QTemporaryDir tmp;
    QString zipPath;
    QString outDir;
    // 11 bytes repeated 5000 times gives 55,000 bytes of repetitive text, which deflate shrinks
    // well.
    const QByteArray big = QByteArray("time check ").repeated(5000);
};

TEST_F(ZipReaderTest, ExtractsStoredAndDeflatedEntriesWithFolders)
{
    ASSERT_TRUE(makeZip(zipPath, {{"H09M00.mp3", "stored", "ID3 stored"},
                                  {"H09M01.mp3", "deflated", big},
                                  {"sub/", "stored", ""},
                                  {"sub/deep/H10M00.mp3", "deflated", "x"},
                                  {"win\\style.mp3", "stored", "bs"}}));
    // A longer file already at the first entry's name checks that extraction replaces it whole;
    // the later check expects exactly the 10 stored bytes, with no tail of the old content.
    QDir().mkpath(outDir);
    QFile old(outDir + "/H09M00.mp3");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older, longer file that must be replaced");
    old.close();

    ZipReader zip;
    ASSERT_TRUE(zip.open(zipPath)) << zip.errorString().toStdString();
    QList<ZipEntry> entries;
    ASSERT_TRUE(zip.entries(&entries));
    ASSERT_EQ(entries.size(), 5);
    // Method 8 is deflate in the zip format; entries come back in the order given to makeZip.
    EXPECT_EQ(entries[1].method, 8);
    EXPECT_EQ(entries[1].size, uint64_t(big.size()));
    // The name ending in a slash is reported as a directory.
    EXPECT_TRUE(entries[2].isDirectory);

    const auto r = zip.extractAll(outDir);
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    // Four, not five: the directory entry is not counted as extracted.
    EXPECT_EQ(r.extracted, 4);
    EXPECT_TRUE(r.skipped.isEmpty());
    EXPECT_EQ(readFile(outDir + "/H09M00.mp3"), "ID3 stored");
    EXPECT_EQ(readFile(outDir + "/H09M01.mp3"), big);
    EXPECT_EQ(readFile(outDir + "/sub/deep/H10M00.mp3"), "x");
    // The backslash in the stored name acts as a folder separator, so the file lands in a win
    // subfolder.
    EXPECT_EQ(readFile(outDir + "/win/style.mp3"), "bs");
    // Folders appear in the listing too; sub and sub/deep exist both through the directory entry
    // and through the deeper file's path.
    EXPECT_EQ(listTree(outDir), QStringList({"H09M00.mp3", "H09M01.mp3", "sub", "sub/deep",
                                             "sub/deep/H10M00.mp3", "win", "win/style.mp3"}));
}

TEST_F(ZipReaderTest, UnsupportedMethodStopsWithEarlierEntriesKept)
{
    ASSERT_TRUE(makeZip(zipPath, {{"a.mp3", "deflated", big},
                                  {"b.mp3", "bzip2", big},
                                  {"c.mp3", "stored", "c"}}));
    ZipReader zip;
    ASSERT_TRUE(zip.open(zipPath));
    const auto r = zip.extractAll(outDir);
    EXPECT_FALSE(r.ok);
    // The error message names the entry that stopped extraction.
    EXPECT_TRUE(r.error.contains("b.mp3")) << r.error.toStdString();
    // Extraction stops at b.mp3: a.mp3 is kept, and c.mp3, though stored and readable, is never
    // reached.
    EXPECT_EQ(r.extracted, 1);
    EXPECT_EQ(listTree(outDir), QStringList({"a.mp3"}));
}

TEST_F(ZipReaderTest, DamagedEntryLeavesNothingUnderItsName)
{
    // The second entry's compressed data is scrambled: inflate or the CRC check fails.
    ASSERT_TRUE(makeZip(zipPath, {{"a.mp3", "deflated", big},
                                  {"b.mp3", "deflated", big},
                                  {"c.mp3", "stored", "c"}}, "corrupt\t1\n"));
    ZipReader zip;
    ASSERT_TRUE(zip.open(zipPath));
    const auto r = zip.extractAll(outDir);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.extracted, 1);
    EXPECT_EQ(listTree(outDir), QStringList({"a.mp3"}));   // no b.mp3, no temporary file

    // A stored entry whose bytes changed fails its CRC check the same way.
    ASSERT_TRUE(makeZip(zipPath, {{"s.mp3", "stored", big}}, "corrupt\t0\n"));
    // The same reader is opened again on the rewritten archive.
    ASSERT_TRUE(zip.open(zipPath));
    EXPECT_FALSE(zip.extractAll(outDir).ok);
    // outDir still holds a.mp3 from the first archive, so only the absence of s.mp3 is checked.
    EXPECT_FALSE(QFile::exists(outDir + "/s.mp3"));
}

TEST_F(ZipReaderTest, TruncatedMissingOrForeignFileFailsToOpen)
{
    ASSERT_TRUE(makeZip(zipPath, {{"a.mp3", "deflated", big}}));
    // The full archive's size is measured first so the second copy can be cut exactly 30 bytes
    // short of it, which removes the end record that the zip format keeps in the last bytes.
    const qint64 full = QFileInfo(zipPath).size();
    ASSERT_TRUE(makeZip(zipPath, {{"a.mp3", "deflated", big}},
                        "truncate\t" + QByteArray::number(full - 30) + '\n'));
    ZipReader zip;
    EXPECT_FALSE(zip.open(zipPath));
    EXPECT_FALSE(zip.errorString().isEmpty());
    // A failed open leaves the reader closed, and extractAll on a closed reader reports failure.
    EXPECT_FALSE(zip.isOpen());
    EXPECT_FALSE(zip.extractAll(outDir).ok);

    // A path that does not exist fails to open the same way.
    EXPECT_FALSE(zip.open(tmp.filePath("nothing.zip")));

    // Text that is no zip at all, saved under a .zip name, must also be refused.
    QFile html(tmp.filePath("page.zip"));
    ASSERT_TRUE(html.open(QIODevice::WriteOnly));
    html.write("<html>404</html>");
    html.close();
    EXPECT_FALSE(zip.open(html.fileName()));
    // None of these failed opens wrote anything into the output folder.
    EXPECT_FALSE(QFileInfo::exists(outDir + "/a.mp3"));
}

TEST_F(ZipReaderTest, EntriesLeavingTheFolderAreSkipped)
{
    // A link already in the folder that points outside it must not carry a write out either.
    QDir().mkpath(outDir);
    // The link up points at the temporary directory that contains box, so any write through it
    // would leave outDir.
    ASSERT_TRUE(QFile::link(tmp.path(), outDir + "/up"));
    ASSERT_TRUE(makeZip(zipPath, {{"../x.mp3", "stored", "1"},
                                  {"/abs.mp3", "stored", "2"},
                                  {"sub/../../y.mp3", "stored", "3"},
                                  {"..\\z.mp3", "stored", "4"},
                                  {"C:/w.mp3", "stored", "5"},
                                  {"up/v.mp3", "stored", "6"},
                                  {"up", "stored", "7"},
                                  {"./ok.mp3", "stored", "ok"}}));
    // Snapshot of the whole temporary tree; afterwards the only new path allowed is ok.mp3 inside
    // outDir.
    const QStringList outsideBefore = listTree(tmp.path());
    ZipReader zip;
    ASSERT_TRUE(zip.open(zipPath));
    const auto r = zip.extractAll(outDir);
    // Skipped names do not make the result fail.
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.extracted, 1);
    // Skipped names are reported as stored, in archive order; up/v.mp3 would write through the
    // existing link and up would replace it, so both are refused.
    EXPECT_EQ(r.skipped, QStringList({"../x.mp3", "/abs.mp3", "sub/../../y.mp3", "..\\z.mp3",
                                      "C:/w.mp3", "up/v.mp3", "up"}));
    EXPECT_EQ(readFile(outDir + "/ok.mp3"), "ok");
    QStringList expected = outsideBefore;
    expected << "box/Horas/ok.mp3";
    expected.sort();
    EXPECT_EQ(listTree(tmp.path()), expected);
    // The existing link is left in place, not replaced by the entry named up.
    EXPECT_TRUE(QFileInfo(outDir + "/up").isSymLink());
}

TEST(ZipReaderNames, SafeRelativePath)
{
    // Each case pairs a stored name with its cleaned form, and an empty result means the name is
    // rejected. . components and doubled slashes are dropped, and backslashes become slashes. Dots
    // matter only as whole . or .. components, so a..b and ... pass. Any .., a leading slash or
    // backslash, or a letter followed by a colon rejects the name, while 1:a passes.
    const struct { const char* in; const char* out; } cases[] = {
        {"a.mp3", "a.mp3"}, {"d/e/f.mp3", "d/e/f.mp3"}, {"d\\f.mp3", "d/f.mp3"},
        {"./a//b/./c", "a/b/c"}, {"a..b/c..", "a..b/c.."}, {"...", "..."},
        {"", ""}, {"./", ""}, {"..", ""}, {"a/../b", ""}, {"/a", ""}, {"\\a", ""},
        {"C:\\a", ""}, {"c:a", ""}, {"1:a", "1:a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZipReader::safeRelativePath(QString::fromUtf8(c.in)), QString::fromUtf8(c.out))
            << c.in;
}

} // namespace
