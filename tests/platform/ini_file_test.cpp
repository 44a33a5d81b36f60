#include "ini_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "permissions_bite.h"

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

}
