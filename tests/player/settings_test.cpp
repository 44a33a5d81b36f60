// The settings file: reading, defaults, odd values and the save.
#include <QCheckBox>

#include "ini_file.h"
#include "memtable.h"
#include "player_fixture.h"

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
    EXPECT_EQ(w.sCreditos, TfrmPrincipal::kCreditosPadrao);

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

TEST_F(Settings, UnwritableNewFileLeavesEverythingEmptyAndExitReportsIt)
{
    IniFile::setReplaceHook([](const QString&, const QString&, const QString&) { return false; });
    TfrmPrincipal& w = build();
    EXPECT_EQ(w.iTimerContingenciaTemp, 0);
    EXPECT_EQ(w.sAutoPlay, "");
    EXPECT_EQ(w.cdsListaUrl->RecordCount(), 0);
    EXPECT_TRUE(w.formCreated) << "start-up goes on";
    advance(1000);
    EXPECT_TRUE(dialogs.shown().empty()) << "automatic play is not on";
    window.reset();
    IniFile::setReplaceHook({});
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].icon, DialogIcon::Error);
}

TEST_F(Settings, ExitWithANewEntryStillOpenInTheEditor)
{
    struct Case {
        const char* name;
        QString caminho;  // typed into the open entry; its description stays empty
        bool written;
    };
    for (const Case& c : {Case{"address typed", "http://h2:8000/b", false}, Case{"nothing typed", {}, true}}) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        writeSettings(settingsWith({"Um|http://h1:8000/a||"}));
        TfrmPrincipal& w = build();
        w.sIdFilial = "9";
        w.BNovoURLClick();
        if (!c.caminho.isEmpty())
            w.cdsListaUrlTemp->setValue("Caminho", c.caminho);
        window.reset();

        IniFile ini(settingsPath());
        EXPECT_EQ(ini.readString("Configuracao", "sIdFilial", "?"), c.written ? "9" : "");
        EXPECT_EQ(ini.readInteger("URL", "noStreaming", 0), 1);
        EXPECT_EQ(dialogs.shown().size(), c.written ? 0u : 1u);
        if (!c.written && !dialogs.shown().empty()) {
            EXPECT_EQ(dialogs.shown()[0].text, QStringLiteral("A descrição do endereço da streaming deve ser informada."));
        }
    }
}
