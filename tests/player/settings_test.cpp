// The settings file: reading, defaults, odd values and the save.
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QSpinBox>

#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "file_size_limit.h"
#include "ini_file.h"
#include "memtable.h"
#include "permissions_bite.h"
#include "player_fixture.h"
#include "pngbutton.h"
#include "text_encoders.h"

using Settings = PlayerFixture;

TEST_F(Settings, MissingAndOddValuesFallBackToTheirDefaults)
{
    writeSettings("[configuracao]\niTimerContingencia=abc\nsAutoPlay=s\n[URL]\nnoStreaming=3\n"
                  "sDescricao0=Um\nsUrl0=http://a:1/x\nsContingencia0=S\nsComerciais0=SIM\n"
                  "sDescricao1=Dois\nsUrl1=/m/b.mp3\n");
    TfrmPrincipal& w = build();
    EXPECT_EQ(w.iTimerContingenciaTemp, 10);
    EXPECT_EQ(w.TimerContingencia.interval(), 10000);
    EXPECT_EQ(w.iPlayerAtual, -1);
    EXPECT_EQ(w.sAutoPlay, "s");
    EXPECT_FALSE(w.cbAutoConectar->isChecked());
    EXPECT_EQ(w.sCreditos, TfrmPrincipal::kDefaultCredits);

    EXPECT_EQ(w.cdsListaUrl->RecNo(), 1) << "iPlayerAtual -1 starts on the first entry";
    for (MemTable* t : {w.cdsListaUrl.get(), w.cdsListaUrlTemp.get()}) {
        ASSERT_EQ(t->RecordCount(), 3);
        t->First();
        EXPECT_EQ(t->value("Comerciais"), "S");  // cut to the field's width
        t->setRecNo(3);
        for (const char* f : {"Descricao", "Caminho", "Contingencia", "Comerciais"})
            EXPECT_EQ(t->value(f), "") << f;
    }

    advance(1000);
    EXPECT_TRUE(dialogs.shown().empty()) << "automatic play is off";
    window.reset();
    EXPECT_EQ(IniFile(settingsPath()).readInteger("Configuracao", "iPlayerAtual", 0), -1);
}

TEST_F(Settings, EntryCountThatIsNoPositiveNumberGivesNoRows)
{
    for (const char* n : {"-2", "abc", "0"}) {
        SCOPED_TRACE(n);
        writeSettings(QByteArray("[Configuracao]\nsAutoPlay=N\n[URL]\nnoStreaming=") + n + "\nsDescricao0=x\nsUrl0=y\n");
        TfrmPrincipal& w = build();
        EXPECT_EQ(w.cdsListaUrl->RecordCount(), 0);
        EXPECT_EQ(w.cdsListaUrlTemp->RecordCount(), 0);
        window.reset();
    }
}

TEST_F(Settings, ValuesComeBackUnchangedAndLongAddressesAreCut)
{
    const QString longUrl = QStringLiteral("http://h:1/") + QString(589, u'a');
    writeSettings(settingsWith({QStringLiteral("Rádio Ação ©|http://h:8000/live?key=va=lue|S|N"),
                                QStringLiteral("Longa|") + longUrl + QStringLiteral("||")}));
    build();
    window.reset();
    build();
    TfrmPrincipal& w = *window;
    w.cdsListaUrlTemp->First();
    EXPECT_EQ(w.cdsListaUrlTemp->value("Descricao"), QStringLiteral("Rádio Ação ©"));
    EXPECT_EQ(w.cdsListaUrlTemp->value("Caminho"), "http://h:8000/live?key=va=lue");
    w.cdsListaUrlTemp->Next();
    EXPECT_EQ(w.cdsListaUrlTemp->value("Caminho"), longUrl.left(500));
    EXPECT_EQ(w.cdsListaUrlTemp->value("Contingencia"), "");
}

TEST_F(Settings, ShorterListLeavesOldKeysThatAreIgnored)
{
    writeSettings(settingsWith({"A|/a.mp3||", "B|/b.mp3||", "C|/c.mp3||", "D|/d.mp3||", "E|/e.mp3||"}));
    TfrmPrincipal& w = build();
    w.cdsListaUrlTemp->Last();
    w.cdsListaUrlTemp->Delete();
    w.cdsListaUrlTemp->Last();
    w.cdsListaUrlTemp->Delete();
    w.SalvaConfiguracao();
    EXPECT_EQ(w.cdsListaUrlTemp->RecNo(), 3) << "the save leaves the last row current";
    IniFile ini(settingsPath());
    EXPECT_EQ(ini.readInteger("URL", "noStreaming", 0), 3);
    EXPECT_EQ(ini.readString("URL", "sUrl4", ""), "/e.mp3");
    window.reset();
    EXPECT_EQ(build().cdsListaUrl->RecordCount(), 3);
}

// A first start where no file can be created still reads the defaults (the delay too), and the
// operator is told once: not again at exit.
TEST_F(Settings, UnwritableNewFileStillGivesTheDefaultsAndIsToldOnce)
{
    IniFile::setReplaceHook([](const QString&) { return false; });
    TfrmPrincipal& w = build();
    EXPECT_EQ(w.iTimerContingenciaTemp, 10);
    EXPECT_EQ(w.TimerContingencia.interval(), 10000);
    EXPECT_EQ(w.UpContingencia->value(), 10);
    EXPECT_EQ(w.sAutoPlay, "S");
    EXPECT_EQ(w.cdsListaUrl->RecordCount(), 0);
    EXPECT_TRUE(w.formCreated) << "start-up goes on";
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].icon, DialogIcon::Error);
    EXPECT_FALSE(dialogs.shown()[0].modal) << "a notice, which holds nothing up";
    EXPECT_TRUE(dialogs.shown()[0].text.contains(settingsPath())) << qPrintable(dialogs.shown()[0].text);
    advance(1000);
    ASSERT_EQ(dialogs.shown().size(), 2u) << "automatic play is on by default: the empty-list message";
    window.reset();
    IniFile::setReplaceHook({});
    EXPECT_EQ(dialogs.shown().size(), 2u) << "the failing write at exit is not told twice";
}

// A row half-typed in the editor (a new one without description, or an edited one emptied) never
// holds up a switch or a block's end; the saves leave it out (an edited row keeps what it had)
// and the row stays open with its input; exit drops it and writes everything else.
TEST_F(Settings, HalfTypedEditorRowHoldsUpNoSwitchAndExitStillWrites)
{
    enum Open { NewRow, EditedRow };
    for (const Open open : {NewRow, EditedRow}) {
        SCOPED_TRACE(open == NewRow ? "new row" : "edited row");
        dialogs.clear();
        writeSettings(settingsWith({"Um|http://h1:8000/a||", "Dois|http://h2:8000/b||"}));
        TfrmPrincipal& w = build();
        advance(1000);
        emit w.BAtivar->clicked();
        vtime::settle();
        ASSERT_TRUE(blnStreaming);

        if (open == NewRow) {
            w.BNovoURLClick();
            w.cdsListaUrlTemp->setValue("Caminho", "http://h3:8000/c");
        } else {
            w.cdsListaUrlTemp->First();
            w.BAlterarURLClick();
            w.cdsListaUrlTemp->setValue("Descricao", "  ");
            w.cdsListaUrlTemp->setValue("Caminho", "http://changed:1/x");
        }
        w.sIdFilial = "9";
        w.iTimerContingenciaTemp = 30;

        auto expectFileKeptTheRest = [&](int atual) {
            IniFile ini(settingsPath());
            EXPECT_EQ(ini.readInteger("Configuracao", "iPlayerAtual", -9), atual);
            EXPECT_EQ(ini.readString("Configuracao", "sIdFilial", "?"), "9");
            EXPECT_EQ(ini.readInteger("Configuracao", "iTimerContingencia", -9), 30);
            EXPECT_EQ(ini.readInteger("URL", "noStreaming", -9), 2);
            EXPECT_EQ(ini.readString("URL", "sDescricao0", "?"), "Um");
            EXPECT_EQ(ini.readString("URL", "sUrl0", "?"), "http://h1:8000/a");
        };

        // Next: the new entry starts and the file is written without the open row.
        emit w.BAvancarStreaming->clicked();
        vtime::settle();
        EXPECT_EQ(audio.count("streamCreateUrl http://h2:8000/b"), 1);
        EXPECT_TRUE(blnStreaming);
        expectFileKeptTheRest(1);
        EXPECT_EQ(w.cdsListaUrlTemp->State(), open == NewRow ? DataSetState::dsInsert : DataSetState::dsEdit)
            << "the row stays open for the operator";
        EXPECT_EQ(w.cdsListaUrlTemp->value("Caminho"), open == NewRow ? "http://h3:8000/c" : "http://changed:1/x");

        // A commercial block ends: the stream comes back.
        blnComercial = true;
        w.PComercial->setEnabled(false);
        w.PlayBASS("/comerciais/spot.mp3");
        ASSERT_TRUE(blnComercial);
        audio.fireSync(w.hMixer, audio::SyncType::MixTimeEnd);
        advance(100);
        EXPECT_FALSE(blnComercial);
        EXPECT_EQ(audio.count("streamCreateUrl http://h2:8000/b"), 2) << "the block's end gives the stream back";
        EXPECT_TRUE(blnStreaming);

        window.reset();
        expectFileKeptTheRest(1);
        EXPECT_TRUE(dialogs.shown().empty()) << "no warning at a switch, a block's end or exit";
        vtime::settle();
        audio = FakeAudio();
    }
}

// Exit with a new entry still open in the editor: an incomplete one is dropped and the rest is
// written; a complete one is posted and kept. Neither says a word: the restart notice means
// nothing to a program that ends.
TEST_F(Settings, ExitWithANewEntryStillOpenInTheEditor)
{
    struct Case {
        const char* name;
        QString descricao, caminho;  // typed into the open entry
        int entries;                 // written at exit
        size_t boxes;
    };
    const Case cases[] = {
        {"address typed", {}, "http://h2:8000/b", 1, 0},
        {"nothing typed", {}, {}, 1, 0},
        {"complete entry", "Dois", "http://h2:8000/b", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        writeSettings(settingsWith({"Um|http://h1:8000/a||"}));
        TfrmPrincipal& w = build();
        w.sIdFilial = "9";
        w.BNovoURLClick();
        if (!c.descricao.isEmpty())
            w.cdsListaUrlTemp->setValue("Descricao", c.descricao);
        if (!c.caminho.isEmpty())
            w.cdsListaUrlTemp->setValue("Caminho", c.caminho);
        window.reset();

        IniFile ini(settingsPath());
        EXPECT_EQ(ini.readString("Configuracao", "sIdFilial", "?"), "9");
        EXPECT_EQ(ini.readInteger("URL", "noStreaming", 0), c.entries);
        EXPECT_EQ(ini.readString("URL", "sUrl1", ""), c.entries == 2 ? c.caminho : QString());
        ASSERT_EQ(dialogs.shown().size(), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(dialogs.shown()[0].icon, DialogIcon::Information);
        }
    }
}

// Whatever a settings file holds, in whichever encoding, and whether or not it can be written
// (a read-only file, a folder closed to the player, a full disk under an in-place write), play
// starts the stream and a loss is followed by the contingency list after the delay that the panel
// shows. A write that fails is told once, by a notice, and leaves the file whole; a run that
// changes nothing leaves the file's very bytes. The folder and file permissions bite as for an
// ordinary user (PermissionsBite, also under root).
TEST_F(Settings, NoSettingsFileCanSilenceTheStation)
{
    enum Access { Writable, FolderClosedFileOpen, BothClosed, LockedReadOnly };
    enum Encoding { Utf8, Windows1252Crlf, Utf16LECrlf, Utf16BECrlf };
    struct Case {
        const char* name;
        QByteArray config;   // the "Configuracao" lines after the usual ones
        QByteArray count;    // noStreaming as written, empty: the true count
        Access access;
        int delay;           // seconds the panel shows and the timer waits
        Encoding encoding = Utf8;
        std::optional<off_t> diskRoom = {};   // bytes left on the disk beyond the file
        QByteArray without = {};              // usual lines the file lacks
        bool told = false;                    // a write failure is told
        // What the file holds after the run: its very bytes, or them with one edit.
        std::optional<std::pair<QByteArray, QByteArray>> after = {};
    };
    const std::pair<QByteArray, QByteArray> same;
    const Case cases[] = {
        {"delay 0", "iTimerContingencia=0\n", {}, Writable, 10},
        {"delay -5", "iTimerContingencia=-5\n", {}, Writable, 10},
        {"delay 3000000", "iTimerContingencia=3000000\n", {}, Writable, 3600},
        {"delay text", "iTimerContingencia=dez\n", {}, Writable, 10},
        {"noStreaming 2000", "iTimerContingencia=25\n", "2000", Writable, 25},
        {"read-only folder, writable file", "iTimerContingencia=20\n", {}, FolderClosedFileOpen, 20, Utf8, {}, {},
         false, same},
        {"unwritable file", "iTimerContingencia=20\n", {}, BothClosed, 20, Utf8, {}, {}, true, same},
        // Mode 444 locks the file for whoever runs the player, root included.
        {"read-only file, any user", "iTimerContingencia=20\n", {}, LockedReadOnly, 20, Utf8, {}, {}, true, same},
        {"Windows-1252 file", "iTimerContingencia=20\n", {}, Writable, 20, Windows1252Crlf, {}, {}, false, same},
        {"UTF-16 LE file", "iTimerContingencia=20\n", {}, Writable, 20, Utf16LECrlf, {}, {}, false, same},
        {"UTF-16 BE file", "iTimerContingencia=20\n", {}, Writable, 20, Utf16BECrlf, {}, {}, false, same},
        {"full disk, in place, file grows", "iTimerContingencia=20\n", {}, FolderClosedFileOpen, 20, Utf8, 0,
         "iConfOpen=0\nsMinimized=N\n", true, same},
        {"full disk, in place, file shrinks", "iTimerContingencia=0020\n", {}, FolderClosedFileOpen, 20, Utf8, 0, {},
         false, std::pair<QByteArray, QByteArray>{"iTimerContingencia=0020", "iTimerContingencia=20"}},
    };
    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        QByteArray text = settingsWith({"Rádio Ação Nº 1|http://h1:8000/a|N|N", "Mídia|http://h2:8000/b|N|N"}, 1);
        text.replace("iTimerContingencia=10\n", "");
        text.replace("[URL]", c.config + "[URL]");
        for (const QByteArray& line : c.without.split('\n'))
            if (!line.isEmpty())
                text.replace(line + "\n", "");
        if (!c.count.isEmpty())
            text.replace("noStreaming=2", "noStreaming=" + c.count);
        QString crlf = QString::fromUtf8(text);
        crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        auto encode = [&](const QByteArray& utf8) {
            QString t = QString::fromUtf8(utf8);
            if (c.encoding != Utf8)
                t.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
            switch (c.encoding) {
            case Utf8: return utf8;
            case Windows1252Crlf: return windows1252(t);
            case Utf16LECrlf: return utf16(t, false);
            case Utf16BECrlf: return utf16(t, true);
            }
            return utf8;
        };
        const QByteArray original = encode(text);
        writeSettings(original);
        QDir(folder.path()).mkpath("Audios");
        QFile item(folder.path() + "/Audios/7_item.mp3");
        ASSERT_TRUE(item.open(QIODevice::WriteOnly));
        item.close();
        if (c.access == BothClosed)
            QFile::setPermissions(settingsPath(), QFile::ReadOwner);
        if (c.access == LockedReadOnly)
            QFile::setPermissions(settingsPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        if (c.access == FolderClosedFileOpen || c.access == BothClosed)
            QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner);
        std::optional<PermissionsBite> bite;
        if (c.access == FolderClosedFileOpen || c.access == BothClosed) {
            bite.emplace();
            if (!bite->active())
                GTEST_SKIP() << "cannot lay root's permission overrides aside";
        }
        std::optional<FileSizeLimit> disk;
        if (c.diskRoom) {
            disk.emplace(original.size() + *c.diskRoom);
            ASSERT_TRUE(disk->active());
        }

        TfrmPrincipal& w = build();
        EXPECT_EQ(w.iTimerContingenciaTemp, c.delay);
        EXPECT_EQ(w.UpContingencia->value(), c.delay);
        EXPECT_EQ(w.TimerContingencia.interval(), c.delay * 1000);
        EXPECT_EQ(w.cdsListaUrl->RecordCount(), c.count.isEmpty() ? 2 : TfrmPrincipal::kMaxStreamEntries);
        EXPECT_EQ(w.cdsListaUrl->value("Descricao"), QStringLiteral("Mídia"));
        advance(1000);
        w.TimerAtualizaContigencia.setEnabled(false);  // the hourly refresh would empty the list
        w.cdsContingencia->Append();
        w.cdsContingencia->setValue("PreID", "7");
        w.cdsContingencia->setValue("PreIteArquivo", "item.mp3");
        w.cdsContingencia->setValue("PreIteTipo", "M");
        w.cdsContingencia->Post();

        emit w.BAtivar->clicked();
        vtime::settle();
        EXPECT_EQ(audio.count("streamCreateUrl http://h2:8000/b"), 1) << "play starts the stream";
        ASSERT_TRUE(blnStreaming);
        EXPECT_EQ(IniFile(settingsPath()).readInteger("Configuracao", "iTimerContingencia", -9),
                  c.access == BothClosed || c.access == LockedReadOnly ? 20 : c.delay);

        connectivity.setConnected(false);
        audio.fireDownload(w.hCanal, 0);
        advance(c.delay * 1000 - 100);
        EXPECT_EQ(audio.count("streamCreateFile"), 0) << "not before the delay";
        advance(200);
        EXPECT_EQ(audio.count("streamCreateFile"), 1) << "the delay fires";
        EXPECT_TRUE(blnContingencia);

        window.reset();
        disk.reset();
        bite.reset();
        QFile::setPermissions(folder.path(), open);
        QFile::setPermissions(settingsPath(), QFile::ReadOwner | QFile::WriteOwner);
        size_t errors = 0;
        for (const auto& box : dialogs.shown()) {
            if (box.icon != DialogIcon::Error)
                continue;
            ++errors;
            EXPECT_FALSE(box.modal) << "a notice, which holds nothing up";
        }
        EXPECT_EQ(errors, c.told ? 1u : 0u) << "a failing write is told once per run";
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"ZorvoStreamingPlayer.ini"});
        QFile written(settingsPath());
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        if (c.after) {
            QByteArray expected = text;
            if (!c.after->first.isEmpty())
                expected.replace(c.after->first, c.after->second);
            EXPECT_EQ(written.readAll(), encode(expected));
        }
        IniFile ini(settingsPath());
        EXPECT_EQ(ini.readString("URL", "sDescricao0", ""), QStringLiteral("Rádio Ação Nº 1"));
        EXPECT_EQ(ini.readString("URL", "sDescricao1", ""), QStringLiteral("Mídia"));
        vtime::settle();
        audio = FakeAudio();
        connectivity.setConnected(true);
    }
}

// A settings file that exists but cannot be read: one the player's user may not read (mode
// 200), or anything but a regular file in its place (a FIFO, a device through a symlink, a
// folder). The player starts at once on the read defaults, with no list, tells the operator once
// by a notice, and never writes there in that run: neither a switch nor the exit replaces the
// station's list with defaults, and the odd file stays as it was.
TEST_F(Settings, UnreadableFileIsToldOnceAndNeverWritten)
{
    const QByteArray original = settingsWith({"Um|http://h1:8000/a||", "Dois|http://h2:8000/b||"}, 1, "N");
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        bool bite = false;  // the file's permissions bite, also under root
    };
    const Case cases[] = {
        {"write-only file",
         [&](const QString& p) {
             writeSettings(original);
             QFile::setPermissions(p, QFile::WriteOwner);
         },
         true},
        {"FIFO", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); }},
        {"symlink to /dev/zero",
         [](const QString& p) { ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(p).constData()), 0); }},
        {"folder", [](const QString& p) { ASSERT_TRUE(QDir().mkpath(p)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        QFile::remove(settingsPath());
        QDir(settingsPath()).removeRecursively();
        c.make(settingsPath());
        const QByteArray name = QFile::encodeName(settingsPath());
        struct stat before {};
        ASSERT_EQ(::lstat(name.constData(), &before), 0);
        {
            std::optional<PermissionsBite> bite;
            if (c.bite) {
                bite.emplace();
                if (!bite->active())
                    GTEST_SKIP() << "cannot lay root's permission overrides aside";
            }
            TfrmPrincipal& w = build();
            EXPECT_EQ(w.cdsListaUrl->RecordCount(), 0);
            EXPECT_EQ(w.iTimerContingenciaTemp, 10);
            ASSERT_EQ(dialogs.shown().size(), 1u);
            EXPECT_FALSE(dialogs.shown()[0].modal);
            EXPECT_EQ(dialogs.shown()[0].icon, DialogIcon::Error);
            EXPECT_TRUE(dialogs.shown()[0].text.contains(settingsPath())) << qPrintable(dialogs.shown()[0].text);

            advance(1000);  // automatic play is on by default: the empty-list message
            w.sIdFilial = "9";
            w.iTimerContingenciaTemp = 30;
            w.SalvaConfiguracao();
            window.reset();
        }
        struct stat after {};
        ASSERT_EQ(::lstat(name.constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (S_ISREG(before.st_mode)) {
            QFile::setPermissions(settingsPath(), QFile::ReadOwner | QFile::WriteOwner);
            QFile f(settingsPath());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), original);
        }
        size_t errors = 0;
        for (const auto& box : dialogs.shown())
            errors += box.icon == DialogIcon::Error ? 1 : 0;
        EXPECT_EQ(errors, 1u) << "told once, not again at the save or the exit";
        vtime::settle();
    }
}
