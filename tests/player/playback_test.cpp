// The playback engine with the scripted audio library: sources, fades, flags, the window
// message and the audio callbacks.
#include <QAction>
#include <QFrame>
#include <QProcess>
#include <QStandardPaths>
#include <functional>

#include "clock.h"
#include "led_label.h"
#include "memtable.h"
#include "player_fixture.h"
#include "pngbutton.h"

using audio::DecoderKind;

// Fixture with two shortcuts: a window built from a freshly written station list, and contingency
// rows appended to the window's table.
class Playback : public PlayerFixture {
protected:
    // build() reads the settings file, so it must be written first; the default holds one network
    // station.
    TfrmPrincipal& start(const QStringList& entries = {"Rádio Um|http://h1:8000/live||"})
    {
        writeSettings(settingsWith(entries));
        return build();
    }
    void addContingencyRow(TfrmPrincipal& w, const QString& nome, const QString& ordem)
    {
        // Post() commits the row; its name shows in the status text, and ParaCanal reads the
        // resume point from its order field in the tests below.
        w.cdsContingencia->Append();
        w.cdsContingencia->setValue("PreIteNome", nome);
        w.cdsContingencia->setValue("PreIteOrdem", ordem);
        w.cdsContingencia->Post();
    }
};

TEST_F(Playback, NetworkEntryPreBuffersFadesInAndShowsPlaying)
{
    TfrmPrincipal& w = start();
    // The buffer fills by 10 % per pass; the previous state stays until it is past 75 %.
    audio.onStreamCreated = [](FakeAudio::Channel& c) {
        c.end = 1000;
        c.download = 0;
    };
    // Every position query adds 25 bytes, so passing 750 takes 31 queries.
    audio.onPositionQuery = [](FakeAudio::Channel& c) {
        if (c.download < c.end)
            c.download += 25;
    };
    // Set beforehand so the test can see a successful start clear the lost-connection flag and
    // stop both reconnect timers.
    w.SemInternet = true;
    w.TimerVerifica.setEnabled(true);
    w.TimerContingencia.setEnabled(true);
    const int64_t t0 = platform::monotonicMs();
    w.PlayBASS("http://h1:8000/live");
    finishStart();

    const audio::Handle h = audio.lastOf(FakeAudio::Kind::Url);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(w.hCanal, h);
    EXPECT_GT(audio.channel(h)->download, 750u);
    EXPECT_GT(platform::monotonicMs(), t0) << "the wait let time pass with the window responsive";
    EXPECT_TRUE(blnStreaming);
    EXPECT_FALSE(blnContingencia);
    EXPECT_FALSE(blnComercial);
    EXPECT_TRUE(w.PlaybackOn());
    EXPECT_FALSE(w.pnSpectrumPBox->isHidden());
    EXPECT_TRUE(w.TimerSpectrum.enabled());
    EXPECT_TRUE(w.TimerIcone.enabled());
    EXPECT_EQ(w.MenuAtivar_DesativarImageIndex, 4);
    EXPECT_EQ(w.MenuAtivar_Desativar->text(), "Parar");
    EXPECT_FALSE(w.SemInternet);
    EXPECT_FALSE(w.TimerVerifica.enabled());
    EXPECT_FALSE(w.TimerContingencia.enabled());
    EXPECT_TRUE(audio.channel(h)->playing);
    EXPECT_EQ(audio.count("setSync free " + std::to_string(h)), 1);
    // The fade-in is a linear slide from 0 over 1000 ms: near 0 at the start, 0.5 after 500 ms, 1
    // after 1000 ms.
    EXPECT_NEAR(audio.currentVolume(h), 0.0f, 0.05f);
    advance(500);
    EXPECT_NEAR(audio.currentVolume(h), 0.5f, 0.05f);
    advance(500);
    EXPECT_FLOAT_EQ(audio.currentVolume(h), 1.0f);
    // The description and the address, upper-cased, after 42 spaces of padding.
    EXPECT_EQ(w.LabelStatus->text(), QString(42, u' ') + "RADIO UM - HTTP://H1:8000/LIVE");
}

TEST_F(Playback, StreamThatNeverFillsIsReleasedAndThePreviousSourcePlaysOn)
{
    TfrmPrincipal& w = start();
    w.PlayBASS("http://h1:8000/live");
    const audio::Handle first = w.hCanal;
    // The reconnect stream's download stays 0, so it is given up once kPreBufferLimitMs has
    // passed, and the stream already on air stays the current channel.
    audio.onStreamCreated = [](FakeAudio::Channel& c) { c.download = 0; };
    const int64_t t0 = platform::monotonicMs();
    w.PlayBASS("http://h1:8000/other", TfrmPrincipal::StartCause::Reconnect);
    finishStart();
    const audio::Handle second = audio.lastOf(FakeAudio::Kind::Url);
    EXPECT_NE(second, first);
    EXPECT_TRUE(audio.channel(second)->freed);
    EXPECT_GE(platform::monotonicMs() - t0, TfrmPrincipal::kPreBufferLimitMs);
    EXPECT_EQ(w.hCanal, first);
    EXPECT_FALSE(audio.channel(first)->freed);
    EXPECT_TRUE(blnStreaming);
}

TEST_F(Playback, StartsAtOnceWhenTheEndPositionIsTheErrorValueAndFallsBackToHls)
{
    TfrmPrincipal& w = start();
    audio.refuseUrl = true;
    // URL creation is refused, so the HLS fallback plays; with an end position of kPositionError
    // the start skips the pre-buffer wait, so no time passes.
    audio.onStreamCreated = [](FakeAudio::Channel& c) {
        c.end = audio::kPositionError;
        c.download = 0;
    };
    const int64_t t0 = platform::monotonicMs();
    w.PlayBASS("https://h1/live.m3u8");
    EXPECT_EQ(platform::monotonicMs(), t0);
    EXPECT_EQ(w.hCanal, audio.lastOf(FakeAudio::Kind::Hls));
    EXPECT_TRUE(blnStreaming);

    // Neither creation: nothing changes.
    audio.refuseHls = true;
    const audio::Handle before = w.hCanal;
    w.PlayBASS("http://h1:8000/gone");
    EXPECT_EQ(w.hCanal, before);
    EXPECT_TRUE(blnStreaming);
    EXPECT_FALSE(audio.channel(before)->freed);
}

TEST_F(Playback, LocalFileDecoderIsChosenByItsExtension)
{
    TfrmPrincipal& w = start();
    struct Case {
        QString name;
        DecoderKind kind;
    };
    // Extensions match without regard to case; a dot in a folder name is no extension
    // (/m.d/noext); a missing file still gets its decoder; anything unknown gets Core. An
    // upper-case HTTP scheme and a single-slash http: are taken as local paths, as the
    // streamCreateUrl count of 0 confirms.
    const Case cases[] = {
        {"/m/a.aac", DecoderKind::Mp4Aac}, {"/m/a.M4B", DecoderKind::Mp4Aac}, {"/m/missing.M4A", DecoderKind::Mp4Aac},
        {"/m/a.flac", DecoderKind::Flac},  {"/m/a.ape", DecoderKind::Ape},     {"/m/a.ac3", DecoderKind::Ac3},
        {"/m/a.wv", DecoderKind::WavPack}, {"/m/a.ofr", DecoderKind::OptimFrog}, {"/m/a.spx", DecoderKind::Speex},
        {"/m/a.tta", DecoderKind::Tta},    {"/m/a.opus", DecoderKind::Opus},   {"/m/a.mp3", DecoderKind::Core},
        {"/m/noext", DecoderKind::Core},   {"/m.d/noext", DecoderKind::Core},
        {"HTTP://h1:8000/live.flac", DecoderKind::Flac}, {"http:/h1/x.opus", DecoderKind::Opus},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        audio.refuseFiles = true;  // only the choice is looked at
        w.PlayBASS(c.name);
        ASSERT_FALSE(audio.calls.empty());
        // The last call line gives the decoder as its integer, then the path.
        EXPECT_EQ(audio.calls.back(), "streamCreateFile " + std::to_string(int(c.kind)) + " " + c.name.toStdString());
    }
    EXPECT_EQ(audio.count("streamCreateUrl"), 0);
    EXPECT_FALSE(w.PlaybackOn()) << "a refused file changes nothing";
}

TEST_F(Playback, LocalEntryPlaysThroughOneMixerInTheContingencyRole)
{
    TfrmPrincipal& w = start({"Rádio Um|/m/local.mp3||"});
    addContingencyRow(w, "Musica Um", "1");
    w.PlayBASS("/m/a.mp3");
    const audio::Handle dec1 = w.hCanal, mix1 = w.hMixer;
    ASSERT_EQ(audio.channel(dec1)->kind, FakeAudio::Kind::File);
    // One mixer holds exactly the file's decoder; the mix-end sync is set on the mixer, not on the
    // decoder.
    EXPECT_EQ(audio.channel(mix1)->sources, std::vector<audio::Handle>{dec1});
    EXPECT_EQ(audio.count("setSync mixend " + std::to_string(mix1)), 1);
    EXPECT_TRUE(audio.channel(mix1)->playing);
    // The fade-in slides the decoder's volume, and it is complete by 750 ms.
    EXPECT_NEAR(audio.currentVolume(dec1), 0.0f, 0.01f);
    advance(750);
    EXPECT_FLOAT_EQ(audio.currentVolume(dec1), 1.0f);
    EXPECT_TRUE(blnContingencia);
    EXPECT_FALSE(blnStreaming);
    // In the contingency role both reconnect timers keep running, so the stream is tried again.
    EXPECT_TRUE(w.TimerVerifica.enabled());
    EXPECT_TRUE(w.TimerContingencia.enabled());
    EXPECT_TRUE(w.PlaybackOn());
    EXPECT_EQ(w.LabelStatus->text().trimmed(), "RADIO UM - EXECUTANDO LISTA DE CONTINGENCIA - MUSICA UM");

    // A second local start releases the first decoder and its mixer, leaving exactly one live
    // mixer.
    w.PlayBASS("/m/b.mp3");
    EXPECT_TRUE(audio.channel(dec1)->freed);
    EXPECT_TRUE(audio.channel(mix1)->freed);
    EXPECT_EQ(audio.liveMixers(), std::vector<audio::Handle>{w.hMixer});
}

TEST_F(Playback, TimeCheckFilesPlayAtFullVolumeAtOnce)
{
    TfrmPrincipal& w = start();
    // Only a folder spelled exactly "Horas" marks a time check: it plays at 1 with no slide, while
    // "horas" gets the usual fade-in from 0.
    for (const auto& [path, full] : {std::pair{"/p/Horas/H09M00.mp3", true}, std::pair{"/p/horas/H09M00.mp3", false}}) {
        SCOPED_TRACE(path);
        w.PlayBASS(path);
        EXPECT_EQ(audio.currentVolume(w.hCanal), full ? 1.0f : 0.0f);
        EXPECT_EQ(audio.count("slideVolume " + std::to_string(w.hCanal)), full ? 0 : 1);
    }
}

TEST_F(Playback, CommercialRoleAndItsEndByTheStream)
{
    TfrmPrincipal& w = start();
    w.cdsBloco->Append();
    w.cdsBloco->setValue("BloBloco", "10:30");
    w.cdsBloco->Post();
    w.cdsComerciais->Append();
    w.cdsComerciais->setValue("BloBloco", "10:30");
    w.cdsComerciais->setValue("ComNome", "Loja");
    w.cdsComerciais->Post();
    // blnComercial set before the start makes this local file a commercial instead of a
    // contingency item; the block's time and the item's name then appear in the status.
    blnComercial = true;
    w.PComercial->setEnabled(false);
    w.TimerVerifica.setEnabled(true);
    w.PlayBASS("/c/loja.mp3");
    EXPECT_TRUE(blnComercial);
    EXPECT_FALSE(blnContingencia);
    EXPECT_FALSE(w.TimerVerifica.enabled());
    EXPECT_FALSE(w.TimerContingencia.enabled());
    EXPECT_EQ(w.LabelStatus->text().trimmed(), "RADIO UM - EXECUTANDO BLOCO COMERCIAL DAS: 10:30 - LOJA");

    // Switching to the stream ends the commercial role and enables the commercial button again.
    w.PlayBASS("http://h1:8000/live");
    EXPECT_FALSE(blnComercial);
    EXPECT_TRUE(w.PComercial->isEnabled());
}

TEST_F(Playback, MixerThatCannotBeCreatedLeavesSilence)
{
    TfrmPrincipal& w = start();
    w.PlayBASS("http://h1:8000/live");
    const audio::Handle stream = w.hCanal;
    audio.refuseMixer = true;
    // The old stream is released before the mixer is tried, so the refusal leaves nothing playing
    // while the buttons still show playback.
    w.PlayBASS("/m/a.mp3");
    EXPECT_TRUE(audio.channel(stream)->freed);
    EXPECT_FALSE(blnStreaming);
    EXPECT_FALSE(blnContingencia);
    EXPECT_TRUE(w.PlaybackOn()) << "buttons stay as they were";
}

TEST_F(Playback, ParaCanalKeepsTheResumePoint)
{
    TfrmPrincipal& w = start();
    struct Case {
        int ordem;
        QString row;
        int expected;
    };
    // Resume points traced: ordem 7 with row "7" gives 8, row "12" gives 12, a non-number "x"
    // gives 1, and "$A" with ordem 5 gives 10.
    for (const Case& c : {Case{7, "7", 8}, Case{7, "12", 12}, Case{3, "x", 1}, Case{5, "$A", 10}}) {
        SCOPED_TRACE(c.row.toStdString());
        w.cdsContingencia->EmptyDataSet();
        addContingencyRow(w, "m", c.row);
        w.OrdemContingencia = c.ordem;
        blnContingencia = true;
        w.ParaCanal(0);
        EXPECT_EQ(w.OrdemContingencia, c.expected);
    }
    // Not in the contingency role: untouched.
    blnStreaming = true;
    w.OrdemContingencia = 4;
    w.ParaCanal(0);
    EXPECT_EQ(w.OrdemContingencia, 4);
}

TEST_F(Playback, ParaCanalFadesWhileTheWindowKeepsRunning)
{
    TfrmPrincipal& w = start();
    w.PlayBASS("http://h1:8000/live");
    advance(1000);
    const audio::Handle h = w.hCanal;
    int ticks = 0;
    // A 5 ms repeating probe; 20 or more ticks during the fade show that ParaCanal lets timers run
    // while it waits.
    Timer probe(5, true);
    probe.onTimer = [&] { ++ticks; };
    const int64_t t0 = platform::monotonicMs();
    w.ParaCanal(h);
    const int64_t waited = platform::monotonicMs() - t0;
    // The fade-out takes between 250 and 300 ms of virtual time.
    EXPECT_GE(waited, 250);
    EXPECT_LT(waited, 300);
    EXPECT_GE(ticks, 20) << "timers ran during the fade";
    EXPECT_TRUE(audio.channel(h)->freed);
    EXPECT_FALSE(blnStreaming);
    EXPECT_TRUE(w.pnSpectrumPBox->isHidden());

    // A slide the library keeps reporting as running is waited for only up to the bound.
    w.PlayBASS("http://h1:8000/live");
    // isSliding now stays true, so only kFadeWaitLimitMs ends the wait.
    audio.slidesNeverEnd = true;
    const int64_t t1 = platform::monotonicMs();
    w.ParaCanal(w.hCanal);
    EXPECT_GE(platform::monotonicMs() - t1, TfrmPrincipal::kFadeWaitLimitMs);
    EXPECT_LT(platform::monotonicMs() - t1, TfrmPrincipal::kFadeWaitLimitMs + 100);

    // A handle of 0 goes through at once.
    audio.slidesNeverEnd = false;
    blnContingencia = true;
    w.pnSpectrumPBox->show();
    const int64_t t2 = platform::monotonicMs();
    // Handle 0 still clears the role flag and hides the spectrum.
    w.ParaCanal(0);
    EXPECT_EQ(platform::monotonicMs(), t2);
    EXPECT_FALSE(blnContingencia);
    EXPECT_TRUE(w.pnSpectrumPBox->isHidden());
}

TEST_F(Playback, ReconnectTicksDuringAStalledPreBufferDoNotPileUp)
{
    TfrmPrincipal& w = start();
    w.PlayBASS("/m/a.mp3");  // contingency role: the reconnect check runs every 10 s
    const audio::Handle mixer = w.hMixer;
    ASSERT_TRUE(w.TimerVerifica.enabled());
    size_t mostAlive = 0;
    // Each new stream stalls and blocks 300 ms while it is created. Counting the URL streams still
    // alive at that moment must give 0, so a tick never opens a stream while an earlier attempt is
    // held.
    audio.onStreamCreated = [&](FakeAudio::Channel& c) {
        c.download = 0;          // the server accepts but never fills the buffer
        platform::sleepMs(300);  // connecting blocks for a while
        size_t alive = 0;  // streams opened before this one and not yet released
        for (const auto& [h, ch] : audio.channels)
            alive += ch.kind == FakeAudio::Kind::Url && !ch.freed;
        mostAlive = std::max(mostAlive, alive);
    };
    // Sixty seconds of 10 s reconnect ticks must make at least three attempts.
    advance(60000);
    EXPECT_GE(audio.count("streamCreateUrl"), 3);
    EXPECT_EQ(mostAlive, 0u) << "one attempt at a time";
    vtime::settle();
    // Only the attempt still pre-buffering may remain unreleased.
    const audio::Handle trying = w.streamStart ? w.streamStart->stream : 0;
    for (const auto& [h, ch] : audio.channels) {
        if (ch.kind == FakeAudio::Kind::Url && h != trying) {
            EXPECT_TRUE(ch.freed) << h;
        }
    }
    EXPECT_TRUE(blnContingencia);
    EXPECT_EQ(w.hMixer, mixer);
    EXPECT_TRUE(audio.channel(mixer)->playing);
}

TEST_F(Playback, RequestsDuringThePreBufferWait)
{
    // The buffer fills by 0.5 % per pass: the wait takes about 1.5 s.
    struct Case {
        const char* name;
        std::function<void(TfrmPrincipal&)> meanwhile;  // 300 ms into the wait
        std::string plays;                               // "" when nothing new plays
        int streamsOpened;
    };
    // Stop during the wait plays nothing and opens no more streams. A new address opens a third
    // stream and plays it. The same address, or a local file, is absorbed, and the pending address
    // plays.
    const Case cases[] = {
        {"stop", [](TfrmPrincipal& w) { w.BDesativarClick(); }, "", 2},
        {"another address", [](TfrmPrincipal& w) { w.PlayBASS("http://h2:8000/b"); }, "http://h2:8000/b", 3},
        {"the same address", [](TfrmPrincipal& w) { w.PlayBASS("http://h1:8000/a"); }, "http://h1:8000/a", 2},
        {"a local file", [](TfrmPrincipal& w) { w.PlayBASS("/m/a.mp3"); }, "http://h1:8000/a", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audio = FakeAudio();
        TfrmPrincipal& w = start();
        w.PlayBASS("http://h1:8000/live");
        const audio::Handle first = w.hCanal;
        audio.onStreamCreated = [](FakeAudio::Channel& ch) { ch.download = 0; };
        // 5 bytes per query on 1000 bytes: passing 750 takes 151 queries.
        audio.onPositionQuery = [](FakeAudio::Channel& ch) { ch.download += 5; };
        Timer meanwhile(300, true);
        // It disables itself before acting, so it fires only once even if the request it makes
        // lets the loop run.
        meanwhile.onTimer = [&] {
            meanwhile.setEnabled(false);
            c.meanwhile(w);
        };
        w.PlayBASS("http://h1:8000/a");
        finishStart();
        meanwhile.setEnabled(false);

        EXPECT_EQ(audio.count("streamCreateUrl"), c.streamsOpened);
        EXPECT_TRUE(audio.channel(first)->freed);
        std::vector<audio::Handle> alive;
        for (const auto& [h, ch] : audio.channels)
            if ((ch.kind == FakeAudio::Kind::Url || ch.kind == FakeAudio::Kind::File) && !ch.freed)
                alive.push_back(h);
        if (c.plays.empty()) {
            EXPECT_TRUE(alive.empty());
            EXPECT_FALSE(w.PlaybackOn());
            EXPECT_FALSE(blnStreaming);
        } else {
            ASSERT_EQ(alive, std::vector<audio::Handle>{w.hCanal});
            EXPECT_EQ(audio.channel(w.hCanal)->source, c.plays);
            EXPECT_TRUE(w.PlaybackOn());
        }
        // The window is dropped before the next case replaces audio and builds a new one.
        window.reset();
    }
}

// Nothing plays unseen: a local item started inside a stream's take is stopped with the source
// it replaced, and a stream asked for inside a local start's fade goes on air once that start is
// over, in the item's place.
TEST_F(Playback, SourceStartedWhileThePreviousOneFadesOutNeverPlaysUnseen)
{
    struct Case {
        const char* first;
        const char* meanwhile;  // started 100 ms into the fade of the contingency item
        int ordem;              // resume point afterwards
    };
    // Case one starts the stream while the item a.mp3 fades, and b.mp3 is asked for meanwhile;
    // case two starts c.mp3, and the stream is asked for during its fade. Either way the stream
    // ends on air.
    for (const Case& c : {Case{"http://h1:8000/live", "/m/b.mp3", 5}, Case{"/m/c.mp3", "http://h1:8000/live", 6}}) {
        SCOPED_TRACE(c.first);
        audio = FakeAudio();
        TfrmPrincipal& w = start();
        addContingencyRow(w, "Musica", "5");
        w.PlayBASS("/m/a.mp3");
        Timer meanwhile(100, true);
        meanwhile.onTimer = [&] {
            meanwhile.setEnabled(false);
            w.PlayBASS(c.meanwhile, TfrmPrincipal::StartCause::Reconnect);
        };
        w.PlayBASS(c.first, TfrmPrincipal::StartCause::Reconnect);
        finishStart();
        meanwhile.setEnabled(false);

        ASSERT_NE(audio.channel(w.hCanal), nullptr);
        EXPECT_EQ(audio.channel(w.hCanal)->source, "http://h1:8000/live");
        EXPECT_TRUE(blnStreaming);
        EXPECT_FALSE(blnContingencia);
        for (const auto& [h, ch] : audio.channels) {
            if (ch.kind != FakeAudio::Kind::Mixer && h != w.hCanal) {
                EXPECT_TRUE(ch.freed) << ch.source << " is left playing";
            }
        }
        // At most one mixer stays live even though two local starts happened.
        EXPECT_LE(audio.liveMixers().size(), 1u);
        EXPECT_EQ(w.OrdemContingencia, c.ordem) << "taken from the items that played, not from one stopped at once";
        window.reset();
    }
}

TEST_F(Playback, WindowMessageGuards)
{
    TfrmPrincipal& w = start();
    // AVISO_CONSULTA answers 1; an unknown message answers 0.
    EXPECT_EQ(w.WmAviso(AVISO_CONSULTA), 1);
    EXPECT_EQ(w.WmAviso(99), 0);

    // Not playing: nothing.
    blnStreaming = true;
    w.WmAviso(AVISO_SEM_CONEXAO);
    vtime::settle();
    EXPECT_FALSE(w.TimerVerifica.enabled());

    w.PlayBASS("http://h1:8000/live");
    // Reconnect timer already running: nothing, and its countdown is kept.
    w.TimerVerifica.setEnabled(true);
    w.WmAviso(AVISO_SEM_CONEXAO);
    vtime::settle();
    EXPECT_FALSE(w.TimerContingencia.enabled());
    w.TimerVerifica.setEnabled(false);

    // Playing the stream: both timers start, after the handler has returned.
    w.WmAviso(AVISO_SEM_CONEXAO);
    EXPECT_FALSE(w.TimerVerifica.enabled());
    vtime::settle();
    EXPECT_TRUE(w.TimerVerifica.enabled());
    EXPECT_TRUE(w.TimerContingencia.enabled());

    // End of a local item while the stream is the source: nothing.
    w.WmAviso(AVISO_FIM_ARQUIVO);
    vtime::settle();
    EXPECT_FALSE(w.TimerMixa.enabled());
    // While a local item plays: the next-item step starts.
    w.PlayBASS("/m/a.mp3");
    w.WmAviso(AVISO_FIM_ARQUIVO);
    vtime::settle();
    EXPECT_TRUE(w.TimerMixa.enabled());
}

TEST_F(Playback, StreamDownloadEndReportsLossWhateverTheConnectionSays)
{
    for (bool connected : {true, false}) {
        SCOPED_TRACE(connected);
        TfrmPrincipal& w = start();
        connectivity.setConnected(true);
        w.PlayBASS("http://h1:8000/live");
        connectivity.setConnected(connected);
        const audio::Handle h = w.hCanal;

        // Nonzero length is data arriving; only length 0, the download's end, reports the loss,
        // whatever connectivity says.
        audio.fireDownload(h, 4096);  // data: never a notice
        vtime::settle();
        EXPECT_FALSE(w.TimerVerifica.enabled());

        audio.fireDownload(h, 0);
        vtime::settle();
        EXPECT_TRUE(w.TimerVerifica.enabled());
        EXPECT_TRUE(w.TimerContingencia.enabled());
        window.reset();
    }
}

TEST_F(Playback, CallbacksTestTheFlags)
{
    TfrmPrincipal& w = start();
    w.PlayBASS("/m/a.mp3");
    const audio::Handle mixer = w.hMixer;
    // The mixer's mix-time end reaches the window as the next-item step.
    audio.fireSync(mixer, audio::SyncType::MixTimeEnd);
    vtime::settle();
    EXPECT_TRUE(w.TimerMixa.enabled());
    w.TimerMixa.setEnabled(false);

    // The stream released by a switch finds the flags cleared: no notice.
    w.PlayBASS("http://h1:8000/live");
    const audio::Handle stream = w.hCanal;
    audio.fireDownload(stream, 0);
    // Cleared after the callback has posted its notice but before it is handled, so the handler
    // must look at the flag again.
    blnStreaming = false;  // stop pressed before the notice arrives
    vtime::settle();
    EXPECT_FALSE(w.TimerVerifica.enabled()) << "the handler tests the flag again";
    // Null or zero arguments to the callbacks must do nothing.
    DownloadProc(nullptr, 0);
    SyncProc(0, 0, 0);
    vtime::settle();
    EXPECT_FALSE(w.TimerMixa.enabled());
}

TEST_F(Playback, SpectrumFramesReadThePlayingChannel)
{
    TfrmPrincipal& w = start();
    // Configured at start-up in its one order: gradient rows of one colour, red peaks.
    ASSERT_TRUE(SpectrumAbout);
    EXPECT_EQ(SpectrumAbout->backBuffer().size(), QSize(455, 167));
    EXPECT_EQ(SpectrumAbout->BackColor(), 0u);
    EXPECT_EQ(SpectrumAbout->Limite(), 20);
    EXPECT_EQ(SpectrumAbout->B(), 100);
    EXPECT_EQ(SpectrumAbout->Pico(), 255u);
    for (const QPoint p : {QPoint(0, 0), QPoint(4, 60), QPoint(2, 127)})
        EXPECT_EQ(SpectrumAbout->gradientBuffer().pixelColor(p), QColor(0, 255, 100)) << p.x() << "," << p.y();

    // Nothing playing: no FFT is fetched.
    w.TimerSpectrumTimer();
    EXPECT_TRUE(audio.fftChannels.empty());

    w.PlayBASS("/m/a.mp3");
    audio.fftChannels.clear();
    // 30 ms covers at least one spectrum tick; for a local item the mixer is read, not the
    // decoder.
    advance(30);
    ASSERT_FALSE(audio.fftChannels.empty());
    EXPECT_EQ(audio.fftChannels.back(), w.hMixer);

    w.PlayBASS("http://h1:8000/live");
    audio.fftChannels.clear();
    advance(30);
    ASSERT_FALSE(audio.fftChannels.empty());
    EXPECT_EQ(audio.fftChannels.back(), w.hCanal);
    const float fetched = w.FFTBuffer[0];

    // Stopped by ParaCanal: the timer runs on and draws the last data again.
    w.ParaCanal(w.hCanal);
    audio.fftChannels.clear();
    advance(90);
    EXPECT_TRUE(audio.fftChannels.empty());
    EXPECT_EQ(w.FFTBuffer[0], fetched);
    EXPECT_FALSE(w.spectrumFrame.isNull());

    // A fetch from a released channel fails quietly; the frame is drawn all the same.
    blnStreaming = true;
    w.spectrumFrame = QImage();
    w.TimerSpectrumTimer();
    // FakeAudio logs the fetch but answers -1 for the released channel, leaving FFTBuffer as it
    // was.
    EXPECT_EQ(audio.fftChannels.back(), w.hCanal);
    EXPECT_EQ(w.FFTBuffer[0], fetched);
    EXPECT_FALSE(w.spectrumFrame.isNull());
}

TEST(IsALAC, AsksTheMediaInfoLibrary)
{
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty())
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    const QString alac = dir.filePath("a.m4a"), aac = dir.filePath("b.m4a");
    for (const auto& [file, codec] : {std::pair{alac, "alac"}, std::pair{aac, "aac"}}) {
        // ffmpeg writes a 0.3 s sine into two .m4a files, one per codec, so the extension cannot
        // tell them apart; a missing file answers false.
        const int rc = QProcess::execute("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=d=0.3", "-c:a", codec, file});
        ASSERT_EQ(rc, 0);
    }
    EXPECT_TRUE(TfrmPrincipal::IsALAC(alac));
    EXPECT_FALSE(TfrmPrincipal::IsALAC(aac));
    EXPECT_FALSE(TfrmPrincipal::IsALAC(dir.filePath("missing.m4a")));
}
