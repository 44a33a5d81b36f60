/*
 * Tests IniFile, a reader and writer of sectioned key=value settings files; each case works on one
 * file inside a temporary folder owned by a fresh fixture. A case writes exact bytes with
 * writeRaw, drives IniFile through single reads and writes or a beginUpdate…commit batch, then
 * checks the bytes left on disk with raw(). The replace hook set through IniFile::setReplaceHook
 * is static state, so a case that sets it must leave it cleared. Permission and disk-size cases
 * hold PermissionsBite, WithoutChown or FileSizeLimit only around the IniFile calls, and skip when
 * these cannot take effect.
 */
#include "ini_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "file_size_limit.h"
#include "permissions_bite.h"
#include "text_encoders.h"

namespace {

class IniFileTest : public ::testing::Test {
protected:
    // Clearing the static hook here means a case that fails midway cannot leave every later case's
    // writes failing.
    void TearDown() override { IniFile::setReplaceHook({}); }

    // One fixed name in the temporary folder, so every IniFile in a case and every raw() call
    // refer to the same file.
    QString path() const { return dir.filePath("ZorvoStreamingPlayer.ini"); }
    // Bypasses IniFile so a case can start from hand-edited layouts, other encodings or odd line
    // breaks; WriteOnly truncates whatever the file held.
    void writeRaw(const QByteArray& bytes) const
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A missing file and an unreadable one both give an empty array, so neither can be told from
    // an empty file here.
    QByteArray raw() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Created anew for each case and removed with its contents when the fixture is destroyed.
    QTemporaryDir dir;
};

// With no file on disk, exists() is false and each read returns the default the caller passed.
TEST_F(IniFileTest, MissingFileGivesTheDefaults)
{
    IniFile ini(path());
    EXPECT_FALSE(ini.exists());
    EXPECT_EQ(ini.readString("Configuracao", "sAutoPlay", "S"), "S");
    EXPECT_EQ(ini.readInteger("Configuracao", "iPlayerAtual", -1), -1);
}

TEST_F(IniFileTest, TextValuesComeBackUnchanged)
{
    // Each value holds something a loose INI writer could alter: blanks at both ends, quotes, '='
    // and ';', bracketed text, non-ASCII letters, and text given as raw UTF-8 bytes.
    const QString values[] = {
        "",
        "Programação São João — Nº 1ª © ®",
        "http://radio.example:8000/live?mount=main=1",
        "  blanks at both ends  ",
        "\"already quoted\"",
        "'single'",
        "key=value; not a comment",
        "[not a section]",
        QString::fromUtf8("emoji \xF0\x9F\x98\x80 and CJK \xE4\xB8\xAD"),
    };
    IniFile ini(path());
    // Each value gets its own numbered key (sDescricao0, sDescricao1 and so on), and the second
    // loop rebuilds the same names in the same order.
    int i = 0;
    for (const QString& v : values)
        ini.writeString("URL", QStringLiteral("sDescricao%1").arg(i++), v);
    i = 0;
    for (const QString& v : values)
        EXPECT_EQ(ini.readString("URL", QStringLiteral("sDescricao%1").arg(i++), "default"), v);
}

TEST_F(IniFileTest, EmptyTextIsWrittenAsAnEmptyValue)
{
    IniFile ini(path());
    ini.writeString("Configuracao", "sIdFilial", "");
    // The key must be followed at once by the line break, with no quotes or blanks, and the read
    // must return "" rather than the default "missing".
    EXPECT_TRUE(raw().contains("\nsIdFilial=\n")) << raw().constData();
    EXPECT_EQ(ini.readString("Configuracao", "sIdFilial", "missing"), "");
}

TEST_F(IniFileTest, TextIsReadAsAtMost2047Characters)
{
    IniFile ini(path());
    // 3000 characters come back as 2047, while exactly 2047 come back whole, so the cut falls
    // between 2047 and 2048.
    ini.writeString("URL", "sUrl0", QString(3000, QLatin1Char('x')));
    EXPECT_EQ(ini.readString("URL", "sUrl0", "").size(), 2047);
    ini.writeString("URL", "sUrl1", QString(2047, QLatin1Char('y')));
    EXPECT_EQ(ini.readString("URL", "sUrl1", ""), QString(2047, QLatin1Char('y')));
}

TEST_F(IniFileTest, SectionsAndKeysMatchWithoutRegardToCase)
{
    IniFile ini(path());
    ini.writeString("Configuracao", "sAutoPlay", "S");
    // The second write, in other cases, must overwrite the first key and not add a line or open a
    // second section.
    ini.writeString("CONFIGURACAO", "SAUTOPLAY", "N");
    EXPECT_EQ(ini.readString("configuracao", "sautoplay", ""), "N");
    // Whichever spelling the file keeps, only one key line may remain, and only one '[' in the
    // whole file.
    EXPECT_EQ(raw().count("autoplay=") + raw().count("AUTOPLAY=") + raw().count("AutoPlay="), 1);
    EXPECT_EQ(raw().count("["), 1);
}

TEST_F(IniFileTest, IntegersAreWrittenInDecimalAndReadLeniently)
{
    IniFile ini(path());
    ini.writeInteger("Configuracao", "iPlayerAtual", -1);
    ini.writeInteger("Configuracao", "iTimerContingencia", 3600);
    // Written values are plain decimal text with a minus for negatives, each followed by a line
    // break.
    EXPECT_TRUE(raw().contains("iPlayerAtual=-1\n"));
    EXPECT_TRUE(raw().contains("iTimerContingencia=3600\n"));

    struct Case {
        const char* text;
        int read;  // with the default 10
    } cases[] = {
        {"25", 25},          {"-7", -7},         {"+7", 7},
        {"0x1F", 31},        {"0X1f", 31},       {"$ff", 255},
        {"-$10", -16},       {"$FFFFFFFF", -1},  {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", 10},  {"$100000000", 10}, {"abc", 10},
        {"12abc", 10},       {"", 10},           {"0x", 10},
        {"$", 10},           {"1 2", 10},        {"1.5", 10},
    };
    // Traced from the table: 0x, 0X or $ mark hex and may follow a sign, so -$10 reads -16 and
    // $FFFFFFFF fills 32 bits to read -1; out-of-range text (2147483648, $100000000), trailing
    // letters, inner blanks, a decimal point, an empty value or a bare prefix reads as the default
    // 10.
    for (const Case& c : cases) {
        // Every case overwrites the same key, so each read sees only that case's text.
        ini.writeString("Configuracao", "iTimerContingencia", QString::fromLatin1(c.text));
        EXPECT_EQ(ini.readInteger("Configuracao", "iTimerContingencia", 10), c.read) << c.text;
    }
    EXPECT_EQ(ini.readInteger("Configuracao", "missing", 10), 10);
}

TEST_F(IniFileTest, HandEditedFileIsRead)
{
    // A UTF-8 BOM, a comment, CRLF breaks, blanks inside the brackets and around key and value, a
    // line with no '=', a repeated key and a $ hex value.
    writeRaw("\xEF\xBB\xBF; written by hand\r\n"
             "[ Configuracao ]\r\n"
             "iConfOpen = 1 \r\n"
             "sCreditos=Zorvo - a=b\r\n"
             "no equals sign here\r\n"
             "sCreditos=second copy ignored\r\n"
             "\r\n"
             "[URL]\r\n"
             "noStreaming=$2\r\n");
    IniFile ini(path());
    // Blanks around the section name, key and value are trimmed, so " 1 " reads as 1 under "[
    // Configuracao ]".
    EXPECT_EQ(ini.readInteger("Configuracao", "iConfOpen", 0), 1);
    // Only the first '=' splits a line, so the value keeps "a=b", and the first of two equal keys
    // is the one read.
    EXPECT_EQ(ini.readString("Configuracao", "sCreditos", ""), "Zorvo - a=b");
    EXPECT_EQ(ini.readInteger("URL", "noStreaming", 0), 2);
    // iConfOpen exists only under Configuracao, so asking under URL must give the default.
    EXPECT_EQ(ini.readString("URL", "iConfOpen", "none"), "none") << "keys belong to a section";
}

TEST_F(IniFileTest, WritesKeepEveryOtherKeyAndTheSectionsApart)
{
    IniFile ini(path());
    ini.writeString("Configuracao", "sAutoPlay", "S");
    ini.writeInteger("URL", "noStreaming", 5);
    for (int i = 0; i < 5; ++i)
        ini.writeString("URL", QStringLiteral("sUrl%1").arg(i), QStringLiteral("u%1").arg(i));
    // Written after [URL] exists, yet the check below wants it inside the earlier Configuracao
    // block, ahead of "[URL]".
    ini.writeString("Configuracao", "sMinimized", "N");  // lands in its own section
    ini.writeInteger("URL", "noStreaming", 3);             // a shorter list keeps the old keys

    const QByteArray text = raw();
    EXPECT_LT(text.indexOf("sMinimized=N"), text.indexOf("[URL]")) << text.constData();
    EXPECT_EQ(ini.readInteger("URL", "noStreaming", 0), 3);
    // Lowering noStreaming from 5 to 3 leaves sUrl3 and sUrl4 where they were.
    EXPECT_EQ(ini.readString("URL", "sUrl4", ""), "u4");
    EXPECT_EQ(ini.readString("Configuracao", "sAutoPlay", ""), "S");
}

TEST_F(IniFileTest, LineBreaksCannotAddKeys)
{
    IniFile ini(path());
    // The value's line breaks must become spaces, so the embedded "[URL]" and "noStreaming=99"
    // never turn into a section or a key.
    ini.writeString("URL", "sDescricao0", "a\n[URL]\nnoStreaming=99");
    EXPECT_EQ(ini.readInteger("URL", "noStreaming", 0), 0);
    EXPECT_EQ(ini.readString("URL", "sDescricao0", ""), "a [URL] noStreaming=99");
}

TEST_F(IniFileTest, FailedReplaceKeepsThePreviousCompleteFile)
{
    IniFile ini(path());
    ini.writeString("Configuracao", "sAutoPlay", "S");
    ini.writeString("Configuracao", "sMinimized", "N");
    // Every failing write below must leave exactly these bytes.
    const QByteArray before = raw();

    // From here the hook returns false for any path, and every write that reaches it must throw
    // IniWriteError.
    IniFile::setReplaceHook([](const QString&) { return false; });
    // First a single write, which must throw at once; then a batch, which must throw only at
    // commit. After both, update mode must be over and the file and folder must be as before.
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "one update" : "one key");
        try {
            if (update) {
                ini.beginUpdate();
                ini.writeString("Configuracao", "sAutoPlay", "N");
            }
            ini.writeString("Configuracao", "sMinimized", "S");
            if (update)
                ini.commit();
            // Reached only if neither the write nor commit threw.
            FAIL() << "the write should have failed";
        } catch (const IniWriteError& e) {
            EXPECT_EQ(e.path(), path());
            // The error carries the settings path both in path() and in its message.
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(path())) << e.what();
        }
        // A failed commit ends the update, so later writes go straight to the file again.
        EXPECT_FALSE(ini.updating());
        EXPECT_EQ(raw(), before);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"ZorvoStreamingPlayer.ini"})
            << "no temporary file is left behind";
    }
    // Cleared before TearDown so the writes that follow in this case succeed.
    IniFile::setReplaceHook({});

    ini.writeString("Configuracao", "sAutoPlay", "N");  // other keys still go through
    EXPECT_EQ(ini.readString("Configuracao", "sAutoPlay", ""), "N");
    // The refused sMinimized=S never landed: after a later successful write of another key it
    // still reads N.
    EXPECT_EQ(ini.readString("Configuracao", "sMinimized", ""), "N");
}

TEST_F(IniFileTest, UnwritableLocationRaisesAnErrorNamingTheFile)
{
    // The folder in this path does not exist. Whatever is thrown must be a std::runtime_error
    // whose message holds the path; anything else fails the case.
    IniFile ini(dir.filePath("missing-folder/ZorvoStreamingPlayer.ini"));
    try {
        ini.writeInteger("Configuracao", "iConfOpen", 0);
        FAIL() << "the write should have failed";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("missing-folder/ZorvoStreamingPlayer.ini"))
            << e.what();
    }
}


// A whole save in one update must leave the very bytes that the same writes made one by one
// leave, whatever the file held before: hand-edited layouts, repeated sections and keys, keys in
// other cases, comments, blank lines, no final line break.
TEST_F(IniFileTest, OneUpdateLeavesTheFileAsKeyByKeyWritesWould)
{
    // Start contents: empty, blank lines only, a lone comment with no final break, BOM plus CRLF
    // and odd case, a key before any section, a duplicate key and a repeated section, a line with
    // no '=' and a blank-only line, and trailing blank lines.
    const QByteArray starts[] = {
        "",
        "\n\n",
        "; only a comment",
        "[Configuracao]\niConfOpen=1\n",
        "\xEF\xBB\xBF; header\r\n[ configuracao ]\r\nSAUTOPLAY = N \r\n\r\n\r\n[URL]\r\nnoStreaming=2\r\nsUrl0=a\r\n",
        "stray=1\n[URL]\n; note\nsUrl0=x\nsUrl0=dup\n\n[Configuracao]\n\n[URL]\nsUrl1=second section\n\n",
        "[Configuracao]\nno equals\n   \n[Other]\nk=v",
        "[URL]\nnoStreaming=300\n[Configuracao]\nsIdFilial=7\n\n\n",
    };
    // Touches existing and new keys, a new section, a key in cases other than the file's, and an
    // empty value; sUrl0 is written twice, so the last value must win in both runs.
    auto writeAll = [](IniFile& ini) {
        ini.writeInteger("Configuracao", "iConfOpen", 0);
        ini.writeString("Configuracao", "sAutoPlay", "S");
        ini.writeString("Configuracao", "sCreditos", " blanks ");
        ini.writeInteger("URL", "noStreaming", 3);
        for (int i = 0; i < 3; ++i) {
            ini.writeString("URL", QStringLiteral("sDescricao%1").arg(i), QStringLiteral("Rádio %1").arg(i));
            ini.writeString("URL", QStringLiteral("sUrl%1").arg(i), QStringLiteral("http://h:80%1/x?a=b").arg(i));
        }
        ini.writeString("Novo", "chave", "");
        ini.writeString("configuracao", "SIDFILIAL", "42");
        ini.writeString("URL", "sUrl0", "again");
    };
    // For each start the file is laid down twice: once saved key by key to get the expected bytes,
    // once saved as a single batch.
    for (const QByteArray& start : starts) {
        SCOPED_TRACE(start.toStdString());
        writeRaw(start);
        IniFile oneByOne(path());
        writeAll(oneByOne);
        const QByteArray expected = raw();

        writeRaw(start);
        IniFile batch(path());
        batch.beginUpdate();
        writeAll(batch);
        // Between beginUpdate and commit, the file must still hold the starting bytes while reads
        // already return the batch's values.
        EXPECT_EQ(raw(), start) << "nothing reaches the file before commit";
        EXPECT_EQ(batch.readString("URL", "sUrl0", ""), "again") << "reads see the pending writes";
        batch.commit();
        // The committed batch must match the key-by-key result byte for byte.
        EXPECT_EQ(raw(), expected);
    }
}

// The station's folder is closed to the player, its settings file open to it: the file is
// rewritten in place. With the file closed too, the write fails and the file stays as it was.
TEST_F(IniFileTest, ReadOnlyFolderWithAWritableFileIsWrittenInPlace)
{
    const QByteArray before = "[Configuracao]\nsAutoPlay=N\n";
    struct Case {
        const char* name;
        QFile::Permissions file;
        bool written;
    };
    const QFile::Permissions rw = QFile::ReadOwner | QFile::WriteOwner;
    // With only ReadOwner, commit must throw and the bytes stay as they were.
    const Case cases[] = {{"writable file", rw, true}, {"read-only file", QFile::ReadOwner, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeRaw(before);
        QFile::setPermissions(path(), c.file);
        // The folder loses its write bit after the file is written and given its mode, so no new
        // file can be made beside it.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        bool threw = false;
        {
            // The case skips when bite.active() is false; the assertion below then checks that the
            // folder really reads as unwritable.
            PermissionsBite bite;
            if (!bite.active())
                GTEST_SKIP() << "cannot lay root's permission overrides aside";
            ASSERT_FALSE(QFileInfo(dir.path()).isWritable()) << "permissions must bite";
            IniFile ini(path());
            ini.beginUpdate();
            ini.writeString("Configuracao", "sAutoPlay", "S");
            ini.writeString("URL", "noStreaming", "0");
            try {
                ini.commit();
            } catch (const IniWriteError&) {
                threw = true;
            }
        }
        // Restored outside the bite so raw() can read the file and QTemporaryDir can remove the
        // folder.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(path(), rw);
        EXPECT_EQ(threw, !c.written);
        // In place, the changed key keeps its line and the new section follows after one blank
        // line.
        EXPECT_EQ(raw(), c.written ? QByteArray("[Configuracao]\nsAutoPlay=S\n\n[URL]\nnoStreaming=0\n") : before);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"ZorvoStreamingPlayer.ini"});
    }
}


// Settings files brought from other programs: the Windows profile routines write the system's
// code page (Windows-1252 for Portuguese) or UTF-16 with a byte-order mark, with CRLF line
// breaks. Each is read in its own encoding and written back in it: a save that changes nothing
// leaves the very bytes, and a change reaches the file in the same encoding and line breaks.
TEST_F(IniFileTest, FilesAreReadAndWrittenBackInTheirOwnEncoding)
{
    // One CRLF text holding characters Windows-1252 has outside Latin-1, such as the en dash,
    // curly quotes and euro sign, next to accented letters.
    const QString crlf = QStringLiteral(
        "[Configuracao]\r\nsCreditos=Zorvo Streaming Player - Zorvo Mídia Ltda. © 2026\r\n"
        "[URL]\r\nnoStreaming=2\r\nsDescricao0=Rádio Ação Nº 1\r\nsUrl0=http://h:8000/a?x=1\r\n"
        "sDescricao1=Mídia – “notícias” €\r\n");
    // The LF copy serves only the plain UTF-8 case.
    QString lf = crlf;
    lf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QByteArray utf8Bom("\xEF\xBB\xBF");
    struct Case {
        const char* name;
        QString text;
        std::function<QByteArray(const QString&)> encode;
    };
    // encode makes the bytes each case puts on disk, and it also builds that case's expected file
    // after a change.
    const Case cases[] = {
        {"UTF-8", lf, [](const QString& t) { return t.toUtf8(); }},
        {"UTF-8 with BOM, CRLF", crlf, [&](const QString& t) { return utf8Bom + t.toUtf8(); }},
        {"Windows-1252, CRLF", crlf, windows1252},
        {"UTF-16 LE, CRLF", crlf, [](const QString& t) { return utf16(t, false); }},
        {"UTF-16 BE, CRLF", crlf, [](const QString& t) { return utf16(t, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray original = c.encode(c.text);
        writeRaw(original);
        IniFile ini(path());
        EXPECT_EQ(ini.readString("Configuracao", "sCreditos", ""), "Zorvo Streaming Player - Zorvo Mídia Ltda. © 2026");
        EXPECT_EQ(ini.readString("URL", "sDescricao0", ""), "Rádio Ação Nº 1");
        EXPECT_EQ(ini.readString("URL", "sDescricao1", ""), "Mídia – “notícias” €");

        // A save that changes nothing.
        ini.beginUpdate();
        // Every key is rewritten with the value just read; this must leave the file byte for byte
        // as it came, with its BOM, encoding and line breaks.
        for (const char* key : {"sDescricao0", "sUrl0", "sDescricao1", "noStreaming"})
            ini.writeString("URL", key, ini.readString("URL", key, ""));
        ini.writeString("Configuracao", "sCreditos", ini.readString("Configuracao", "sCreditos", ""));
        ini.commit();
        EXPECT_EQ(raw(), original) << "byte for byte";

        // A changed value and a new key.
        ini.beginUpdate();
        ini.writeString("URL", "sDescricao1", "Programação São João");
        ini.writeString("URL", "sContingencia0", "S");
        ini.commit();
        // The new key must land at the end of the last section, [URL], with the line break the
        // file already uses.
        const QString br = c.text.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
        QString changed = c.text;
        changed.replace(QStringLiteral("Mídia – “notícias” €"), QStringLiteral("Programação São João"));
        changed += QStringLiteral("sContingencia0=S") + br;
        EXPECT_EQ(raw(), c.encode(changed));
        EXPECT_EQ(ini.readString("URL", "sDescricao0", ""), "Rádio Ação Nº 1");
    }

    // A value the code page cannot hold turns a Windows-1252 file into UTF-16 LE, which the
    // profile routines read too: nothing is lost.
    writeRaw(windows1252(crlf));
    IniFile ini(path());
    const QString outside = QString::fromUtf8("Rádio \xE4\xB8\xAD \xF0\x9F\x98\x80");
    ini.writeString("URL", "sDescricao1", outside);
    // toHex shows the first eight bytes in the message if the UTF-16 LE mark is missing.
    EXPECT_TRUE(raw().startsWith("\xFF\xFE")) << raw().left(8).toHex().constData();
    EXPECT_EQ(ini.readString("URL", "sDescricao1", ""), outside);
    EXPECT_EQ(ini.readString("URL", "sDescricao0", ""), "Rádio Ação Nº 1");

    // A new file is UTF-8 without a BOM.
    QFile::remove(path());
    // The same object, after its file is gone, must make a new UTF-8 file with LF breaks and no
    // BOM, not the UTF-16 it last wrote.
    ini.writeString("URL", "sDescricao0", "Rádio");
    EXPECT_EQ(raw(), QByteArray("[URL]\nsDescricao0=R\xC3\xA1" "dio\n"));
}

// The folder is closed to the player and the file open to it, on a disk with no room left: the
// file is written in place. A save that makes it longer fails before a byte of it changes; one
// that makes it shorter, or keeps its length, goes through and leaves nothing of the old text
// behind.
TEST_F(IniFileTest, InPlaceWriteOnAFullDiskNeverLeavesLessThanWasThere)
{
    // Each case changes one Configuracao key; only sIdFilial's length or an added line sets how
    // much the file grows.
    const QByteArray before = "[Configuracao]\niTimerContingencia=10\nsAutoPlay=S\nsIdFilial=1234\n"
                              "[URL]\nnoStreaming=1\nsDescricao0=Rádio\nsUrl0=http://h:8000/a\nsComerciais0=N\n";
    struct Case {
        const char* name;
        const char* key;
        const char* value;
        off_t room;         // bytes the disk still has beyond the file's length
        QByteArray after;   // empty: the write fails and the file stays as it was
    };
    QByteArray grown = before;
    grown.replace("sIdFilial=1234", "sIdFilial=123456");
    QByteArray shrunk = before;
    shrunk.replace("sIdFilial=1234", "sIdFilial=7");
    QByteArray same = before;
    same.replace("sIdFilial=1234", "sIdFilial=4321");
    QByteArray added = before;
    added.replace("sIdFilial=1234\n", "sIdFilial=1234\nsMinimized=N\n");
    // Growth traced from the values: "1234" to "123456" adds 2 bytes, and "sMinimized=N\n" adds
    // 13. So 12 bytes of room fail and 13 pass; 2 bytes fit the longer value, and the shorter
    // ("7") and same-length ("4321") values need none.
    const Case cases[] = {
        {"longer value, no room", "sIdFilial", "123456", 0, {}},
        {"new key, no room", "sMinimized", "N", 0, {}},
        {"new key, a byte short", "sMinimized", "N", 12, {}},
        {"longer value, room enough", "sIdFilial", "123456", 2, grown},
        {"new key, room enough", "sMinimized", "N", 13, added},
        {"shorter value", "sIdFilial", "7", 0, shrunk},
        {"same length", "sIdFilial", "4321", 0, same},
    };
    const QFile::Permissions openFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::setPermissions(dir.path(), openFolder);
        writeRaw(before);
        // The folder is closed after the file is written, so commit has to write in place.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        bool threw = false;
        {
            PermissionsBite bite;
            if (!bite.active())
                GTEST_SKIP() << "cannot lay root's permission overrides aside";
            IniFile ini(path());
            ini.beginUpdate();
            ini.writeString("Configuracao", c.key, c.value);
            // The limit is set only after the write is staged and only around commit, at the
            // file's length plus the case's room.
            FileSizeLimit disk(before.size() + c.room);
            ASSERT_TRUE(disk.active());
            try {
                ini.commit();
            } catch (const IniWriteError& e) {
                threw = true;
                // A refused in-place write must still name the settings file.
                EXPECT_EQ(e.path(), path());
            }
        }
        QFile::setPermissions(dir.path(), openFolder);
        // An empty after means commit must throw and leave before untouched.
        EXPECT_EQ(threw, c.after.isEmpty());
        EXPECT_EQ(raw(), c.after.isEmpty() ? before : c.after);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"ZorvoStreamingPlayer.ini"});
    }
}

// A file that exists but cannot be read (here: write-only for the player's user) reads as empty,
// and is never written: not a key, not a whole update, whether or not the folder could take a
// new file beside it.
TEST_F(IniFileTest, FileThatCannotBeReadIsNeverWritten)
{
    const QByteArray before = "[URL]\nnoStreaming=2\nsUrl0=http://a:1/x\nsUrl1=http://b:1/y\n";
    writeRaw(before);
    // Write-only for its owner: the file exists but cannot be opened for reading.
    QFile::setPermissions(path(), QFile::WriteOwner);
    int failures = 0;
    {
        PermissionsBite bite;
        if (!bite.active())
            GTEST_SKIP() << "cannot lay root's permission overrides aside";
        IniFile ini(path());
        EXPECT_TRUE(ini.exists());
        // The read falls back to the default 0 rather than the file's 2, and readFailure must say
        // why.
        EXPECT_EQ(ini.readInteger("URL", "noStreaming", 0), 0);
        EXPECT_FALSE(ini.readFailure().isEmpty()) << "the player must know it could not read the file";
        try {
            // A single write must throw, leaving the keys it could not read untouched.
            ini.writeInteger("URL", "noStreaming", 0);
        } catch (const IniWriteError& e) {
            ++failures;
            EXPECT_EQ(e.path(), path());
        }
        ini.beginUpdate();
        // The read failure still stands inside an update, and this batch (which also adds a
        // section the file lacks) must be refused at commit.
        EXPECT_FALSE(ini.readFailure().isEmpty());
        ini.writeInteger("Configuracao", "iConfOpen", 0);
        ini.writeInteger("URL", "noStreaming", 0);
        try {
            ini.commit();
        } catch (const IniWriteError&) {
            ++failures;
        }
    }
    QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner);
    // Both the single write and the commit threw.
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(raw(), before);

    // A fresh object on the file, now readable again, sees the original 2 and no failure, so the
    // earlier failure came only from the permission.
    IniFile readable(path());
    EXPECT_EQ(readable.readInteger("URL", "noStreaming", 0), 2);
    EXPECT_TRUE(readable.readFailure().isEmpty());
}

// While it lives the calling thread may not give a file away (CAP_CHOWN leaves its effective
// set), as for an ordinary user.
class WithoutChown {
public:
    WithoutChown()
    {
        // If reading the capability sets fails, nothing is changed and the destructor does
        // nothing.
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // CAP_CHOWN lies in the first of the two 32-bit words. Only its effective bit is cleared;
        // the permitted set stays whole, so the destructor can raise it again.
        reduced[0].effective &= ~(1u << CAP_CHOWN);
        changed_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutChown()
    {
        if (changed_)
            syscall(SYS_capset, &header_, saved_);
    }
    WithoutChown(const WithoutChown&) = delete;
    WithoutChown& operator=(const WithoutChown&) = delete;

private:
    // Version 3 takes two data words; pid 0 means the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool changed_ = false;
};

// A save by a root run (a station runs the player with sudo once) leaves the file as the
// station set it: owner, group, mode and hard links. Replaced atomically where that keeps them
// all, written in place where a replace would split a link.
TEST_F(IniFileTest, SaveAsRootKeepsOwnerGroupModeAndLinks)
{
    // Giving a file to another user needs root, so the case skips otherwise.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    const uid_t nobody = 65534;
    const gid_t nogroup = 65534;
    struct Case {
        const char* name;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool hardLink;   // a second name in the folder
        bool symlinked;  // the settings path is a symlink to the file
        bool noChown = false;  // the run may not give files away (as an ordinary user)
    };
    // Hard-linked files and the no-chown run must keep their inode, as checked below. For the
    // other cases a new file passes too, as long as owner, group, mode and link count match.
    const Case cases[] = {
        {"another user's file, 600", nobody, nogroup, 0600, false, false},
        {"another user's file, 640, root's group", nobody, 0, 0640, false, false},
        {"root's file, another group, 660", 0, nogroup, 0660, false, false},
        {"hard-linked", 0, 0, 0644, true, false},
        {"another user's file, hard-linked", nobody, nogroup, 0640, true, false},
        {"another user's file through a symlink", nobody, nogroup, 0600, false, true},
        {"another user's file, owner not to be given: in place", nobody, nogroup, 0666, false, false, true},
    };
    const QByteArray before = "[Configuracao]\nsAutoPlay=N\n";
    const QByteArray after = "[Configuracao]\nsAutoPlay=S\n\n[URL]\nnoStreaming=0\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        // When symlinked, the real file has another name and the settings path is a symlink to it;
        // all stat checks go through realName.
        const QString real = folder.filePath(c.symlinked ? "elsewhere.ini" : "ZorvoStreamingPlayer.ini");
        const QString settings = folder.filePath("ZorvoStreamingPlayer.ini");
        const QString other = folder.filePath("second-name.ini");
        {
            QFile f(real);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(before);
        }
        const QByteArray realName = QFile::encodeName(real);
        // Raw chown and chmod let the case set exactly the owner, group and mode the save must
        // keep.
        ASSERT_EQ(::chown(realName.constData(), c.uid, c.gid), 0);
        ASSERT_EQ(::chmod(realName.constData(), c.mode), 0);
        if (c.hardLink) {
            ASSERT_EQ(::link(realName.constData(), QFile::encodeName(other).constData()), 0);
        }
        if (c.symlinked) {
            ASSERT_EQ(::symlink("elsewhere.ini", QFile::encodeName(settings).constData()), 0);
        }

        struct stat old {};
        // old records the inode, so a write in place can be told from a replacement.
        ASSERT_EQ(::stat(realName.constData(), &old), 0);

        IniFile ini(settings);
        ini.beginUpdate();
        ini.writeString("Configuracao", "sAutoPlay", "S");
        ini.writeInteger("URL", "noStreaming", 0);
        {
            // Held only around commit: setup ran with root's full rights, and only the save runs
            // without CAP_CHOWN.
            std::optional<WithoutChown> noChown;
            if (c.noChown)
                noChown.emplace();
            ASSERT_NO_THROW(ini.commit());
        }

        struct stat st {};
        ASSERT_EQ(::stat(realName.constData(), &st), 0);
        if (c.hardLink || c.noChown) {
            EXPECT_EQ(st.st_ino, old.st_ino) << "written in place";
        }
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
        // Masking with 07777 keeps the permission and set-id bits and drops the file type bits.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        // A replace that split the link would leave a count of 1 here and old values under the
        // second name.
        EXPECT_EQ(st.st_nlink, c.hardLink ? 2u : 1u);
        QFile read(settings);
        ASSERT_TRUE(read.open(QIODevice::ReadOnly));
        EXPECT_EQ(read.readAll(), after);
        if (c.hardLink) {
            QFile second(other);
            ASSERT_TRUE(second.open(QIODevice::ReadOnly));
            EXPECT_EQ(second.readAll(), after) << "the other name sees the new values";
        }
        if (c.symlinked) {
            // The settings path must still be the symlink, not a regular file put in its place.
            EXPECT_TRUE(QFileInfo(settings).isSymLink());
        }
        QStringList expected{QFileInfo(real).fileName()};
        if (c.hardLink)
            expected << "second-name.ini";
        if (c.symlinked)
            expected << "ZorvoStreamingPlayer.ini";
        expected.sort();
        // Hidden and system entries are listed too, so anything left beside the expected names
        // fails the case.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected);
    }
}

// A file with no write bit at all is locked by its station: no save writes it, whoever runs
// the player (root too), whether it would be replaced or written in place.
TEST_F(IniFileTest, FileWithNoWriteBitIsNeverWritten)
{
    const QByteArray before = "[Configuracao]\nsAutoPlay=N\n";
    struct Case {
        const char* name;
        mode_t mode;
        bool hardLink;
    };
    // Modes with no write bit at all, one with execute bits, and a hard-linked file where a
    // replace would split the link.
    const Case cases[] = {
        {"444", 0444, false},
        {"400", 0400, false},
        {"555", 0555, false},
        {"444, hard-linked", 0444, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no file and no second name, so link() below cannot fail on a
        // leftover name.
        QFile::remove(path());
        QFile::remove(dir.filePath("second-name.ini"));
        writeRaw(before);
        const QByteArray name = QFile::encodeName(path());
        ASSERT_EQ(::chmod(name.constData(), c.mode), 0);
        if (c.hardLink) {
            ASSERT_EQ(::link(name.constData(), QFile::encodeName(dir.filePath("second-name.ini")).constData()), 0);
        }
        IniFile ini(path());
        EXPECT_EQ(ini.readString("Configuracao", "sAutoPlay", ""), "N") << "it reads as ever";
        // A single write and a batch must both throw, even when the test runs as root.
        EXPECT_THROW(ini.writeString("Configuracao", "sAutoPlay", "S"), IniWriteError);
        ini.beginUpdate();
        ini.writeString("Configuracao", "sAutoPlay", "S");
        EXPECT_THROW(ini.commit(), IniWriteError);
        struct stat st {};
        ASSERT_EQ(::stat(name.constData(), &st), 0);
        // The mode is checked too, so the save may not lift the lock by changing it.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(raw(), before);
        ::chmod(name.constData(), 0600);
    }
}

// Only a regular file (after links) is read as the settings file, and only up to a bound that
// no real one reaches. A FIFO, a device, a folder or a runaway file reads as a file that cannot
// be read: at once, empty, told, and never written; it is left as it was.
TEST_F(IniFileTest, OnlyARegularFileOfBoundedSizeIsRead)
{
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        bool readable;
    };
    // fifo makes a named pipe, linkTo a symlink to a device, folder a directory.
    const auto fifo = [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); };
    const auto linkTo = [](const char* target) {
        return [target](const QString& p) { ASSERT_EQ(::symlink(target, QFile::encodeName(p).constData()), 0); };
    };
    const auto folder = [](const QString& p) { ASSERT_TRUE(QDir().mkpath(p)); };
    // Writes a real settings file padded with 1001-byte comment lines until at least padding bytes
    // of them are written.
    const auto sized = [](qint64 padding) {
        return [padding](const QString& p) {
            QFile f(p);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("[URL]\nnoStreaming=3\n");
            const QByteArray line(1000, ';');
            for (qint64 done = 0; done < padding; done += line.size() + 1)
                f.write(line + '\n');
        };
    };
    // The two sized files lie on either side of the bound: 17 MiB must be refused and 5900 KiB
    // read.
    const Case cases[] = {
        {"FIFO", fifo, false},
        {"symlink to /dev/zero", linkTo("/dev/zero"), false},
        {"symlink to /dev/null", linkTo("/dev/null"), false},
        {"folder", folder, false},
        {"17 MB file", sized(17 << 20), false},
        {"5.9 MB file", sized(5900 << 10), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir d;
        const QString p = d.filePath("ZorvoStreamingPlayer.ini");
        c.make(p);
        const QByteArray name = QFile::encodeName(p);
        struct stat before {};
        // lstat records the symlink itself, so later checks show nothing replaced or followed it.
        ASSERT_EQ(::lstat(name.constData(), &before), 0);
        // Should an open hang on the FIFO, a writer comes along after a while and ends it, so
        // the case fails instead of hanging.
        std::atomic<bool> done{false};
        // 100 rounds of 50 ms give the read about five seconds; a nonblocking write-open then lets
        // an open blocked on the FIFO return.
        std::thread rescue([&] {
            for (int i = 0; i < 100 && !done.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!done.load() && S_ISFIFO(before.st_mode)) {
                const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        });
        IniFile ini(p);
        // Something is there, so exists() must be true even though it cannot be read.
        EXPECT_TRUE(ini.exists()) << "something is there: it is not replaced by a new file";
        const int count = ini.readInteger("URL", "noStreaming", -1);
        // Set before join so the rescue thread stops at its next check instead of waiting out its
        // five seconds.
        done.store(true);
        rescue.join();
        EXPECT_EQ(count, c.readable ? 3 : -1);
        // For the readable case readFailure must be empty; for the rest it must be set, and its
        // text appears in the message.
        EXPECT_EQ(ini.readFailure().isEmpty(), c.readable) << qPrintable(ini.readFailure());
        if (c.readable)
            continue;
        EXPECT_THROW(ini.writeInteger("URL", "noStreaming", 0), IniWriteError);
        ini.beginUpdate();
        ini.writeInteger("URL", "noStreaming", 0);
        // Neither a single write nor a batch may touch what cannot be read.
        EXPECT_THROW(ini.commit(), IniWriteError);
        struct stat after {};
        ASSERT_EQ(::lstat(name.constData(), &after), 0);
        // Same inode, type and size: the entry is exactly as it was, not replaced by a new file.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        // Nothing may be left beside it in the folder.
        EXPECT_EQ(QDir(d.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                  QStringList{"ZorvoStreamingPlayer.ini"});
    }
}

}
