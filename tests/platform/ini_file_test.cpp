#include "ini_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>

#include "file_size_limit.h"
#include "permissions_bite.h"
#include "text_encoders.h"

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void TearDown() override { IniFile::setReplaceHook({}); }

    QString path() const { return dir.filePath("ZorvoStreamingPlayer.ini"); }
    void writeRaw(const QByteArray& bytes) const
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray raw() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
};

TEST_F(IniFileTest, MissingFileGivesTheDefaults)
{
    IniFile ini(path());
    EXPECT_FALSE(ini.exists());
    EXPECT_EQ(ini.readString("Configuracao", "sAutoPlay", "S"), "S");
    EXPECT_EQ(ini.readInteger("Configuracao", "iPlayerAtual", -1), -1);
}

TEST_F(IniFileTest, TextValuesComeBackUnchanged)
{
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
    EXPECT_TRUE(raw().contains("\nsIdFilial=\n")) << raw().constData();
    EXPECT_EQ(ini.readString("Configuracao", "sIdFilial", "missing"), "");
}

TEST_F(IniFileTest, TextIsReadAsAtMost2047Characters)
{
    IniFile ini(path());
    ini.writeString("URL", "sUrl0", QString(3000, QLatin1Char('x')));
    EXPECT_EQ(ini.readString("URL", "sUrl0", "").size(), 2047);
    ini.writeString("URL", "sUrl1", QString(2047, QLatin1Char('y')));
    EXPECT_EQ(ini.readString("URL", "sUrl1", ""), QString(2047, QLatin1Char('y')));
}

TEST_F(IniFileTest, SectionsAndKeysMatchWithoutRegardToCase)
{
    IniFile ini(path());
    ini.writeString("Configuracao", "sAutoPlay", "S");
    ini.writeString("CONFIGURACAO", "SAUTOPLAY", "N");
    EXPECT_EQ(ini.readString("configuracao", "sautoplay", ""), "N");
    EXPECT_EQ(raw().count("autoplay=") + raw().count("AUTOPLAY=") + raw().count("AutoPlay="), 1);
    EXPECT_EQ(raw().count("["), 1);
}

TEST_F(IniFileTest, IntegersAreWrittenInDecimalAndReadLeniently)
{
    IniFile ini(path());
    ini.writeInteger("Configuracao", "iPlayerAtual", -1);
    ini.writeInteger("Configuracao", "iTimerContingencia", 3600);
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
    for (const Case& c : cases) {
        ini.writeString("Configuracao", "iTimerContingencia", QString::fromLatin1(c.text));
        EXPECT_EQ(ini.readInteger("Configuracao", "iTimerContingencia", 10), c.read) << c.text;
    }
    EXPECT_EQ(ini.readInteger("Configuracao", "missing", 10), 10);
}

TEST_F(IniFileTest, HandEditedFileIsRead)
{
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
    EXPECT_EQ(ini.readInteger("Configuracao", "iConfOpen", 0), 1);
    EXPECT_EQ(ini.readString("Configuracao", "sCreditos", ""), "Zorvo - a=b");
    EXPECT_EQ(ini.readInteger("URL", "noStreaming", 0), 2);
    EXPECT_EQ(ini.readString("URL", "iConfOpen", "none"), "none") << "keys belong to a section";
}

TEST_F(IniFileTest, WritesKeepEveryOtherKeyAndTheSectionsApart)
{
    IniFile ini(path());
    ini.writeString("Configuracao", "sAutoPlay", "S");
    ini.writeInteger("URL", "noStreaming", 5);
    for (int i = 0; i < 5; ++i)
        ini.writeString("URL", QStringLiteral("sUrl%1").arg(i), QStringLiteral("u%1").arg(i));
    ini.writeString("Configuracao", "sMinimized", "N");  // lands in its own section
    ini.writeInteger("URL", "noStreaming", 3);             // a shorter list keeps the old keys

    const QByteArray text = raw();
    EXPECT_LT(text.indexOf("sMinimized=N"), text.indexOf("[URL]")) << text.constData();
    EXPECT_EQ(ini.readInteger("URL", "noStreaming", 0), 3);
    EXPECT_EQ(ini.readString("URL", "sUrl4", ""), "u4");
    EXPECT_EQ(ini.readString("Configuracao", "sAutoPlay", ""), "S");
}

TEST_F(IniFileTest, LineBreaksCannotAddKeys)
{
    IniFile ini(path());
    ini.writeString("URL", "sDescricao0", "a\n[URL]\nnoStreaming=99");
    EXPECT_EQ(ini.readInteger("URL", "noStreaming", 0), 0);
    EXPECT_EQ(ini.readString("URL", "sDescricao0", ""), "a [URL] noStreaming=99");
}

TEST_F(IniFileTest, FailedReplaceKeepsThePreviousCompleteFile)
{
    IniFile ini(path());
    ini.writeString("Configuracao", "sAutoPlay", "S");
    ini.writeString("Configuracao", "sMinimized", "N");
    const QByteArray before = raw();

    IniFile::setReplaceHook([](const QString&) { return false; });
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
            FAIL() << "the write should have failed";
        } catch (const IniWriteError& e) {
            EXPECT_EQ(e.path(), path());
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(path())) << e.what();
        }
        EXPECT_FALSE(ini.updating());
        EXPECT_EQ(raw(), before);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"ZorvoStreamingPlayer.ini"})
            << "no temporary file is left behind";
    }
    IniFile::setReplaceHook({});

    ini.writeString("Configuracao", "sAutoPlay", "N");  // other keys still go through
    EXPECT_EQ(ini.readString("Configuracao", "sAutoPlay", ""), "N");
    EXPECT_EQ(ini.readString("Configuracao", "sMinimized", ""), "N");
}

TEST_F(IniFileTest, UnwritableLocationRaisesAnErrorNamingTheFile)
{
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
        EXPECT_EQ(raw(), start) << "nothing reaches the file before commit";
        EXPECT_EQ(batch.readString("URL", "sUrl0", ""), "again") << "reads see the pending writes";
        batch.commit();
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
    const Case cases[] = {{"writable file", rw, true}, {"read-only file", QFile::ReadOwner, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeRaw(before);
        QFile::setPermissions(path(), c.file);
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        bool threw = false;
        {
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
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(path(), rw);
        EXPECT_EQ(threw, !c.written);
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
    const QString crlf = QStringLiteral(
        "[Configuracao]\r\nsCreditos=Zorvo Streaming Player - Zorvo Mídia Ltda. © 2026\r\n"
        "[URL]\r\nnoStreaming=2\r\nsDescricao0=Rádio Ação Nº 1\r\nsUrl0=http://h:8000/a?x=1\r\n"
        "sDescricao1=Mídia – “notícias” €\r\n");
    QString lf = crlf;
    lf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QByteArray utf8Bom("\xEF\xBB\xBF");
    struct Case {
        const char* name;
        QString text;
        std::function<QByteArray(const QString&)> encode;
    };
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
    EXPECT_TRUE(raw().startsWith("\xFF\xFE")) << raw().left(8).toHex().constData();
    EXPECT_EQ(ini.readString("URL", "sDescricao1", ""), outside);
    EXPECT_EQ(ini.readString("URL", "sDescricao0", ""), "Rádio Ação Nº 1");

    // A new file is UTF-8 without a BOM.
    QFile::remove(path());
    ini.writeString("URL", "sDescricao0", "Rádio");
    EXPECT_EQ(raw(), QByteArray("[URL]\nsDescricao0=R\xC3\xA1" "dio\n"));
}

// The folder is closed to the player and the file open to it, on a disk with no room left: the
// file is written in place. A save that makes it longer fails before a byte of it changes; one
// that makes it shorter, or keeps its length, goes through and leaves nothing of the old text
// behind.
TEST_F(IniFileTest, InPlaceWriteOnAFullDiskNeverLeavesLessThanWasThere)
{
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
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        bool threw = false;
        {
            PermissionsBite bite;
            if (!bite.active())
                GTEST_SKIP() << "cannot lay root's permission overrides aside";
            IniFile ini(path());
            ini.beginUpdate();
            ini.writeString("Configuracao", c.key, c.value);
            FileSizeLimit disk(before.size() + c.room);
            ASSERT_TRUE(disk.active());
            try {
                ini.commit();
            } catch (const IniWriteError& e) {
                threw = true;
                EXPECT_EQ(e.path(), path());
            }
        }
        QFile::setPermissions(dir.path(), openFolder);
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
    QFile::setPermissions(path(), QFile::WriteOwner);
    int failures = 0;
    {
        PermissionsBite bite;
        if (!bite.active())
            GTEST_SKIP() << "cannot lay root's permission overrides aside";
        IniFile ini(path());
        EXPECT_TRUE(ini.exists());
        EXPECT_EQ(ini.readInteger("URL", "noStreaming", 0), 0);
        EXPECT_FALSE(ini.readFailure().isEmpty()) << "the player must know it could not read the file";
        try {
            ini.writeInteger("URL", "noStreaming", 0);
        } catch (const IniWriteError& e) {
            ++failures;
            EXPECT_EQ(e.path(), path());
        }
        ini.beginUpdate();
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
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(raw(), before);

    IniFile readable(path());
    EXPECT_EQ(readable.readInteger("URL", "noStreaming", 0), 2);
    EXPECT_TRUE(readable.readFailure().isEmpty());
}

}

