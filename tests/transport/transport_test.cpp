// Play, stop, previous/next and the deferred switch, with the scripted audio library on
// virtual time.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFrame>

#include "clock.h"
#include "defer.h"
#include "ini_file.h"
#include "led_label.h"
#include "memtable.h"
#include "player_fixture.h"
#include "pngbutton.h"

namespace {

const QStringList kThree = {"Rádio Ação|http://h1:8000/a||", "Rádio Nº 2|http://h2:8000/b||",
                            "Terceira|http://h3:8000/c||"};

}  // namespace

class Transport : public PlayerFixture {
protected:
    TfrmPrincipal& start(const QStringList& entries = kThree, int atual = 0)
    {
        writeSettings(settingsWith(entries, atual));
        TfrmPrincipal& w = build();
        advance(1000);  // the start timer has run (no automatic play)
        audio.calls.clear();
        return w;
    }
    int savedPosition() { return IniFile(settingsPath()).readInteger("Configuracao", "iPlayerAtual", -9); }
    int urlOpens(const std::string& url) { return audio.count("streamCreateUrl " + url); }
    static void click(TPNGButton* b) { emit b->clicked(); }
};

TEST_F(Transport, EmptyListShowsTheMessageOnceAndEndsTheCallingEvent)
{
    struct Case {
        const char* name;
        QStringList entries;
        bool expectMessage;
        bool expectHidden;  // the start timer's later step that hides a minimised start
    };
    const Case cases[] = {
        {"empty list", {}, true, false},
        {"one entry (control)", {"Um|http://h1:8000/a||"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        QByteArray ini = settingsWith(c.entries, 0, "S");
        ini.replace("sMinimized=N", "sMinimized=S");
        writeSettings(ini);
        TfrmPrincipal& w = build();
        advance(1000);
        advance(5000);
        if (c.expectMessage) {
            ASSERT_EQ(dialogs.shown().size(), 1u);
            EXPECT_EQ(dialogs.shown()[0].text, QStringLiteral("Não existe nenhum endereço de streaming configurado.\r"
                                                              "Adicione pelo menos um endereço de streaming."));
            EXPECT_EQ(dialogs.shown()[0].buttons, DialogButtons::Ok);
        } else {
            EXPECT_TRUE(dialogs.shown().empty());
        }
        EXPECT_EQ(w.isHidden() || w.isMinimized(), c.expectHidden);
        window.reset();
        vtime::settle();
        audio = FakeAudio();
    }

    // The tray item's play: the same message, and the tray command ends quietly.
    dialogs.clear();
    writeSettings(settingsWith({}));
    TfrmPrincipal& w = build();
    w.MenuAtivar_Desativar->trigger();
    vtime::settle();
    EXPECT_EQ(dialogs.shown().size(), 1u);
    EXPECT_FALSE(w.BAtivar->isHidden());
    EXPECT_EQ(audio.count("streamCreateUrl"), 0);
}

TEST_F(Transport, PlaySwitchesLaterToTheCurrentEntry)
{
    TfrmPrincipal& w = start(kThree, 1);
    click(w.BAtivar);
    EXPECT_EQ(audio.count("streamCreateUrl"), 0) << "the switch is deferred";
    // Read when the body runs, not when it was asked for.
    w.cdsListaUrl->Edit();
    w.cdsListaUrl->setValue("Caminho", QStringLiteral(" \t http://h2:8000/b?x=1\r\n"));
    w.cdsListaUrl->Post();
    vtime::settle();

    EXPECT_EQ(w.iPlayerAtual, 1);
    EXPECT_EQ(savedPosition(), 1);
    EXPECT_TRUE(w.BVoltarStreaming->isEnabled());
    EXPECT_TRUE(w.BAvancarStreaming->isEnabled());
    EXPECT_EQ(w.LabelNomeStreaming->text(), QStringLiteral("RADIO NO 2"));
    EXPECT_EQ(w.LabelNomeStreaming->alignment(), LedLabel::Alignment::Center);
    EXPECT_FALSE(w.LabelNomeStreaming->autoScroll());
    EXPECT_EQ(urlOpens("http://h2:8000/b?x=1"), 1) << "blanks and control characters trimmed";
    EXPECT_TRUE(blnStreaming);
    EXPECT_TRUE(w.PlaybackOn());
    EXPECT_FALSE(w.TimerVerifica.enabled());
    EXPECT_FALSE(w.TimerContingencia.enabled());
}

TEST_F(Transport, NextPressedTwiceQuicklyStartsTheEntryTwoOnOnce)
{
    TfrmPrincipal& w = start(kThree, 0);
    click(w.BAtivar);
    vtime::settle();
    const audio::Handle first = w.hCanal;
    audio.calls.clear();

    click(w.BAvancarStreaming);
    click(w.BAvancarStreaming);
    EXPECT_EQ(w.cdsListaUrl->RecNo(), 3) << "the list moves at once";
    finishStart();

    // The second switch runs inside the first one's fade: both want the same entry, which is
    // opened once.
    EXPECT_EQ(urlOpens("http://h3:8000/c"), 1);
    EXPECT_EQ(urlOpens("http://h2:8000/b"), 0);
    EXPECT_TRUE(audio.channel(first)->freed);
    const audio::Handle last = audio.lastOf(FakeAudio::Kind::Url);
    EXPECT_EQ(w.hCanal, last);
    for (const auto& [h, c] : audio.channels) {
        if (c.kind == FakeAudio::Kind::Url) {
            EXPECT_EQ(c.freed, h != last) << "handle " << h << ": only the last entry plays";
        }
    }
    EXPECT_EQ(w.iPlayerAtual, 2);
    EXPECT_EQ(savedPosition(), 2);
    EXPECT_TRUE(w.BVoltarStreaming->isEnabled());
    EXPECT_FALSE(w.BAvancarStreaming->isEnabled());
    EXPECT_EQ(w.LabelNomeStreaming->text(), QStringLiteral("TERCEIRA"));
}

TEST_F(Transport, PreviousAndNextAtTheEndsOfTheList)
{
    enum Press { Prev, Next };
    struct Case {
        const char* name;
        int restored;                // iPlayerAtual at start-up
        std::vector<Press> presses;  // each one settled before the next
        int row;                     // RecNo afterwards
        std::vector<int> starts;     // starts per entry, in list order
        bool bof, eof;
    };
    const Case cases[] = {
        // First row from start-up: Bof is set, previous does nothing at all.
        {"previous on the first row at start-up", 0, {Prev}, 1, {0, 0, 0}, true, false},
        // Last row restored by number: Eof still clear, so next restarts the same entry.
        {"next on the last row at start-up", 2, {Next}, 3, {0, 0, 1}, false, true},
        {"next again once Eof is set", 2, {Next, Next}, 3, {0, 0, 1}, false, true},
        // Reached by moving back, the first row has Bof clear: previous restarts it once.
        {"previous onto and past the first row", 1, {Prev, Prev, Prev}, 1, {2, 0, 0}, true, false},
        {"through the list and back", 0, {Next, Next, Prev}, 2, {0, 2, 1}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TfrmPrincipal& w = start(kThree, c.restored);
        for (Press p : c.presses) {
            click(p == Prev ? w.BVoltarStreaming : w.BAvancarStreaming);
            vtime::settle();
        }
        EXPECT_EQ(w.cdsListaUrl->RecNo(), c.row);
        EXPECT_EQ(urlOpens("http://h1:8000/a"), c.starts[0]);
        EXPECT_EQ(urlOpens("http://h2:8000/b"), c.starts[1]);
        EXPECT_EQ(urlOpens("http://h3:8000/c"), c.starts[2]);
        EXPECT_EQ(w.cdsListaUrl->Bof(), c.bof);
        EXPECT_EQ(w.cdsListaUrl->Eof(), c.eof);
        if (c.starts != std::vector<int>{0, 0, 0}) {
            // Enabled by position at every switch.
            EXPECT_EQ(w.BVoltarStreaming->isEnabled(), c.row > 1);
            EXPECT_EQ(w.BAvancarStreaming->isEnabled(), c.row < 3);
            EXPECT_EQ(savedPosition(), c.row - 1);
        }
        window.reset();
        vtime::settle();
        audio = FakeAudio();
    }
}

TEST_F(Transport, StopClearsTheFlagsBeforeItsFadesAndLeavesTheRestAlone)
{
    TfrmPrincipal& w = start(kThree, 1);
    click(w.BAtivar);
    vtime::settle();
    const audio::Handle stream = w.hCanal;
    ASSERT_TRUE(blnStreaming);

    // A download end reported just before the stop: its window message runs inside the fade.
    audio.fireDownload(stream, 0);
    struct Seen {
        bool ran = false, streaming = true, verifica = true, spectrumShown = true;
    } seen;
    defer([&] {
        seen = {true, blnStreaming.load() || blnContingencia.load() || blnComercial.load(), w.TimerVerifica.enabled(),
                !w.pnSpectrumPBox->isHidden()};
    });
    w.SemInternet = true;
    w.TimerMixa.setInterval(60000);  // would otherwise fire inside the fades
    w.TimerMixa.setEnabled(true);
    w.TimerComercial.setEnabled(true);
    w.TimerAtualizaComercial.setEnabled(true);
    const QString status = w.LabelStatus->text();
    audio.calls.clear();

    click(w.BDesativar);
    vtime::settle();

    ASSERT_TRUE(seen.ran) << "messages ran during the fade";
    EXPECT_FALSE(seen.streaming);
    EXPECT_FALSE(seen.verifica);
    EXPECT_FALSE(seen.spectrumShown);
    EXPECT_FALSE(w.TimerVerifica.enabled()) << "the loss notice found no source";
    EXPECT_FALSE(w.TimerContingencia.enabled());
    EXPECT_EQ(audio.calls.front(), "slideVolume " + std::to_string(stream) + " 0.000000 250");
    EXPECT_TRUE(audio.channel(stream)->freed);

    EXPECT_FALSE(w.BAtivar->isHidden());
    EXPECT_TRUE(w.BDesativar->isHidden());
    EXPECT_FALSE(w.PlaybackOn());
    EXPECT_TRUE(w.PComercial->isEnabled());
    EXPECT_FALSE(w.TimerSpectrum.enabled());
    EXPECT_FALSE(w.TimerIcone.enabled());
    EXPECT_EQ(w.MenuAtivar_DesativarImageIndex, 3);
    EXPECT_EQ(w.MenuAtivar_Desativar->text(), "Tocar");
    EXPECT_EQ(w.iControleTrayIcone, 1);
    EXPECT_EQ(w.nid.hIcon.cacheKey(), w.ImgIcone[0].cacheKey());

    // Left as they were.
    EXPECT_EQ(w.LabelStatus->text(), status);
    EXPECT_TRUE(w.LabelStatus->autoScroll());
    EXPECT_EQ(w.LabelNomeStreaming->text(), QStringLiteral("RADIO NO 2"));
    EXPECT_EQ(w.iPlayerAtual, 1);
    EXPECT_EQ(w.cdsListaUrl->RecNo(), 2);
    EXPECT_TRUE(w.SemInternet);
    EXPECT_FALSE(w.TimerMixa.enabled()) << "the step to a next item is switched off";
    EXPECT_FALSE(w.TimerComercial.enabled()) << "so is a block armed for the coming second";
    EXPECT_TRUE(w.TimerAtualizaComercial.enabled());
    EXPECT_TRUE(w.TimerAtualizaContigencia.enabled());
}

// A local source plays through the mixer: the stop fades the item, then the mixer, with the
// flags already clear, so no resume point is kept and an end notice met in the fades plays
// nothing more.
TEST_F(Transport, StopDuringALocalSourceFadesTheItemThenTheMixerWithTheFlagsClear)
{
    struct Case {
        const char* name;
        bool commercial;
    };
    for (const Case& c : {Case{"contingency item", false}, Case{"commercial block", true}}) {
        SCOPED_TRACE(c.name);
        TfrmPrincipal& w = start({"Local|/musicas/item.mp3||"});
        w.cdsContingencia->Append();
        w.cdsContingencia->setValue("PreIteNome", "Item");
        w.cdsContingencia->setValue("PreIteOrdem", "7");
        w.cdsContingencia->Post();
        w.OrdemContingencia = 3;
        if (c.commercial) {
            blnComercial = true;
            w.PComercial->setEnabled(false);
            w.PlayBASS("/comerciais/spot.mp3");
        } else {
            click(w.BAtivar);
        }
        vtime::settle();
        ASSERT_TRUE(c.commercial ? blnComercial.load() : blnContingencia.load());
        const audio::Handle item = w.hCanal, mixer = w.hMixer;
        audio.calls.clear();

        // The item ends just as stop is pressed: the notice reaches the window inside the fades.
        audio.fireSync(mixer, audio::SyncType::MixTimeEnd);
        click(w.BDesativar);
        vtime::settle();
        advance(100);

        EXPECT_EQ(w.OrdemContingencia, 3);
        std::vector<std::string> slides;
        for (const std::string& line : audio.calls)
            if (line.rfind("slideVolume", 0) == 0)
                slides.push_back(line);
        EXPECT_EQ(slides, (std::vector<std::string>{"slideVolume " + std::to_string(item) + " 0.000000 250",
                                                    "slideVolume " + std::to_string(mixer) + " 0.000000 250"}));
        EXPECT_TRUE(audio.channel(mixer)->freed);
        EXPECT_TRUE(audio.liveMixers().empty());
        EXPECT_FALSE(blnContingencia);
        EXPECT_FALSE(blnComercial);
        EXPECT_TRUE(w.PComercial->isEnabled());
        EXPECT_FALSE(w.TimerVerifica.enabled());
        EXPECT_FALSE(w.TimerMixa.enabled()) << "no next item after a stop";
        EXPECT_EQ(audio.count("streamCreateFile"), 0);
        window.reset();
        vtime::settle();
        audio = FakeAudio();
    }
}

TEST_F(Transport, TrayItemPlaysOrStopsAndFollowsTheLastStartOrStop)
{
    TfrmPrincipal& w = start();
    w.MenuAtivar_Desativar->trigger();
    vtime::settle();
    EXPECT_TRUE(w.PlaybackOn());
    EXPECT_EQ(w.MenuAtivar_Desativar->text(), "Parar");
    EXPECT_EQ(w.MenuAtivar_DesativarImageIndex, 4);

    w.MenuAtivar_Desativar->trigger();
    vtime::settle();
    EXPECT_FALSE(w.PlaybackOn());
    EXPECT_FALSE(blnStreaming);
    EXPECT_EQ(w.MenuAtivar_Desativar->text(), "Tocar");
    EXPECT_EQ(w.MenuAtivar_DesativarImageIndex, 3);
    EXPECT_EQ(urlOpens("http://h1:8000/a"), 1);
}

TEST_F(Transport, NextDuringACommercialBlockWithAConnectionEndsTheBlock)
{
    TfrmPrincipal& w = start();
    blnComercial = true;
    w.PComercial->setEnabled(false);
    w.PlayBASS("/comerciais/spot.mp3");
    const audio::Handle mixer = w.hMixer;
    ASSERT_TRUE(blnComercial);

    click(w.BAvancarStreaming);
    vtime::settle();
    EXPECT_TRUE(audio.channel(mixer)->freed);
    EXPECT_TRUE(blnStreaming);
    EXPECT_FALSE(blnComercial);
    EXPECT_TRUE(w.PComercial->isEnabled());
    EXPECT_EQ(urlOpens("http://h2:8000/b"), 1);
}

// When a switch starts nothing, the reconnect check and the contingency delay run, as after a
// loss notice; a working start, or a stop that came inside the switch, leaves them off.
TEST_F(Transport, SwitchThatStartsNothingArmsTheReconnectCheckAndTheDelay)
{
    enum Action { Play, PlayWhileStreamingThenNext, PlayRefused, PlayLocalRefused, PlayNoMixer, PlayOk, NextThenStop };
    struct Case {
        const char* name;
        Action action;
        bool connected;
        bool armed;
    };
    const Case cases[] = {
        {"first play without connection", Play, false, true},
        {"next while streaming without connection", PlayWhileStreamingThenNext, false, true},
        {"stream that cannot be opened", PlayRefused, true, true},
        {"local file that cannot be decoded", PlayLocalRefused, true, true},
        {"local file without a mixer", PlayNoMixer, true, true},
        {"stream that opens", PlayOk, true, false},
        {"stop pressed while the switch fades out", NextThenStop, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool local = c.action == PlayLocalRefused || c.action == PlayNoMixer;
        TfrmPrincipal& w = start(local ? QStringList{"Local|/musicas/x.mp3||"} : kThree);
        if (c.action == PlayWhileStreamingThenNext || c.action == NextThenStop) {
            click(w.BAtivar);
            vtime::settle();
            ASSERT_TRUE(blnStreaming);
        }
        connectivity.setConnected(c.connected);
        audio.refuseUrl = audio.refuseHls = c.action == PlayRefused;
        audio.refuseFiles = c.action == PlayLocalRefused;
        audio.refuseMixer = c.action == PlayNoMixer;
        if (c.action == PlayWhileStreamingThenNext || c.action == NextThenStop) {
            click(w.BAvancarStreaming);
            if (c.action == NextThenStop)
                defer([&w] { w.RunEvent([&w] { w.BDesativarClick(); }); });  // runs in the fade
        } else {
            click(w.BAtivar);
        }
        vtime::settle();

        EXPECT_EQ(w.TimerVerifica.enabled(), c.armed);
        EXPECT_EQ(w.TimerContingencia.enabled(), c.armed);
        if (c.armed) {
            EXPECT_FALSE(blnStreaming);
            EXPECT_FALSE(w.SemInternet) << "the switch leaves the latch alone";
        }
        window.reset();
        vtime::settle();
        audio = FakeAudio();
        connectivity.setConnected(true);
    }
}

TEST_F(Transport, FirstPlayWithoutConnectionIsRetriedWhenTheConnectionReturns)
{
    TfrmPrincipal& w = start(kThree, 2);
    connectivity.setConnected(false);
    click(w.BAtivar);
    vtime::settle();
    EXPECT_FALSE(w.PlaybackOn()) << "no source started: the play button stays";
    EXPECT_EQ(w.LabelNomeStreaming->text(), QStringLiteral("TERCEIRA"));
    EXPECT_EQ(savedPosition(), 2);
    ASSERT_TRUE(w.TimerVerifica.enabled());

    advance(10000);
    EXPECT_EQ(audio.count("streamCreateUrl"), 0) << "still no connection";
    connectivity.setConnected(true);
    advance(10000);
    EXPECT_EQ(urlOpens("http://h3:8000/c"), 1);
    EXPECT_TRUE(w.PlaybackOn());
    EXPECT_FALSE(w.TimerVerifica.enabled());
    EXPECT_FALSE(w.TimerContingencia.enabled());
}

// Leaving a commercial block by previous or next ends the block's state whatever follows: a
// local entry then plays as a local item, and a switch that starts nothing leaves no block
// behind to hold back the next one or to turn the contingency list into commercials. The end
// notice of the commercial being faded out plays nothing more.
TEST_F(Transport, SwitchDuringACommercialBlockEndsTheBlockWhateverStartsNext)
{
    enum Next { Stream, LocalEntry, NoConnection, Refused };
    struct Case {
        const char* name;
        Next next;
    };
    const Case cases[] = {
        {"network entry", Stream},
        {"local entry", LocalEntry},
        {"no connection", NoConnection},
        {"stream that cannot be opened", Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TfrmPrincipal& w = start({"Um|http://h1:8000/a||",
                                  c.next == LocalEntry ? "Local|/musicas/x.mp3||" : "Dois|http://h2:8000/b||"});
        blnComercial = true;
        w.PComercial->setEnabled(false);
        w.PlayBASS("/comerciais/spot.mp3");
        const audio::Handle mixer = w.hMixer;
        ASSERT_TRUE(blnComercial);
        connectivity.setConnected(c.next != NoConnection);
        audio.refuseUrl = audio.refuseHls = c.next == Refused;
        audio.calls.clear();

        click(w.BAvancarStreaming);
        defer([&] { audio.fireSync(mixer, audio::SyncType::MixTimeEnd); });  // met inside the fade
        vtime::settle();
        advance(100);

        EXPECT_TRUE(audio.channel(mixer)->freed);
        EXPECT_FALSE(blnComercial);
        EXPECT_TRUE(w.PComercial->isEnabled());
        EXPECT_EQ(audio.count("streamCreateUrl"), c.next == Stream || c.next == Refused ? 1 : 0);
        EXPECT_EQ(audio.count("streamCreateFile"), c.next == LocalEntry ? 1 : 0);
        EXPECT_EQ(blnStreaming.load(), c.next == Stream);
        EXPECT_EQ(blnContingencia.load(), c.next == LocalEntry);
        if (c.next == LocalEntry) {
            EXPECT_TRUE(w.LabelStatus->text().contains(QStringLiteral("EXECUTANDO LISTA DE CONTINGENCIA")));
        }
        // Everything but a working stream leaves the reconnect check and the delay running.
        EXPECT_EQ(w.TimerVerifica.enabled(), c.next != Stream);
        EXPECT_EQ(w.TimerContingencia.enabled(), c.next != Stream);
        window.reset();
        vtime::settle();
        audio = FakeAudio();
        connectivity.setConnected(true);
        blnComercial = false;
    }
}

// Previous and next refresh the new entry's contingency list, unless a local item plays at the
// click: the switch then fades the item out and its list stays as it was.
TEST_F(Transport, NextSkipsTheContingencyRefreshWhileALocalItemPlays)
{
    for (const bool item : {false, true}) {
        SCOPED_TRACE(item ? "local item" : "stream");
        TfrmPrincipal& w = start();
        if (item) {
            w.PlayBASS("/musicas/item.mp3");
            ASSERT_TRUE(blnContingencia);
        } else {
            click(w.BAtivar);
            vtime::settle();
            ASSERT_TRUE(blnStreaming);
        }
        const audio::Handle playing = item ? w.hMixer : w.hCanal;
        // A list left from before; the entries are not flagged for one, so a refresh empties it.
        w.cdsContingencia->Append();
        w.cdsContingencia->setValue("PreIteNome", "Item");
        w.cdsContingencia->Post();

        click(w.BAvancarStreaming);
        vtime::settle();

        EXPECT_EQ(w.cdsContingencia->RecordCount(), item ? 1 : 0);
        EXPECT_TRUE(audio.channel(playing)->freed);
        EXPECT_TRUE(blnStreaming);
        EXPECT_EQ(urlOpens("http://h2:8000/b"), 1);
        window.reset();
        vtime::settle();
        audio = FakeAudio();
    }
}

// An item ends and stop is pressed within the 50 ms before the next item's step, or just after
// that step began. Whichever comes first, nothing plays after the stop, nothing starts by itself
// later, and no timer is left to start anything.
TEST_F(Transport, StopWithin50MsOfAnItemEndLeavesNothingPlaying)
{
    enum Order { StopBeforeTheStep, StepBeforeTheStop, StopBeforeTheNotice, StepArmedInsideTheStop };
    struct Case {
        const char* name;
        Order order;
    };
    const Case cases[] = {
        {"stop 20 ms after the end, before the next item's step", StopBeforeTheStep},
        {"the step first, stop 10 ms into the next item's start", StepBeforeTheStop},
        {"stop while the end notice is still queued", StopBeforeTheNotice},
        {"the step armed by a notice handled just before the stop", StepArmedInsideTheStop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TfrmPrincipal& w = start();
        QDir(folder.path()).mkpath("Audios");
        for (const char* id : {"1", "2"}) {
            QFile f(folder.path() + "/Audios/" + id + "_item.mp3");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            w.cdsContingencia->Append();
            w.cdsContingencia->setValue("PreID", id);
            w.cdsContingencia->setValue("PreIteArquivo", "item.mp3");
            w.cdsContingencia->setValue("PreIteOrdem", id);
            w.cdsContingencia->Post();
        }
        w.cdsContingencia->First();
        w.TocaAudio();
        vtime::settle();
        ASSERT_TRUE(blnContingencia);
        ASSERT_TRUE(w.PlaybackOn());
        const audio::Handle mixer = w.hMixer;
        Timer stopLater(60, false);
        stopLater.onTimer = [&] {
            stopLater.setEnabled(false);
            w.RunEvent([&w] { w.BDesativarClick(); });
        };

        switch (c.order) {
        case StopBeforeTheStep:
            audio.fireSync(mixer, audio::SyncType::MixTimeEnd);
            vtime::settle();
            ASSERT_TRUE(w.TimerMixa.enabled());
            advance(20);
            click(w.BDesativar);
            break;
        case StepBeforeTheStop:
            audio.fireSync(mixer, audio::SyncType::MixTimeEnd);
            vtime::settle();
            // The step runs at 50 ms and the next item's start fades the ended one out; the stop
            // comes 10 ms into that fade.
            stopLater.setInterval(60);
            stopLater.setEnabled(true);
            break;
        case StopBeforeTheNotice:
            audio.fireSync(mixer, audio::SyncType::MixTimeEnd);
            click(w.BDesativar);
            break;
        case StepArmedInsideTheStop:
            w.WmAviso(AVISO_FIM_ARQUIVO);  // its step is switched on by deferred work
            click(w.BDesativar);
            break;
        }
        advance(60000);

        EXPECT_FALSE(w.PlaybackOn());
        EXPECT_FALSE(blnContingencia);
        EXPECT_FALSE(blnStreaming);
        EXPECT_TRUE(audio.liveMixers().empty()) << "no mixer plays after the stop";
        for (const auto& [h, ch] : audio.channels) {
            if (ch.kind == FakeAudio::Kind::File) {
                EXPECT_TRUE(ch.freed) << "decoder " << h << " outlived the stop";
            }
        }
        EXPECT_EQ(audio.count("streamCreateUrl"), 0) << "nothing started by itself";
        EXPECT_FALSE(w.TimerMixa.enabled());
        EXPECT_FALSE(w.TimerVerifica.enabled());
        EXPECT_FALSE(w.TimerContingencia.enabled());
        EXPECT_FALSE(stopLater.enabled()) << "the stop came";
        window.reset();
        vtime::settle();
        audio = FakeAudio();
    }
}


// Next, then stop before the deferred switch has run (during a local item, whose fades let the
// switch's body come due inside the stop, and from silence): the stop is the later word.
TEST_F(Transport, StopBeforeTheSwitchRunsLeavesSilence)
{
    for (const bool itemPlaying : {false, true}) {
        SCOPED_TRACE(itemPlaying ? "a local item plays" : "silence");
        TfrmPrincipal& w = start();
        if (itemPlaying) {
            w.PlayBASS("/musicas/item.mp3");
            ASSERT_TRUE(blnContingencia);
        }
        click(w.BAvancarStreaming);
        click(w.BDesativar);
        advance(60000);
        EXPECT_EQ(audio.count("streamCreateUrl"), 0);
        EXPECT_FALSE(w.PlaybackOn());
        EXPECT_FALSE(w.TimerVerifica.enabled());
        EXPECT_FALSE(w.TimerContingencia.enabled());
        EXPECT_TRUE(audio.liveMixers().empty());
        window.reset();
        vtime::settle();
        audio = FakeAudio();
    }
}

// A block's start second that comes due inside the stop's fade: the block's first commercial
// ends without a source, and no block state is left behind to hold back later blocks.
TEST_F(Transport, BlockStartInsideAStopsFadeLeavesNoBlockBehind)
{
    TfrmPrincipal& w = start();
    w.SemInternet = true;  // no download pass
    ASSERT_TRUE(w.ReadCommercialList(R"([{"BloBloco":600,"ComNome":"C1","ComArquivo":"c1.mp3","ComID":"9"}])"));
    QDir(folder.path()).mkpath("Comerciais");
    QFile spot(folder.path() + "/Comerciais/9_c1.mp3");
    ASSERT_TRUE(spot.open(QIODevice::WriteOnly));
    w.PlayBASS("/musicas/item.mp3");  // a local item, so the stop fades for 2 x 250 ms
    ASSERT_TRUE(blnContingencia);
    const int files = audio.count("streamCreateFile");

    w.TimerComercial.setEnabled(true);  // the block starts one second after its minute
    advance(900);
    click(w.BDesativar);
    advance(5000);

    EXPECT_FALSE(blnComercial);
    EXPECT_TRUE(w.PComercial->isEnabled());
    EXPECT_FALSE(w.PlaybackOn());
    EXPECT_TRUE(audio.liveMixers().empty());
    EXPECT_EQ(audio.count("streamCreateFile"), files) << "no commercial opened";
}

// A stream whose buffer is ready replaces the local item with a fade; a stop pressed inside that
// fade is the later word, and an exit pressed inside a playback wait ends the wait at once.
TEST_F(Transport, StopOrExitInsideAStreamStartLeavesSilence)
{
    enum When { StopInTheItemsFade, ExitInThePreBufferWait, ExitInTheItemsFade };
    const struct {
        const char* name;
        When when;
    } cases[] = {
        {"stop 100 ms into the item's fade", StopInTheItemsFade},
        {"exit 200 ms into a pre-buffer wait that never fills", ExitInThePreBufferWait},
        {"exit 100 ms into the item's fade", ExitInTheItemsFade},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TfrmPrincipal& w = start();
        w.PlayBASS("/musicas/item.mp3");
        ASSERT_TRUE(blnContingencia);
        if (c.when == ExitInThePreBufferWait)
            audio.onStreamCreated = [](FakeAudio::Channel& ch) { ch.download = 0; };
        Timer later(c.when == ExitInThePreBufferWait ? 200 : 100, false);
        later.onTimer = [&] {
            later.setEnabled(false);
            if (c.when == StopInTheItemsFade)
                w.RunEvent([&w] { w.BDesativarClick(); });
            else
                w.FormClose();
        };
        later.setEnabled(true);
        const int64_t before = platform::monotonicMs();
        w.PlayBASS("http://h1:8000/a");
        EXPECT_LT(platform::monotonicMs() - before, 1000) << "the wait held the window";
        advance(5000);
        EXPECT_FALSE(later.enabled()) << "the stop or exit came";

        EXPECT_FALSE(blnStreaming);
        const audio::Handle stream = audio.lastOf(FakeAudio::Kind::Url);
        ASSERT_NE(stream, 0u);
        EXPECT_TRUE(audio.channel(stream)->freed);
        EXPECT_FALSE(audio.channel(stream)->playing) << "the stream went on air";
        if (c.when == StopInTheItemsFade) {
            EXPECT_FALSE(w.PlaybackOn());
        }
        window.reset();
        vtime::settle();
        audio = FakeAudio();
    }
}
