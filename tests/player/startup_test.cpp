// Start-up and shutdown of the real window on virtual time.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include "ini_file.h"
#include "memtable.h"
#include "player_fixture.h"
#include "pngbutton.h"
#include "temp_files.h"

using Startup = PlayerFixture;

// With no settings file, the build writes a default file and reads it back. The checks at 20 to 45
// cover both what the file holds and what the window took from it.
TEST_F(Startup, FirstStartCreatesDefaultsAndAsksForAnEntryOneSecondLater)
{
    TfrmPrincipal& w = build();

    // The fallbacks -9 and "?" differ from every expected value, so a key missing from the file
    // fails the check instead of passing on its default.
    IniFile ini(settingsPath());
    ASSERT_TRUE(ini.exists());
    EXPECT_EQ(ini.readInteger("Configuracao", "iConfOpen", -9), 0);
    EXPECT_EQ(ini.readInteger("Configuracao", "iTimerContingencia", -9), 10);
    EXPECT_EQ(ini.readString("Configuracao", "sAutoPlay", "?"), "S");
    EXPECT_EQ(ini.readString("Configuracao", "sMinimized", "?"), "N");
    EXPECT_EQ(ini.readInteger("Configuracao", "iPlayerAtual", -9), 0);
    EXPECT_EQ(ini.readString("Configuracao", "sIdFilial", "?"), "");
    EXPECT_EQ(ini.readInteger("URL", "noStreaming", -9), 0);

    // The new file is what is read back.
    EXPECT_EQ(w.iPlayerAtual, 0);
    // The 10 read from the file is the same 10 that shows up at 41 as a 10000 ms timer interval,
    // so the file value is taken as seconds.
    EXPECT_EQ(w.iTimerContingenciaTemp, 10);
    EXPECT_EQ(w.sAutoPlay, "S");
    EXPECT_EQ(w.sMinimized, "N");
    EXPECT_EQ(w.sCreditos, TfrmPrincipal::kDefaultCredits);
    EXPECT_EQ(w.cdsListaUrl->RecordCount(), 0);
    EXPECT_TRUE(w.UrlServidor.isEmpty());
    EXPECT_EQ(ApplicationTitle(), "Zorvo Streaming Player");
    EXPECT_EQ(w.nid.szTip, "Zorvo Streaming Player");
    EXPECT_EQ(w.nid.uFlags, 7u);
    EXPECT_EQ(w.TimerContingencia.interval(), 10000);
    EXPECT_TRUE(w.cbAutoConectar->isChecked());
    EXPECT_EQ(w.height(), TfrmPrincipal::kCompactHeight);
    EXPECT_TRUE(w.blnValidar);
    EXPECT_TRUE(w.TimerAtualizaContigencia.enabled());

    // Nothing is shown at construction or after 999 ms, and the box appears on the 1000th ms. This
    // pins the first start timer tick to exactly one second of virtual time.
    EXPECT_TRUE(dialogs.shown().empty());
    advance(999);
    EXPECT_TRUE(dialogs.shown().empty());
    advance(1);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].caption, "Zorvo Streaming Player");
    EXPECT_EQ(dialogs.shown()[0].text, QStringLiteral("Não existe nenhum endereço de streaming configurado.\r"
                                                      "Adicione pelo menos um endereço de streaming."));
    // The start timer switches itself off when it fires, so the further 5000 ms must not bring a
    // second box.
    EXPECT_FALSE(w.TimerInicio.enabled());
    advance(5000);
    EXPECT_EQ(dialogs.shown().size(), 1u);  // the start timer fires once
    // With no entry to play, the commercial refresh timer stays off after the start tick.
    EXPECT_FALSE(w.TimerAtualizaComercial.enabled());
}

TEST_F(Startup, AudioStartUpCallsInOrder)
{
    writeSettings(settingsWith({}));
    build();
    const std::vector<std::string> expected = {
        "free", "init -1 44100", "pluginLoad bass_aac.dll", "pluginLoad basswma.dll", "pluginLoad bassopus.dll",
        "setConfig 0 1", "setConfig 1 1", "setConfig 2 500"};
    // Only the first expected.size() calls are compared. Later audio calls made by the start are
    // ignored, but the order of free, init, the three plugin loads and the three config calls must
    // match exactly.
    ASSERT_GE(audio.calls.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(audio.calls.begin(), audio.calls.begin() + expected.size()), expected);
    // No process end and no quit request: a normal start reaches neither fatal path.
    EXPECT_TRUE(endProcessCodes.empty());
    EXPECT_EQ(quitRequests, 0);
}

TEST_F(Startup, FatalFailuresEndTheProcessBeforeTheSettingsAreTouched)
{
    struct Case {
        const char* name;
        uint32_t version;
        bool init;
        QString caption;
        QString text;
    };
    const Case cases[] = {
        {"wrong version", 0x02030000, true, "Atenção!", "Uma versão incorreta do BASS.DLL foi carregado"},
        {"no output", 0x02040000, false, "Código de Erro: 3",
         "Não é possível inicializar o dispositivo, BASS.DLL não esta presente!"},
    };
    // Each case checks that the failure ends the process once and shows one box. It also checks
    // that no plugin is loaded, so the version and init checks run before any plugin load.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes are reset per case so dialogs, end codes and call counts from the previous
        // case do not leak into this one.
        audio = FakeAudio();
        dialogs.clear();
        endProcessCodes.clear();
        audio.versionValue = c.version;
        audio.initResult = c.init;
        TfrmPrincipal& w = build(false);
        ASSERT_EQ(dialogs.shown().size(), 1u);
        EXPECT_EQ(dialogs.shown()[0].caption, c.caption);
        EXPECT_EQ(dialogs.shown()[0].text, c.text);
        EXPECT_EQ(endProcessCodes.size(), 1u);
        EXPECT_TRUE(w.startupFailed);
        EXPECT_EQ(audio.count("pluginLoad"), 0);
        // The settings file is removed before nothing here and never written first, so its absence
        // after destruction shows the failed start neither created it on read nor wrote it on
        // destroy.
        window.reset();
        EXPECT_FALSE(QFile::exists(settingsPath())) << "neither read nor written";
    }
}

// Two refused plugins give two error boxes and two quit requests, yet start-up still runs to its
// end and the settings are written when the window is destroyed.
TEST_F(Startup, RefusedPluginEndsTheProgramAfterStartUpAndStillWritesTheSettings)
{
    audio.refusedPlugins = {"basswma.dll", "bassopus.dll"};
    writeSettings(settingsWith({"Radio|http://h:8000/a||"}, 0, "N"));
    TfrmPrincipal& w = build();
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[0].caption, "Atenção!");
    EXPECT_EQ(dialogs.shown()[0].text,
              QStringLiteral("Não é possível carregar o plug-in WMA, basswma.dll não está presente!"));
    EXPECT_EQ(dialogs.shown()[1].text,
              QStringLiteral("Não é possível carregar o plug-in OPUS, bassopus.dll não está presente!"));
    EXPECT_EQ(dialogs.shown()[1].icon, DialogIcon::Error);
    EXPECT_EQ(quitRequests, 2);
    // Start-up ran to its end.
    EXPECT_TRUE(w.formCreated);
    EXPECT_TRUE(w.TimerInicio.enabled());
    EXPECT_EQ(w.nid.uFlags, 7u);
    EXPECT_EQ(w.cdsListaUrl->RecordCount(), 1);

    // The file is deleted and a pending value changed before destruction. The file found at 130
    // must then be a fresh write holding "S", not the "N" loaded at start, along with the one
    // entry's path.
    QFile::remove(settingsPath());
    w.sAutoPlayTemp = "S";
    window.reset();  // the loop ended: the window is destroyed
    IniFile ini(settingsPath());
    ASSERT_TRUE(ini.exists());
    EXPECT_EQ(ini.readString("Configuracao", "sAutoPlay", "?"), "S");
    EXPECT_EQ(ini.readString("URL", "sUrl0", "?"), "http://h:8000/a");
}

TEST_F(Startup, RestoresTheCurrentEntryAndAutomaticPlayStartsIt)
{
    struct Case {
        int stored;
        int row;
    };
    // RecNo is 1-based. A stored 2 selects row 3. The out-of-range -1 and 3, with three entries,
    // fall back to row 1, as does 0.
    for (const Case& c : {Case{2, 3}, Case{-1, 1}, Case{3, 1}, Case{0, 1}}) {
        SCOPED_TRACE(c.stored);
        audio = FakeAudio();
        writeSettings(settingsWith({"Um|http://h1:8000/a||", "Dois|http://h2:8000/b||", "Tres|http://h3:8000/c||"},
                                   c.stored, "S"));
        TfrmPrincipal& w = build();
        EXPECT_EQ(w.cdsListaUrl->RecNo(), c.row);
        EXPECT_EQ(w.UrlServidor, "http://h1");
        advance(1000);
        // The path is read after automatic play has started at 1000 ms, so it is the path of the
        // row that was opened. After that, iPlayerAtual holds the 0-based index of that row.
        const QString expected = w.cdsListaUrl->value("Caminho");
        EXPECT_EQ(audio.lastOf(FakeAudio::Kind::Url), w.hCanal);
        ASSERT_NE(audio.channel(w.hCanal), nullptr);
        EXPECT_EQ(QString::fromStdString(audio.channel(w.hCanal)->source), expected);
        EXPECT_EQ(w.iPlayerAtual, c.row - 1);
        window.reset();
    }
}

TEST_F(Startup, ServerRootRule)
{
    // The host is kept up to the colon before the port, and the port and the path are dropped.
    EXPECT_EQ(TfrmPrincipal::ServerRootFrom("http://radio.example:8000/live"), "http://radio.example");
    EXPECT_EQ(TfrmPrincipal::ServerRootFrom("https://radio.example:8000/live"), "http:///radio.example");
    // Without a port colon, and on empty input, only the scheme prefix comes back.
    EXPECT_EQ(TfrmPrincipal::ServerRootFrom("http://radio.example/live"), "http://");
    EXPECT_EQ(TfrmPrincipal::ServerRootFrom(""), "http://");
}

TEST_F(Startup, TrayTipAndTitleComeFromTheCredits)
{
    // At 140 characters the name is longer than the tip's cap. The tip keeps 127 characters while
    // the title keeps all 140.
    const QString longName(140, u'x');
    struct Case {
        QString credits;
        QString tip;
        QString title;
    };
    // The text before " - " is trimmed of spaces and used for both tip and title. Credits with no
    // dash give an empty tip and an empty title.
    const Case cases[] = {
        {"  Radio Um  - maker", "Radio Um", "Radio Um"},
        {longName + " - maker", longName.left(127), longName},
        {"no dash here", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.credits.toStdString());
        // The file is written by hand with only sAutoPlay=N and the credits, so nothing plays
        // during the check.
        writeSettings("[Configuracao]\nsAutoPlay=N\nsCreditos=" + c.credits.toUtf8() + "\n");
        TfrmPrincipal& w = build();
        EXPECT_EQ(w.nid.szTip, c.tip);
        EXPECT_EQ(ApplicationTitle(), c.title);
        window.reset();
    }
}

TEST_F(Startup, HidesAfterAutomaticPlayOnlyWhenBothOptionsAreOn)
{
    struct Case {
        QByteArray autoPlay, minimized;
        bool hidden;
    };
    // The window is hidden only when automatic play and minimised start are both "S".
    for (const Case& c : {Case{"S", "S", true}, Case{"N", "S", false}, Case{"S", "N", false}}) {
        SCOPED_TRACE((c.autoPlay + c.minimized).toStdString());
        QByteArray s = settingsWith({"Um|http://h1:8000/a||"}, 0, c.autoPlay);
        // This relies on settingsWith writing the exact text "sMinimized=N". If that text were
        // absent, the replace would change nothing.
        s.replace("sMinimized=N", "sMinimized=" + c.minimized);
        writeSettings(s);
        TfrmPrincipal& w = build();
        // Hiding follows automatic play, which starts on the 1000 ms start tick.
        advance(1000);
        // Without a tray on the desktop hiding minimises instead, so the window stays reachable.
        EXPECT_EQ(w.isHidden() || w.isMinimized(), c.hidden);
        window.reset();
    }
}

TEST_F(Startup, CommercialRefreshTimerFollowsTheCurrentEntryAtStart)
{
    // The fourth field of an entry drives the commercial refresh timer. Only an uppercase "S"
    // turns it on; the lowercase "s" leaves it off.
    for (const auto& [flag, on] : {std::pair{"S", true}, std::pair{"N", false}, std::pair{"s", false}}) {
        SCOPED_TRACE(flag);
        writeSettings(settingsWith({QStringLiteral("Um|http://h1:8000/a||") + flag}, 0, "N"));
        TfrmPrincipal& w = build();
        advance(1000);
        EXPECT_EQ(w.TimerAtualizaComercial.enabled(), on);
        window.reset();
    }
}

// The exit asks to quit once. Destruction then clears the tray flags to 0 and writes the pending
// contingency time, the branch id and the entry's third field as sContingencia0.
TEST_F(Startup, ExitWritesPendingValuesAndRemovesTheTrayIcon)
{
    writeSettings(settingsWith({"Um|http://h1:8000/a|S|N"}, 0, "N"));
    TfrmPrincipal& w = build();
    w.iTimerContingenciaTemp = 42;
    w.sIdFilial = "77";
    w.BSairClick();
    EXPECT_EQ(quitRequests, 1);
    w.FormDestroy();
    EXPECT_EQ(w.nid.uFlags, 0u);
    IniFile ini(settingsPath());
    EXPECT_EQ(ini.readInteger("Configuracao", "iTimerContingencia", 0), 42);
    EXPECT_EQ(ini.readString("Configuracao", "sIdFilial", ""), "77");
    EXPECT_EQ(ini.readString("URL", "sContingencia0", ""), "S");
}

// The tray's "Fechar" while a box is up, with nobody there to answer it: the exit closes the
// box at once (a question as if answered No), nothing opens another, the quit is asked for, and
// the code the box returns into finishes on the closing window. What the exit writes shows it.
TEST_F(Startup, ExitClosesTheBoxThatIsUp)
{
    struct Case {
        const char* name;
        QByteArray settings;
        std::function<void(TfrmPrincipal&)> openBox;  // ends with the box up, inside it
        QString text;                                 // of the box
        int entriesWritten;                           // at exit
    };
    const QByteArray oneEntry = settingsWith({"Um|http://h1:8000/a||"}, 0, "N");
    // The entry counts written at exit differ per case. With an empty list, 0 are written. After
    // the restart notice, 2 are written because the new entry was saved before the notice. After
    // the delete question, 1 is written because the exit answers No and nothing is deleted.
    const Case cases[] = {
        {"empty-list message of automatic play", settingsWith({}, 0, "S"), [this](TfrmPrincipal&) { advance(1000); },
         QStringLiteral("Não existe nenhum endereço de streaming configurado.\rAdicione pelo menos um endereço de streaming."), 0},
        {"restart notice of a new entry", oneEntry,
         [](TfrmPrincipal& w) {
             w.BNovoURLClick();
             w.cdsListaUrlTemp->setValue("Descricao", "Dois");
             w.cdsListaUrlTemp->setValue("Caminho", "http://h2:8000/b");
             w.RunEvent([&w] { w.BSalvarURLClick(); });
         },
         QStringLiteral("Reinicie o aplicativo para que as alterações tenham efeito."), 2},
        {"delete question", oneEntry,
         [](TfrmPrincipal& w) {
             w.cdsListaUrlTemp->First();
             w.RunEvent([&w] { w.BExcluirURLClick(); });
         },
         QStringLiteral("Deseja realmente excluir esse caminho de streaming?"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        quitRequests = 0;
        // If any box took this default instead of being closed by the exit, the delete question
        // would delete the entry and 307 would read 0 instead of 1.
        dialogs.setDefaultAnswer(DialogAnswer::Yes);  // an answer nobody gives
        writeSettings(c.settings);
        TfrmPrincipal& w = build();
        // When there is an entry, streaming is started first so the exit runs with a stream on the
        // air.
        if (w.cdsListaUrl->RecordCount() > 0) {
            emit w.BAtivar->clicked();
            vtime::settle();
            ASSERT_TRUE(blnStreaming);
        }

        size_t boxesAtExit = 0;
        int64_t heldMs = -1;
        // This runs inside the box's modal loop. It clears itself so a nested box cannot re-enter
        // it, and it records how many boxes exist. It queues the tray close so the close runs from
        // events under the box. It then steps virtual time by 100 ms, up to 60 s, until no box is
        // open.
        dialogs.whileOpen = [&](const ScriptedDialogs::Box&) {
            dialogs.whileOpen = nullptr;
            boxesAtExit = dialogs.shown().size();
            QMetaObject::invokeMethod(&w, [&w] { w.Fechar1Click(); }, Qt::QueuedConnection);
            // The operator is away: only the exit may close the box.
            for (heldMs = 0; dialogs.openBoxes() > 0 && heldMs < 60000; heldMs += 100)
                advance(100);
        };
        c.openBox(w);
        dialogs.whileOpen = nullptr;

        ASSERT_GE(dialogs.shown().size(), 1u);
        // boxesAtExit - 1 indexes the box that was up when the exit was queued.
        const ScriptedDialogs::Box& box = dialogs.shown()[boxesAtExit - 1];
        EXPECT_EQ(box.text, c.text);
        EXPECT_TRUE(box.closedByExit) << "the box was still up after " << heldMs << " ms";
        // The box must be gone within the first 100 ms step, so the exit closes it on its first
        // pass and not on a timeout.
        EXPECT_LE(heldMs, 100);
        if (box.buttons == DialogButtons::YesNo) {
            EXPECT_EQ(box.answer, DialogAnswer::No);
        }
        EXPECT_EQ(dialogs.shown().size(), boxesAtExit) << "nothing opened after the exit";
        EXPECT_EQ(quitRequests, 1);
        EXPECT_TRUE(w.isHidden());

        // Destruction writes the settings. The count at 308 checks that no box opens while the
        // window is destroyed.
        window.reset();  // the loop has ended: the window is destroyed
        EXPECT_EQ(IniFile(settingsPath()).readInteger("URL", "noStreaming", -1), c.entriesWritten);
        EXPECT_EQ(dialogs.shown().size(), boxesAtExit);
        // Settling time and replacing the fake audio leave the next case with no pending events or
        // channels.
        vtime::settle();
        audio = FakeAudio();
    }
}

// A start finds what a kill or a power cut left of the last run's downloads and unpack, and
// sweeps it beside the start; the station's own files stay.
TEST_F(Startup, LeftoversOfAKilledRunAreSweptAndNothingElse)
{
    // Six leftover paths count as five files and one folder, because the file inside the marked
    // folder goes with that folder. The unmarked "Horas/Horas.zip" is swept too, while
    // "mp3.AbC123" lacks the temp marker and stays.
    const QStringList leftovers{"Audios/5150_musica_big.mp3.zorvo-tmp-Ab12Cd", "Comerciais/99_spot.mp3.zorvo-tmp-x1y2z3",
                                "Horas/Horas.zip.zorvo-tmp-QQQQQQ", "Horas.zorvo-tmp-Zz09Yy/H00M00.mp3",
                                "Horas/Horas.zip", "ZorvoStreamingPlayer.ini.zorvo-tmp-s4v3dX"};
    const QStringList own{"Audios/5150_musica_big.mp3", "Audios/5150_musica_big.mp3.AbC123", "Comerciais/99_spot.mp3",
                          "Horas/H00M00.mp3", "ZorvoStreamingPlayer.ini"};
    writeSettings(settingsWith({}));
    // Each file is created empty, and its parent folder is made first.
    for (const QString& p : leftovers + own) {
        ASSERT_TRUE(QDir(appFolder()).mkpath(QFileInfo(p).path()));
        QFile f(appFolder() + p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    }
    TfrmPrincipal& w = build();
    ASSERT_TRUE(w.tempSweep);
    // wait() blocks until the sweep started beside the start has finished, so the checks below see
    // its final state.
    const platform::TempSweepCount swept = w.tempSweep->wait();
    EXPECT_EQ(swept.files, 5);
    EXPECT_EQ(swept.folders, 1);
    for (const QString& p : leftovers)
        EXPECT_FALSE(QFileInfo::exists(appFolder() + p)) << p.toStdString();
    for (const QString& p : own)
        EXPECT_TRUE(QFileInfo::exists(appFolder() + p)) << p.toStdString();
    EXPECT_FALSE(QFileInfo::exists(appFolder() + "Horas.zorvo-tmp-Zz09Yy"));
}

// A kill between the renames of a swap leaves "Horas" missing and both sets aside: the start
// puts the whole one back, as the time checks play it, and sweeps the part.
TEST_F(Startup, AWholeSetLeftAsideIsPutBackAsHoras)
{
    writeSettings(settingsWith({}));
    const QString whole = appFolder() + "Horas.zorvo-tmp-WhoLe1/";
    const QString part = appFolder() + "Horas.zorvo-tmp-PaRt01/";
    ASSERT_TRUE(QDir().mkpath(whole));
    ASSERT_TRUE(QDir().mkpath(part));
    // 24 * 60 gives 1440 minute files in the whole set.
    for (int m = 0; m < 24 * 60; ++m) {
        const QString name =
            QStringLiteral("H%1M%2.mp3").arg(m / 60, 2, 10, QChar(u'0')).arg(m % 60, 2, 10, QChar(u'0'));
        QFile f(whole + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // m < 1439 leaves only the last minute out of the part, so just one folder holds every
        // minute and is the one restored.
        if (m < 1439) {
            QFile g(part + name);
            ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        }
    }
    TfrmPrincipal& w = build();
    ASSERT_TRUE(w.tempSweep);
    EXPECT_EQ(w.tempSweep->wait().restored, 1);
    EXPECT_TRUE(w.TimeCheckSetWhole());
    // After the restore and the sweep, no entry carrying the temp marker is left in the app
    // folder.
    EXPECT_TRUE(QDir(appFolder()).entryList({"*zorvo-tmp*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
}
